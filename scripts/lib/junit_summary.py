"""Summary of a ctest --output-junit file: the N slowest tests, then every test
that did not pass, a skipped one with the reason it printed, then every test
program wine had to start a second time (cmake/toolchains/wine-run, and
run_program in the Windows tests).
Usage: junit_summary.py FILE N"""
import sys
import xml.etree.ElementTree as ET


def skip_reason(case):
    out = case.findtext("system-out") or ""
    lines = [line.rstrip() for line in out.splitlines() if line.strip()]
    # GoogleTest: "file:line: Skipped", the message, then "[  SKIPPED ] name".
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for rest in lines[i + 1:]:
                if rest.startswith("[  SKIPPED ]"):
                    break
                message.append(rest.strip())
            return " ".join(message) or "(no reason printed)"
    skipped = case.find("skipped")
    if skipped is not None and skipped.get("message") not in (None, "", "SKIP_RETURN_CODE=77"):
        return skipped.get("message")
    return lines[-1].strip() if lines else "(no reason printed)"


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    cases = list(ET.parse(path).getroot().iter("testcase"))
    for case in sorted(cases, key=lambda c: -float(c.get("time") or 0))[:count]:
        print(f"  {float(case.get('time') or 0):8.1f} s  {case.get('name')}")
    for case in cases:
        if case.find("failure") is not None or case.find("error") is not None or case.get("status") == "fail":
            print(f"  FAILED   {case.get('name')}")
        elif case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
            print(f"  skipped  {case.get('name')}: {skip_reason(case)}")
    for case in cases:
        for line in (case.findtext("system-out") or "").splitlines():
            if line.startswith(("wine-run: ", "run_program: ")) and "starting it once more" in line:
                print(f"  started again  {case.get('name')}: {line.split(': ', 1)[1]}")
    print(f"  {len(cases)} tests")


if __name__ == "__main__":
    main()
