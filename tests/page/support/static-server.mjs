// Serves page/ on 127.0.0.1 the way the launcher serves its compiled-in files,
// and a fake login endpoint on a second port (so its requests cross origins).
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const PAGE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../page");

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".jpg": "image/jpeg",
  ".png": "image/png",
  ".mp4": "video/mp4",
  ".woff2": "font/woff2",
  ".txt": "text/plain",
};

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server.address().port));
  });
}

function close(server) {
  server.closeAllConnections?.();
  return new Promise((resolve) => server.close(() => resolve()));
}

async function servePageFile(request, response) {
  const url = new URL(request.url, "http://127.0.0.1");
  const relative = url.pathname === "/" ? "index.html" : decodeURIComponent(url.pathname).replace(/^\/+/, "");
  const file = path.resolve(PAGE_DIR, relative);
  if (!file.startsWith(PAGE_DIR + path.sep)) {
    response.writeHead(404).end();
    return;
  }
  let body;
  try {
    if (!(await stat(file)).isFile()) throw new Error("not a file");
    body = await readFile(file);
  } catch {
    response.writeHead(404).end();
    return;
  }
  const headers = {
    "Content-Type": CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream",
    "Accept-Ranges": "bytes",
    "Cache-Control": "no-store",
  };
  // Media elements ask for byte ranges.
  const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? "");
  if (range && (range[1] || range[2])) {
    let start = range[1] ? Number(range[1]) : body.length - Number(range[2]);
    let end = range[1] && range[2] ? Number(range[2]) : body.length - 1;
    start = Math.max(0, start);
    end = Math.min(end, body.length - 1);
    if (start > end) {
      response.writeHead(416, { "Content-Range": `bytes */${body.length}` }).end();
      return;
    }
    response.writeHead(206, { ...headers, "Content-Range": `bytes ${start}-${end}/${body.length}` });
    response.end(body.subarray(start, end + 1));
    return;
  }
  response.writeHead(200, headers);
  response.end(body);
}

// Login endpoint answers, chosen per test by the "key" query member.
// An answer is { status, body } (body sent as is), or { hang: true }.
class LoginEndpoint {
  constructor() {
    this.answers = new Map();
    this.requests = [];
  }

  set(key, answer) {
    this.answers.set(key, answer);
  }

  requestsFor(key) {
    return this.requests.filter((r) => r.key === key);
  }

  handle(request, response) {
    const url = new URL(request.url, "http://127.0.0.1");
    const key = url.searchParams.get("key") ?? url.pathname.split("/").pop().replace(/\.php$/, "");
    this.requests.push({ key, url: request.url, accept: request.headers.accept, origin: request.headers.origin });
    const answer = this.answers.get(key) ?? { status: 200, body: JSON.stringify({ playersonline: 7 }) };
    if (answer.hang) return; // never answered; closed with the server
    response.writeHead(answer.status ?? 200, {
      "Content-Type": "application/json",
      "Access-Control-Allow-Origin": "*",
      "Cache-Control": "no-store",
    });
    response.end(answer.body ?? "");
  }
}

export async function startServers() {
  const pageServer = createServer((request, response) => {
    servePageFile(request, response).catch(() => response.writeHead(500).end());
  });
  const login = new LoginEndpoint();
  const loginServer = createServer((request, response) => login.handle(request, response));
  const pagePort = await listen(pageServer);
  const loginPort = await listen(loginServer);
  return {
    origin: `http://127.0.0.1:${pagePort}`,
    loginOrigin: `http://127.0.0.1:${loginPort}`,
    login,
    async close() {
      await Promise.all([close(pageServer), close(loginServer)]);
    },
  };
}
