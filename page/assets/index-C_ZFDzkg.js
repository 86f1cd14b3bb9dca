// Stand-in page script until the launcher page lands.
const shell = window.__KELMORA_SHELL__;
const status = document.getElementById('status');
const close = document.getElementById('window-close');

if (shell) {
  close?.addEventListener('click', () => shell.window.close());
  shell
    .invoke('get_launcher_config')
    .then((config) => { status.textContent = `AMBIENTE: ${config.environment}`.toUpperCase(); })
    .catch((error) => { status.textContent = String(error).toUpperCase(); });
}
