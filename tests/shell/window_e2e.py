#!/usr/bin/env python3
"""End-to-end check of the launcher window under Xvfb.

Starts the real kelmora-launcher through WebKitWebDriver (automation is
allowed only by KELMORA_ALLOW_AUTOMATION=1) and checks: the window is
300 x 300 and centred, a command round trip works, an update event reaches
the page, refused window operations are refused, allowed ones act, and
closing (page close, close_launcher, the window manager's close) ends the
process with status 0. Leaves a screenshot at SCREENSHOT.

usage: window_e2e.py LAUNCHER SCREENSHOT
Exits 77 (skipped) when Xvfb, xdotool or WebKitWebDriver is missing.
"""
import ctypes
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
SCREEN_W, SCREEN_H = 1280, 1024
TITLE = "Kelmora Launcher"


def log(text):
    print(text, flush=True)


def wait_for(what, check, timeout=60.0, step=0.2, seen=None):
    """Waits for check() to be true; `seen`, when given, tells what there was instead."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}" + (f"; seen {seen()}" if seen else ""))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Xvfb:
    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.display = f":{number}"

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class WebDriver:
    def __init__(self, env):
        self.port = free_port()
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_for("WebKitWebDriver", self._ready, timeout=30)
        self.session = None

    def _ready(self):
        try:
            self.request("GET", "/status")
            return True
        except (urllib.error.URLError, ConnectionError):
            return False

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as answer:
                return json.loads(answer.read() or b"null").get("value")
        except urllib.error.HTTPError as error:
            raise AssertionError(f"WebDriver {method} {path}: {error.code} {error.read()[:500]!r}")

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        self.session = self.request("POST", "/session", caps, timeout=90)["sessionId"]

    def run_async(self, script):
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": []})

    def run(self, script):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": []})

    def run_closing(self, script):
        """Runs a script that closes the window: the driver may lose the page before it answers."""
        try:
            self.run(script)
        except AssertionError:
            pass

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:  # the launcher may be gone already
                pass
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def call(driver, expression):
    """Runs a promise-returning expression in the page: {'ok': value} or {'error': text}."""
    return driver.run_async(
        "const done = arguments[arguments.length - 1];"
        f"Promise.resolve().then(() => {expression})"
        ".then((value) => done({ok: value === undefined ? null : value}),"
        " (error) => done({error: String(error)}));")


def geometry(env):
    out = subprocess.run(["xdotool", "search", "--name", TITLE, "getwindowgeometry", "--shell"], env=env,
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    if "WIDTH" not in values:
        return None
    return tuple(int(values[k]) for k in ("WIDTH", "HEIGHT", "X", "Y"))


def send_wm_delete(display, title):
    """Asks the window to close the way a window manager does (WM_DELETE_WINDOW)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    window = int(subprocess.run(["xdotool", "search", "--name", title], env={**os.environ, "DISPLAY": display},
                                capture_output=True, text=True).stdout.split()[0])
    dpy = x11.XOpenDisplay(display.encode())
    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = window
    event.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    event.data[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def main():
    launcher, screenshot = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    missing = [tool for tool in ("Xvfb", "xdotool", "WebKitWebDriver", "import") if not shutil.which(tool)]
    if missing:
        log(f"SKIP: {', '.join(missing)} not installed (apt packages xvfb, xdotool, webkit2gtk-driver, imagemagick)")
        return SKIP

    # Without a display the shell cannot start: status 101 and the message.
    no_display = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    failed = subprocess.run([launcher], env=no_display, capture_output=True, text=True, timeout=60)
    assert failed.returncode == 101, failed
    assert "error while running Kelmora Launcher: " in failed.stderr, failed.stderr
    log("no display: exit status 101 with 'error while running Kelmora Launcher: ...'")

    work = tempfile.mkdtemp(prefix="kelmora-e2e-")
    xvfb = Xvfb()
    try:
        status_file = os.path.join(work, "status")
        wrapper = os.path.join(work, "launcher.sh")
        with open(wrapper, "w") as f:
            # The driver starts the browser; the wrapper keeps its exit status.
            f.write('#!/bin/sh\n"$KELMORA_E2E_LAUNCHER"\necho $? > "$KELMORA_E2E_STATUS"\n')
        os.chmod(wrapper, 0o755)
        config_dir = os.path.join(work, "run", "config")
        os.makedirs(config_dir)
        dead_port = free_port()
        # Update addresses on a loopback port where nothing listens.
        with open(os.path.join(config_dir, "environments.json"), "w") as f:
            json.dump({"active": "test", "environments": {"test": {
                "siteUrl": f"http://127.0.0.1:{dead_port}/",
                "loginEndpoint": f"http://127.0.0.1:{dead_port}/login.php",
                "serverHost": "127.0.0.1", "loginPort": 7171, "gamePort": 7172, "protocol": 1100,
                "updateManifestUrl": f"http://127.0.0.1:{dead_port}/client-release-manifest.json",
                "updatePackageUrl": f"http://127.0.0.1:{dead_port}/client-release.zip",
                "clientExecutable": "otclient"}}}, f)
        env = {**os.environ,
               "DISPLAY": xvfb.display, "KELMORA_ALLOW_AUTOMATION": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
               "KELMORA_E2E_LAUNCHER": launcher, "KELMORA_E2E_STATUS": status_file,
               "HOME": work, "XDG_DATA_HOME": os.path.join(work, "data"),
               "XDG_CONFIG_HOME": os.path.join(work, "config-home"), "XDG_CACHE_HOME": os.path.join(work, "cache"),
               "KELMORA_CLIENT_DIR": os.path.join(work, "client"), "NO_AT_BRIDGE": "1"}
        env.pop("WAYLAND_DISPLAY", None)
        os.chdir(os.path.join(work, "run"))

        def session(close_with):
            if os.path.exists(status_file):
                os.remove(status_file)
            driver = WebDriver(env)
            try:
                driver.start(wrapper)
                wait_for("the bridge", lambda: driver.run("return !!window.__KELMORA_SHELL__"), timeout=60)
                close_with(driver)
                status = wait_for("the launcher to end", lambda: os.path.exists(status_file)
                                  and open(status_file).read().strip(), timeout=60)
                assert status == "0", f"exit status {status}"
            finally:
                driver.stop()

        def first(driver):
            size = wait_for("the window", lambda: geometry(env), timeout=30)
            assert size == (300, 300, (SCREEN_W - 300) // 2, (SCREEN_H - 300) // 2), f"window at {size}"
            log(f"window: {size[0]}x{size[1]} at {size[2]},{size[3]} (centred)")

            video = call(driver, """new Promise((resolve) => {
                const v = document.querySelector('video');
                if (!v) return resolve(null);
                const report = (state) => resolve({state, src: v.currentSrc});
                if (!v.paused && v.readyState >= 2) return report('playing');
                v.addEventListener('playing', () => report('playing'));
                v.addEventListener('error', () => report('error ' + (v.error && v.error.code)));
                setTimeout(() => report('no playback, readyState ' + v.readyState), 30000);
              })""")["ok"]
            if video is None:
                log("NOTE: the page has no video element; media serving not checked")
            else:
                assert video["state"] == "playing", video
                assert video["src"].startswith("http://127.0.0.1:"), video
                log("video: the page's video plays from the loopback media server")

            # The fonts come from the page table, not from the network.
            fonts = call(driver, """Promise.all(['400 16px VT323', '400 16px Cinzel', '700 16px Cinzel',
                '900 16px Cinzel'].map((f) => document.fonts.load(f, 'Atualização Ł'))).then(() =>
                [...document.fonts].map((f) => [f.family.replace(/"/g, ''), f.weight, f.status]))""")["ok"]
            assert sorted({f"{family} {weight}" for family, weight, _ in fonts}) == [
                "Cinzel 400", "Cinzel 700", "Cinzel 900", "VT323 400"], fonts
            assert all(status == "loaded" for _, _, status in fonts), fonts
            log(f"fonts: {len(fonts)} faces of VT323 and Cinzel loaded from the page's files")

            config = call(driver, "window.__KELMORA_SHELL__.invoke('get_launcher_config')")
            assert config.get("ok", {}).get("environment") == "test", config
            assert config["ok"]["loginPort"] == 7171, config
            log("command round trip: get_launcher_config answered environment 'test'")

            events = call(driver, """new Promise((resolve) => {
                const seen = [];
                window.__KELMORA_SHELL__.listen('client-update-progress', (p) => seen.push(p)).then((stop) =>
                  window.__KELMORA_SHELL__.invoke('update_client').then(
                    (answer) => ({answer}), (error) => ({error: String(error)})).then((result) => {
                      stop(); resolve({result, seen}); }));
              })""")["ok"]
            assert "error" in events["result"], f"update_client reached a dead server yet succeeded: {events}"
            assert events["seen"], f"no progress event reached the page: {events}"
            first_event = events["seen"][0]
            assert first_event == {"phase": "checking", "percent": 5,
                                   "message": "Verificando atualizacoes..."}, first_event
            log(f"event: {len(events['seen'])} client-update-progress events, first {first_event}")

            for forged, permission in (
                    ("{kind: 'window', name: 'set_position', args: {x: 0, y: 0}}", "window:set_position"),
                    ("{kind: 'window', name: 'hide'}", "window:hide"),
                    ("{kind: 'window', name: 'set_title', args: {title: 'x'}}", "window:set_title"),
                    ("{kind: 'command', name: 'plugin:window|create'}", "command:plugin:window|create")):
                refused = call(driver, f"window.webkit.messageHandlers.kelmora.postMessage({forged}).then(JSON.parse)")
                assert refused.get("ok") == {"error": f"Not allowed by the access list: {permission}"}, refused
            unknown = call(driver, "window.__KELMORA_SHELL__.invoke('delete_everything')")
            assert unknown == {"error": "Not allowed by the access list: command:delete_everything"}, unknown
            log("refused: set_position, hide, set_title, window creation and unknown commands")

            resized = call(driver, "window.__KELMORA_SHELL__.window.setSize(400, 320)"
                                   ".then(() => window.__KELMORA_SHELL__.window.center())")
            assert resized == {"ok": None}, resized
            want = (400, 320, (SCREEN_W - 400) // 2, (SCREEN_H - 320) // 2)
            wait_for(f"the window at {want}", lambda: geometry(env) == want, timeout=20, seen=lambda: geometry(env))
            log("allowed: setSize(400, 320) and center()")
            # Drag region: a press on a marked element moves the window, a press
            # on its unmarked child does not. Without a window manager GTK
            # moves the window itself.
            driver.run("""
                const bar = document.createElement('div');
                bar.setAttribute('data-kelmora-drag-region', '');
                bar.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:60px;z-index:2147483647;background:#a52';
                const child = document.createElement('span');
                child.style.cssText = 'position:absolute;left:150px;top:0;width:50px;height:60px;background:#25a';
                bar.appendChild(child);
                document.body.appendChild(bar);
                bar.addEventListener('mousedown', (event) => {
                  window.__kelmoraPressed = event.target === child ? 'child' : 'bar';
                });
                return null;""")

            def drag(x, y, dx, dy, target):
                left, top = geometry(env)[2:]
                xdo = lambda *args: subprocess.run(["xdotool", *map(str, args)], env=env, check=True)
                driver.run("window.__kelmoraPressed = null; return null")
                xdo("mousemove", left + x, top + y)
                xdo("mousedown", 1)
                # Waits, instead of sleeping, until the press has reached the
                # page on the intended element and the shell has handled what
                # the page sent for it: the shell answers messages in order, so
                # once a refused one is answered, a drag request sent before it
                # has been acted on.
                wait_for(f"the press on the {target}",
                         lambda: driver.run("return window.__kelmoraPressed") == target, timeout=30)
                barrier = call(driver, "window.webkit.messageHandlers.kelmora.postMessage("
                                       "{kind: 'window', name: 'hide'}).then(JSON.parse)")
                assert barrier.get("ok") == {"error": "Not allowed by the access list: window:hide"}, barrier
                for step in range(1, 6):
                    xdo("mousemove", left + x + dx * step // 5, top + y + dy * step // 5)
                xdo("mouseup", 1)

            drag(175, 30, 60, 40, "child")
            assert geometry(env) == want, f"a press on an unmarked child moved the window: {geometry(env)}"
            drag(50, 30, 60, 40, "bar")
            moved = (want[0], want[1], want[2] + 60, want[3] + 40)
            wait_for(f"the window dragged to {moved}", lambda: geometry(env) == moved, timeout=30,
                     seen=lambda: geometry(env))
            log("drag region: a press on the marked element moves the window, one on its child does not")
            subprocess.run(["import", "-window", "root", screenshot], env=env, check=True)
            log(f"screenshot: {screenshot}")
            driver.run_closing("window.__KELMORA_SHELL__.window.close(); return null")
            log("page close: exit status 0")

        def second(driver):
            driver.run_closing("window.__KELMORA_SHELL__.invoke('close_launcher'); return null")
            log("close_launcher: exit status 0")

        def third(driver):
            wait_for("the window", lambda: geometry(env), timeout=30)
            send_wm_delete(xvfb.display, TITLE)
            log("window manager close: exit status 0")

        session(first)
        session(second)
        session(third)
        log("PASS")
        return 0
    finally:
        xvfb.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
