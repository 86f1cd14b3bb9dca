#!/usr/bin/env python3
"""Checks a built Windows program: GUI subsystem (2), version strings, the
icon group sizes, the manifest's common controls 6 and its Windows 10 floor.

usage: check_exe_resources.py OBJDUMP STRINGS EXE
"""
import re
import subprocess
import sys


def main():
    objdump, strings, exe = sys.argv[1:4]
    headers = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    subsystem = re.search(r"^Subsystem\s+0*(\d+)", headers, re.M)
    problems = []
    if not subsystem or subsystem.group(1) != "2":
        problems.append("subsystem is not GUI (2): %s" % (subsystem.group(0) if subsystem else "none"))

    wide = subprocess.run([strings, "-el", exe], check=True, capture_output=True, text=True).stdout.splitlines()
    narrow = subprocess.run([strings, "-n", "8", exe], check=True, capture_output=True, text=True).stdout
    # StringFileInfo keeps key and value as neighbouring UTF-16 strings.
    for key, value in (("CompanyName", "kelmora"), ("FileDescription", "KelmoraLauncher"),
                       ("ProductName", "KelmoraLauncher"), ("FileVersion", "0.1.5"), ("ProductVersion", "0.1.5")):
        found = any(wide[i] == key and wide[i + 1] == value for i in range(len(wide) - 1))
        if not found:
            problems.append("version string %s = %s missing" % (key, value))
    if "Microsoft.Windows.Common-Controls" not in narrow or 'version="6.0.0.0"' not in narrow:
        problems.append("manifest without common controls 6.0.0.0")
    # Windows 10 and 11 only, as the imports below need.
    supported = set(re.findall(r'supportedOS Id="\{([0-9a-f-]+)\}"', narrow))
    if supported != {"8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"}:
        problems.append("manifest's supported systems are not Windows 10 and 11 alone: %s" % sorted(supported))
    for windows10_only in ("GetDpiForWindow", "SetProcessDpiAwarenessContext"):
        if windows10_only not in headers:
            problems.append("%s is not imported; is the Windows 10 floor still needed?" % windows10_only)

    data = open(exe, "rb").read()
    # A 40-byte BITMAPINFOHEADER per icon size, height doubled, 32 bits per pixel.
    for size in (16, 24, 32, 48, 64, 256):
        header = (40).to_bytes(4, "little") + size.to_bytes(4, "little") + (2 * size).to_bytes(4, "little") + \
            (1).to_bytes(2, "little") + (32).to_bytes(2, "little")
        if header not in data:
            problems.append("no %d px 32-bpp icon image" % size)

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
