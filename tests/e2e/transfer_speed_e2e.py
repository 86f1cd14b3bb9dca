#!/usr/bin/env python3
"""The speed the player reads, against a throttled nginx (limit_rate).

1. `kelmora-cli run update_client` prints speeds within 30% of the server's
   rate over the steady part of the download, and a time left.
2. The real launcher under Xvfb (driven by WebKitWebDriver, allowed only by
   KELMORA_ALLOW_AUTOMATION=1) shows a speed within 30% of that rate in its
   download-speed line while updating; a screenshot of that state is kept.

usage: transfer_speed_e2e.py BUILD_DIR OUT_DIR
Exits 77 (skipped) when nginx, Xvfb, xdotool, import or WebKitWebDriver is
missing.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
import window_e2e  # noqa: E402
from window_e2e import SKIP, WebDriver, Xvfb, log, wait_for  # noqa: E402

# The screen of the launcher's own end-to-end run: its window, centred, is
# cropped out of it as there.
window_e2e.SCREEN_W, window_e2e.SCREEN_H = 1920, 1080

# Low enough that a loaded 2-core machine keeps up with it; nginx's "k" is
# 1024 bytes, as the launcher's KB.
RATE_TEXT = "300k"
RATE = 300 * 1024
TOLERANCE = 0.30
PACKAGE_BYTES = 7_000_000  # about 23 s at the rate


def speed_bytes(text):
    """'300 KB/s' or '2,4 MB/s' as bytes a second, or None."""
    m = re.search(r"(\d+(?:,\d)?) (KB|MB)/s", text)
    if not m:
        return None
    figure = float(m.group(1).replace(",", "."))
    return figure * (1024 if m.group(2) == "KB" else 1024 * 1024)


def within(value):
    return abs(value - RATE) <= TOLERANCE * RATE


def serve(release, state, rate):
    script = (f'source "{ROOT}/scripts/lib/release_server.sh" && '
              f'KELMORA_RELEASE_RATE={rate} kelmora_serve_release "$1" "$2" && echo "$KELMORA_SERVER_URL"')
    return subprocess.run(["bash", "-c", script, "serve", release, state], check=True, capture_output=True,
                          text=True).stdout.strip()


def stop(state):
    subprocess.run(["bash", "-c", f'source "{ROOT}/scripts/lib/release_server.sh" && kelmora_stop_release "$1"',
                    "stop", state], check=False)


def write_config(run_dir, url):
    os.makedirs(os.path.join(run_dir, "config"), exist_ok=True)
    with open(os.path.join(run_dir, "config", "environments.json"), "w") as f:
        f.write('{"active":"e2e","environments":{"e2e":{"siteUrl":"%s/","loginEndpoint":"%s/login.php",'
                '"serverHost":"127.0.0.1","loginPort":7171,"gamePort":7172,"protocol":1511,'
                '"clientExecutable":"otclient"}}}' % (url, url))


def check_cli(cli, run_dir, env):
    """Plain progress lines: 'downloading P% MESSAGE -- SPEED[, ~ T]'."""
    done = subprocess.run([cli, "run", "update_client"], cwd=run_dir, env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    steady, lefts = [], 0
    for line in done.stderr.splitlines():
        m = re.match(r"downloading (\d+)% .* -- (.*)$", line)
        if not m:
            continue
        # The steady part: past the first seconds, before the end.
        if 40 <= int(m.group(1)) <= 95:
            steady.append(speed_bytes(m.group(2)))
        lefts += "~ " in m.group(2)
    assert len(steady) >= 5, done.stderr[-3000:]
    median = statistics.median(steady)
    log(f"cli: {len(steady)} steady lines, median speed {median:.0f} B/s against {RATE} B/s; "
        f"{lefts} lines with a time left")
    assert within(median), f"the CLI's speed {median:.0f} B/s is not within 30% of {RATE}"
    assert lefts > 0, "no time left printed"


def check_window(launcher, run_dir, env, out):
    xvfb = Xvfb()
    env = {**env, "DISPLAY": xvfb.display, "KELMORA_ALLOW_AUTOMATION": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
           "NO_AT_BRIDGE": "1"}
    env.pop("WAYLAND_DISPLAY", None)
    driver = None
    try:
        os.chdir(run_dir)
        driver = WebDriver(env)
        driver.start(launcher)
        read = ("const rate = document.getElementById('download-rate');"
                "const eta = document.getElementById('download-eta');"
                "return [document.getElementById('update-percent').textContent,"
                " document.getElementById('download-speed').hidden, rate ? rate.textContent : '',"
                " eta && !eta.hidden ? eta.textContent : ''];")

        def steady():
            percent, hidden, rate, eta = driver.run(read)
            return (percent, rate, eta) if not hidden and int(percent.rstrip("%")) >= 40 else None

        percent, rate, eta = wait_for("the steady part of the download", steady, timeout=120)
        shot = os.path.join(out, "updating-speed.png")
        subprocess.run(["import", "-window", "root", "-crop", "1440x900+240+90", shot], env=env, check=True)
        after = driver.run(read)
        log(f"window: {percent} {rate} {eta}, then {after[0]} {after[2]} {after[3]}; screenshot {shot}")
        # The second reading, when the download still runs after the shot.
        for text in (rate, after[2]) if after[2] else (rate,):
            speed = speed_bytes(text)
            assert speed is not None and within(speed), f"the page shows '{text}', not within 30% of {RATE} B/s"
        assert rate != "3.2 MB/s"
    finally:
        if driver:
            driver.stop()
        xvfb.stop()


def main():
    build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    missing = [t for t in ("nginx", "Xvfb", "xdotool", "import", "WebKitWebDriver") if not shutil.which(t)]
    if missing:
        log(f"SKIP: {', '.join(missing)} not installed")
        return SKIP
    os.makedirs(out, exist_ok=True)
    cli, launcher = os.path.join(build, "kelmora-cli"), os.path.join(build, "kelmora-launcher")
    work = tempfile.mkdtemp(prefix="kelmora-speed-")
    state = os.path.join(work, "nginx")
    try:
        client = os.path.join(work, "client-src")
        os.makedirs(os.path.join(client, "data"))
        with open(os.path.join(client, "otclient"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(client, "otclient"), 0o755)
        with open(os.path.join(client, "data", "sprites.spr"), "wb") as f:
            f.write(os.urandom(PACKAGE_BYTES))  # random: the package does not shrink
        subprocess.run([cli, "publish", client, os.path.join(work, "release"), "--version", "1.0.5"], check=True,
                       capture_output=True)
        url = serve(os.path.join(work, "release"), state, RATE_TEXT)
        run_dir = os.path.join(work, "run")
        write_config(run_dir, url)
        base = {**os.environ, "HOME": work, "XDG_DATA_HOME": os.path.join(work, "xdg-data"),
                "XDG_CONFIG_HOME": os.path.join(work, "xdg-config"), "XDG_CACHE_HOME": os.path.join(work, "cache")}
        check_cli(cli, run_dir, {**base, "KELMORA_CLIENT_DIR": os.path.join(work, "cli", "client")})
        check_window(launcher, run_dir, {**base, "KELMORA_CLIENT_DIR": os.path.join(work, "window", "client")}, out)
        log("PASS: the CLI and the window show the throttled speed within 30%")
        return 0
    finally:
        stop(state)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
