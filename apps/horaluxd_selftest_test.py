"""The receiver's self test and survey through horaluxd's control socket and
horaluxctl, against the simulated M12+ and the simulated u-blox receiver:
the warning and its confirmation, the self-test result text (or the u-blox
refusal), a survey that shows progress in "survey status", and its stop.

usage: horaluxd_selftest_test.py HORALUXD HORALUXCTL"""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_test_support import Daemon, check, failures  # noqa: E402


def ctl(horaluxctl, path, *args):
    r = subprocess.run([horaluxctl, "--socket", path] + list(args), stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout, r.stderr


def start(horaluxd, work, name, port, mode):
    path = os.path.join(work, name + ".control")
    d = Daemon(horaluxd, work, name,
               ["--port", port, "--mode", mode, "--ntp-server", "off",
                "--clock-setter", "dry-run", "--control-socket", path])
    up = d.wait_for(lambda line: "runs until stopped" in line, 60)
    check(f"{name}: daemon starts with the simulated receiver", up, d.text()[-2000:])
    d.wait_for(lambda line: "| time " in line, 20)
    return d, path


def survey_seconds(out, pattern):
    m = re.search(pattern, out)
    return int(m.group(1)) if m else -1


def motorola(horaluxd, horaluxctl, work):
    d, path = start(horaluxd, work, "m12", "SIM", "Motorola Binary")
    try:
        rc, out, err = ctl(horaluxctl, path, "self-test")
        check("self-test without --yes: the warning, nothing sent",
              rc == 1 and "Self Test will disable the GPS receiver" in err
              and "--yes" in err, f"{rc} {out} {err}")
        # The simulated receiver answers at once: a result would be in the log.
        time.sleep(1.5)
        check("nothing reached the receiver", "self test:" not in d.text(), d.text()[-1000:])
        rc, out, err = ctl(horaluxctl, path, "self-test", "--yes")
        lines = out.splitlines()
        check("self-test --yes: sent and the result arrives",
              rc == 0 and lines[:2] == ["self test sent (@@Ia)", "@@Ia Antenna Sense: OK"],
              f"{rc} {out} {err}")
        check("every test passes",
              len(lines) == 22 and all(l.endswith("PASS") for l in lines[2:]), out)
        check("the daemon's log shows the result",
              d.wait_for(lambda line: "self test: @@Ia Antenna Sense: OK" in line, 5))

        rc, out, err = ctl(horaluxctl, path, "survey", "status")
        check("survey status before a survey", rc == 0 and out == "no survey reported\n", out)
        rc, out, err = ctl(horaluxctl, path, "survey", "start", "--yes")
        check("survey start: the Motorola warning, then sent",
              rc == 0 and "It activates 3D navigation mode" in err
              and out.startswith("survey started") and "@@Gd<03>" in out, f"{rc} {out} {err}")
        time.sleep(1.5)
        rc, out, err = ctl(horaluxctl, path, "survey", "status")
        first = survey_seconds(out, r"auto-survey running, seen for (\d+) s")
        time.sleep(2.5)
        rc, out, err = ctl(horaluxctl, path, "survey", "status")
        later = survey_seconds(out, r"auto-survey running, seen for (\d+) s")
        check("survey status shows the survey running and counting",
              first >= 0 and later >= first + 2, f"{first} {later} {out}")
        rc, out, err = ctl(horaluxctl, path, "survey", "stop")
        check("survey stop sent", rc == 0 and "@@Gd<00>" in out, f"{rc} {out} {err}")
        time.sleep(2.5)
        rc, out, err = ctl(horaluxctl, path, "survey", "status")
        check("survey status after the stop: interrupted", "interrupted" in out, out)
    finally:
        status = d.stop()
    check("m12: daemon stops cleanly", status == 0, d.text()[-2000:])


def ublox(horaluxd, horaluxctl, work):
    d, path = start(horaluxd, work, "ublox", "SIM:u-blox", "u-blox UBX")
    try:
        rc, out, err = ctl(horaluxctl, path, "self-test", "warning")
        check("u-blox: no self-test warning, the refusal instead",
              rc == 1 and "ius not supported" in err, f"{rc} {out} {err}")
        rc, out, err = ctl(horaluxctl, path, "self-test", "--yes")
        check("u-blox self-test is refused with its text, nothing sent",
              rc == 1 and "Self Test ius not supported on u-blox based receivers." in err
              and out == "", f"{rc} {out} {err}")
        rc, out, err = ctl(horaluxctl, path, "survey", "start", "--yes")
        check("u-blox survey start: the u-blox warning and three frames",
              rc == 0 and "will achieve a horizontal position accuracy" in err
              and "activates TRAIM" not in err
              and "(UBX 06 01, UBX 06 1D, UBX 06 3D)" in out, f"{rc} {out} {err}")
        time.sleep(2.5)
        rc, out, err = ctl(horaluxctl, path, "survey", "status")
        pattern = r"survey-in active, (\d+) s, (\d+) observations, mean position accuracy"
        m1 = re.search(pattern, out)
        time.sleep(2)
        rc, out2, err = ctl(horaluxctl, path, "survey", "status")
        m2 = re.search(pattern, out2)
        check("survey status shows TIM-SVIN progress",
              m1 is not None and m2 is not None and int(m2.group(1)) > int(m1.group(1))
              and int(m2.group(2)) > int(m1.group(2)), out + out2)
        rc, out, err = ctl(horaluxctl, path, "survey", "stop")
        check("u-blox survey stop sent", rc == 0 and "UBX 06 3D" in out, f"{rc} {out} {err}")
        time.sleep(2.5)
        rc, out, err = ctl(horaluxctl, path, "survey", "status")
        check("after the stop the receiver reports no survey",
              "survey-in not active" in out, out)
    finally:
        status = d.stop()
    check("ublox: daemon stops cleanly", status == 0, d.text()[-2000:])


def main():
    horaluxd, horaluxctl = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        motorola(horaluxd, horaluxctl, work)
        ublox(horaluxd, horaluxctl, work)
    return 1 if failures() else 0


if __name__ == "__main__":
    sys.exit(main())
