export const answer = 42;
document.getElementById('status').textContent = 'loaded';
