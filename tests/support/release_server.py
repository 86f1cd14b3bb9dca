#!/usr/bin/env python3
"""Static release server for tests, with faults injected on request.

Serves ROOT on 127.0.0.1 at an ephemeral port and prints the port as the
first line of stdout (or into --port-file). Ends after --lifetime seconds,
when stdin closes, or on GET /__quit.

Faults, either in the query of a request (?fault=KIND) or armed for a path
through the control endpoint (GET /__fault?path=/p&kind=KIND&times=N; times
defaults to unlimited, N requests get it):
  nolength   body without Content-Length (connection closed after it)
  short      Content-Length of the file, half the body, then close
  long       Content-Length of the file, the body followed by 16 extra bytes
  status:N   answer status N with a small body
  redirect   302 to the same path (the fault is not applied again there)
  slow       the body in 4 KiB pieces, 50 ms apart
  reset      Content-Length of the file, half the body, then a TCP reset
  empty      Content-Length of the file, no body at all, then close
  endless    200 without Content-Length, then bytes until the client goes
             (at most 1 GiB); no file needed
  endless-chunked  the same as chunked transfer coding
  huge       200 announcing 1 GiB, then zeros until the client goes (at
             most 1 GiB); no file needed
  drip       200 announcing 1 MiB, then one byte every 2 s until the client
             goes (at most 60 s); no file needed
  silent     the request is read and never answered (until the client goes,
             at most 60 s); no file needed
  hang       Content-Length of the file, half the body, then nothing more
             (until the client goes, at most 60 s)
  cuts:K1,K2,...  the Nth request of the path ends its body at file offset KN
             (headers as usual, the connection closed there); requests past
             the list are served whole, other kinds joined to it still apply
  norange    Range is ignored: the whole file, status 200
  novalidator  no ETag and no Last-Modified
Kinds may be joined with "+" (cuts:100,200+norange). Files are served with
an ETag (inode, mtime, size: replacing a file changes it) and Last-Modified,
and honour "Range: bytes=N-" guarded by If-Range (206, or 416 past the end);
the faults short, reset, empty, hang, nolength and long ignore Range.
GET /__bytes?path=/p tells how many body bytes of that file were sent so far
(of every file without path).
GET /__requests lists the paths requested so far, one per line;
GET /__clear forgets armed faults, the request list and the byte counts.
"""
import argparse
import email.utils
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE_LOCK = threading.Lock()
ARMED = {}      # path -> [kind, remaining or None, times taken]
REQUESTS = []
BYTES_SERVED = {}  # path -> file body bytes sent


def take_fault(path, query):
    """The fault's kinds, and how many requests of the path took it before."""
    if "fault" in query:
        return query["fault"][0].split("+"), 0
    with STATE_LOCK:
        armed = ARMED.get(path)
        if not armed:
            return [], 0
        kind, remaining, taken = armed
        if remaining is not None:
            if remaining <= 0:
                return [], 0
            armed[1] = remaining - 1
        armed[2] = taken + 1
        return kind.split("+"), taken


def cut_offset(kinds, taken):
    for kind in kinds:
        if kind.startswith("cuts:"):
            offsets = [int(k) for k in kind[5:].split(",")]
            return offsets[taken] if taken < len(offsets) else None
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def send_small(self, status, body=b"", extra=None):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query)
        if parsed.path == "/__fault":
            times = query.get("times", [None])[0]
            with STATE_LOCK:
                ARMED[query["path"][0]] = [query["kind"][0], int(times) if times is not None else None, 0]
            return self.send_small(200, b"ok")
        if parsed.path == "/__quit":
            self.send_small(200, b"bye")
            self.wfile.flush()
            os._exit(0)
        if parsed.path == "/__requests":
            with STATE_LOCK:
                body = "".join(p + "\n" for p in REQUESTS).encode()
            return self.send_small(200, body)
        if parsed.path == "/__bytes":
            with STATE_LOCK:
                if "path" in query:
                    body = str(BYTES_SERVED.get(query["path"][0], 0)).encode()
                else:
                    body = str(sum(BYTES_SERVED.values())).encode()
            return self.send_small(200, body)
        if parsed.path == "/__clear":
            with STATE_LOCK:
                ARMED.clear()
                REQUESTS.clear()
                BYTES_SERVED.clear()
            return self.send_small(200, b"ok")

        with STATE_LOCK:
            REQUESTS.append(self.path)
        self.served_path = parsed.path
        kinds, taken = ([], 0) if "nofault" in query else take_fault(parsed.path, query)
        cut = cut_offset(kinds, taken)
        plain = [k for k in kinds if not k.startswith("cuts:") and k not in ("norange", "novalidator")]
        fault = plain[0] if plain else None
        if fault == "redirect":
            return self.send_small(302, b"moved", {"Location": parsed.path + "?nofault=1"})
        if fault and fault.startswith("status:"):
            return self.send_small(int(fault.split(":", 1)[1]), b"fault")
        if fault == "endless":
            return self.send_endless()
        if fault == "endless-chunked":
            return self.send_endless(chunked=True)
        if fault == "silent":
            return self.stay_silent()
        if fault == "huge":
            return self.send_endless(announced=1 << 30, fill=b"\0")
        if fault == "drip":
            return self.send_drip()

        local = os.path.normpath(os.path.join(self.root, urllib.parse.unquote(parsed.path).lstrip("/")))
        if not local.startswith(os.path.abspath(self.root)) or not os.path.isfile(local):
            return self.send_small(404, b"not found")
        with open(local, "rb") as f:
            stat = os.fstat(f.fileno())
            size = stat.st_size
            validators = {} if "novalidator" in kinds else {
                "ETag": '"%x-%x-%x"' % (stat.st_ino, stat.st_mtime_ns, size),
                "Last-Modified": email.utils.formatdate(stat.st_mtime, usegmt=True),
            }
            if fault == "nolength":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.copy(f, size)
                self.close_connection = True
                return
            if fault is None:
                return self.send_file(f, size, validators, cut, "norange" not in kinds)
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            if fault in ("short", "reset", "empty", "hang"):
                self.send_header("Connection", "close")
            self.end_headers()
            if fault == "hang":
                self.copy(f, size // 2)
                self.wfile.flush()
                return self.stay_silent()
            if fault in ("short", "reset", "empty"):
                self.copy(f, 0 if fault == "empty" else size // 2)
                self.wfile.flush()
                if fault == "reset":
                    # A reset discards what the peer has not read yet: wait
                    # until it has read the headers and the half body, then
                    # close with linger 0: a reset, not an end of stream.
                    self.wait_until_peer_read()
                    self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    self.connection.close()
                self.close_connection = True
                return
            self.copy(f, size, slow=(fault == "slow"))
            if fault == "long":
                self.wfile.write(b"x" * 16)
                self.close_connection = True

    def send_file(self, f, size, validators, cut, ranges):
        start = 0
        wanted = self.headers.get("Range", "")
        guard = self.headers.get("If-Range")
        if ranges and wanted.startswith("bytes=") and wanted.endswith("-") and wanted[6:-1].isdigit() and (
                guard is None or guard in validators.values()):
            start = int(wanted[6:-1])
            if start >= size:
                return self.send_small(416, b"", {"Content-Range": "bytes */%d" % size})
        self.send_response(206 if start else 200)
        for key, value in validators.items():
            self.send_header(key, value)
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.send_header("Content-Length", str(size - start))
        if cut is not None:
            self.send_header("Connection", "close")
        self.end_headers()
        f.seek(start)
        end = size if cut is None else max(start, min(cut, size))
        self.copy(f, end - start)
        if cut is not None:
            self.wfile.flush()
            self.close_connection = True

    def send_endless(self, announced=None, fill=b"x", chunked=False):
        self.send_response(200)
        if announced is not None:
            self.send_header("Content-Length", str(announced))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        block = fill * 262144
        if chunked:
            block = b"%x\r\n" % len(block) + block + b"\r\n"
        try:
            for _ in range(4096):
                self.wfile.write(block)
        except OSError:
            pass

    def send_drip(self):
        self.send_response(200)
        self.send_header("Content-Length", str(1 << 20))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            for _ in range(30):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(2)
        except OSError:
            pass

    def wait_until_peer_read(self, limit=60.0):
        """Waits until every byte sent on this connection has left both our
        send queue and the peer's receive queue (the peer is on this machine:
        /proc/net/tcp shows both sockets). Without that table, a short pause."""
        ours, theirs = self.connection.getsockname()[1], self.connection.getpeername()[1]
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                with open("/proc/net/tcp") as table:
                    rows = [line.split() for line in table.readlines()[1:]]
            except OSError:
                time.sleep(0.3)
                return
            queued = 0
            for row in rows:
                local, remote = int(row[1].split(":")[1], 16), int(row[2].split(":")[1], 16)
                tx, rx = (int(n, 16) for n in row[4].split(":"))
                if (local, remote) == (ours, theirs):
                    queued += tx
                elif (local, remote) == (theirs, ours):
                    queued += rx
            if queued == 0:
                return
            time.sleep(0.01)

    def stay_silent(self):
        self.close_connection = True
        self.connection.settimeout(0.1)
        for _ in range(600):
            try:
                if not self.connection.recv(1):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def copy(self, f, count, slow=False):
        piece = 4096 if slow else 262144
        while count > 0:
            data = f.read(min(piece, count))
            if not data:
                break
            self.wfile.write(data)
            with STATE_LOCK:
                BYTES_SERVED[self.served_path] = BYTES_SERVED.get(self.served_path, 0) + len(data)
            count -= len(data)
            if slow:
                self.wfile.flush()
                time.sleep(0.05)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def server_bind(self):
        # HTTPServer.server_bind asks DNS for the host's name; no network here.
        import socketserver
        socketserver.TCPServer.server_bind(self)
        self.server_name = "127.0.0.1"
        self.server_port = self.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--lifetime", type=float, default=600)
    parser.add_argument("--ignore-stdin", action="store_true", help="end only by lifetime, signal or /__quit")
    parser.add_argument("--port-file", help="write the port here (whole file, by rename) instead of stdout")
    parser.add_argument("--null-stdio", action="store_true",
                        help="detach from inherited streams (started by a wine process, they are its caller's)")
    args = parser.parse_args()
    if args.null_stdio:
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
    Handler.root = os.path.abspath(args.root)
    server = Server(("127.0.0.1", 0), Handler)
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write("%d\n" % server.server_address[1])
        os.replace(args.port_file + ".tmp", args.port_file)
    else:
        print(server.server_address[1], flush=True)

    def watch_stdin():
        try:
            sys.stdin.buffer.read()
        finally:
            os._exit(0)

    if not args.ignore_stdin:
        threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
