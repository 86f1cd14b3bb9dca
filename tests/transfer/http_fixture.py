"""Tiny HTTP server for download tests: 127.0.0.1, ephemeral port.

Prints its port on the first line of stdout, serves until stdin is closed
(or two minutes pass). GET /manifest.json answers 200 with a small body,
any other path 404.
"""
import http.server
import os
import sys
import threading

BODY = b'{"version":"1.0.0"}\n'


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.split("?")[0] == "/manifest.json":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(BODY)))
            self.end_headers()
            self.wfile.write(BODY)
        else:
            self.send_error(404)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Timer(120, os._exit, [0]).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
