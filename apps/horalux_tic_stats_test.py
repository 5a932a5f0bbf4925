"""horalux-tic-stats on TIC time logs of every file style and time-stamp form,
checked against the overlapping Allan, modified Allan and time deviations
computed here term by term from the printed readings; and horaluxd writing a
daily TIC log set in the folder --tic-log-dir names.

Usage: horalux_tic_stats_test.py HORALUX_TIC_STATS HORALUXD"""
import datetime
import glob
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_test_support import Daemon, check, failures  # noqa: E402

STATS, HORALUXD = sys.argv[1], sys.argv[2]
T0 = 1_798_761_600 - 1000  # 2026-12-31 23:43:20 UTC: the series crosses the year


def stamp(t, form):
    days, rest = divmod(t, 86400)
    frac = rest / 86400
    if form == "mjd":
        return "%09.6f" % (days + 40587 + frac)
    if form == "excel":
        return "%09.6f" % (days + 25569 + frac)
    d = datetime.datetime.fromtimestamp(t, datetime.timezone.utc)
    return "%i%09.6f" % (d.year, d.timetuple().tm_yday + frac)


def record(t, corrected_us, form, sep):
    fields = [stamp(t, form), "%.6f" % (corrected_us + 0.003), "3.000", "2", "0.000",
              "%08.6f" % corrected_us, "0.000", "18", "0.00"]
    return sep.join(fields)


def reference(runs, m_list, tau0):
    """Pooled textbook sums over the unbroken runs of phase values."""
    out = []
    for m in m_list:
        a = b = 0.0
        na = nb = 0
        for x in runs:
            n = len(x)
            d = [x[i + 2 * m] - 2 * x[i + m] + x[i] for i in range(n - 2 * m)]
            a += sum(v * v for v in d)
            na += len(d)
            for j in range(n - 3 * m + 1):
                s = sum(d[j:j + m])
                b += s * s
                nb += 1
        tau = m * tau0
        adev = math.sqrt(a / (2 * tau * tau * na))
        mdev = math.sqrt(b / (2 * m * m * tau * tau * nb))
        out.append((tau, adev, mdev, tau / math.sqrt(3) * mdev, na, nb))
    return out


def close(a, b, rel=1e-9):
    return abs(a - b) <= rel * max(abs(a), abs(b))


def compare(name, got, runs, tau0):
    ms = [int(round(t / tau0)) for t in got["tau"]]
    ref = reference(runs, ms, tau0)
    ok = len(ms) > 0 and ms == [2 ** k for k in range(len(ms))]
    for i, (tau, adev, mdev, tdev, na, nb) in enumerate(ref):
        ok = ok and close(got["tau"][i], tau) and close(got["adev"][i], adev)
        ok = ok and close(got["mdev"][i], mdev) and close(got["tdev"][i], tdev)
        ok = ok and got["terms"][i] == na and got["mdevTerms"][i] == nb
    check(name + ": figures equal the term-by-term sums", ok, json.dumps(got)[:400])


def main():
    rng = random.Random(15)
    sigma_us = 0.005  # 5 ns of white phase noise
    with tempfile.TemporaryDirectory() as work:
        # Port 1: comma style, MJD stamps, 3000 seconds without a gap.
        p1 = [12.3 + rng.gauss(0, sigma_us) for _ in range(3000)]
        with open(os.path.join(work, "STA126365T_PORT_01.csv"), "w") as f:
            for i, v in enumerate(p1):
                f.write(record(T0 + i, v, "mjd", ",") + "\n")
        # Port 2: tab style, Excel stamps, two files, a 10 s gap, a
        # non-reading and lines that are no record.
        p2 = [-40.0 + rng.gauss(0, sigma_us) for _ in range(1200)]
        with open(os.path.join(work, "STA126365T_PORT_02.txt"), "w") as f:
            for i in range(600):
                f.write(record(T0 + i, p2[i], "excel", "\t") + "\n")
            f.write("garbage line\n")
            f.write(stamp(T0 + 600, "excel") + "\t_\t-5E-07\n")
            f.write(stamp(T0 + 601, "excel") + "\t1.0\t2.0\n")
        with open(os.path.join(work, "STA127001T_PORT_02.txt"), "w") as f:
            for i in range(610, 1210):
                f.write(record(T0 + i, p2[i - 10], "excel", "\t") + "\n")
        # Port 3: space style, calendar stamps, recorded every 10 s, in a
        # file whose name carries no port.
        p3 = [0.5 + rng.gauss(0, sigma_us) for _ in range(400)]
        with open(os.path.join(work, "series.prn"), "w") as f:
            for i, v in enumerate(p3):
                f.write(record(T0 + 10 * i, v, "calendar", " ") + "\n")

        run = subprocess.run([STATS, "--port", "3"] + sorted(glob.glob(work + "/*T_PORT_*")) +
                             [os.path.join(work, "series.prn")],
                             capture_output=True, text=True, timeout=60)
        check("exit status 0 with lines that are no record", run.returncode == 0, run.stderr)
        results = {}
        for line in run.stdout.splitlines():
            obj = json.loads(line)
            results[obj["port"]] = obj
        check("one JSON line per port", sorted(results) == [1, 2, 3], run.stdout[:300])

        def phase(values):
            return [float("%08.6f" % v) * 1e-6 for v in values]

        r1 = results.get(1, {})
        check("port 1: every reading", r1.get("n") == 3000 and r1.get("tau0") == 1
              and r1.get("gaps") == 0 and r1.get("badLines") == 0, json.dumps(r1)[:300])
        if r1:
            compare("port 1", r1, [phase(p1)], 1)
            sigma = sigma_us * 1e-6
            ratios = [a * t / (math.sqrt(3) * sigma) for a, t in zip(r1["adev"], r1["tau"])]
            check("port 1: white phase noise gives ADEV = sqrt(3) sigma / tau within 10%",
                  all(abs(r - 1) < 0.10 for r in ratios[:7]), str(ratios[:7]))
        r2 = results.get(2, {})
        check("port 2: gap, non-reading and bad lines counted",
              r2.get("n") == 1200 and r2.get("gaps") == 1 and r2.get("nonReadings") == 1
              and r2.get("badLines") == 2, json.dumps(r2)[:300])
        if r2:
            compare("port 2", r2, [phase(p2[:600]), phase(p2[600:])], 1)
        bad_lines = [ln for ln in run.stderr.splitlines() if "STA126365T_PORT_02.txt:" in ln]
        check("bad lines named with file and line number",
              len(bad_lines) == 2 and ":601: no time stamp" in bad_lines[0]
              and ":603: 9 fields expected, 3 found" in bad_lines[1], run.stderr)
        r3 = results.get(3, {})
        check("port 3: the recording interval is tau0", r3.get("n") == 400
              and r3.get("tau0") == 10, json.dumps(r3)[:300])
        if r3:
            compare("port 3", r3, [phase(p3)], 10)

        missing = subprocess.run([STATS, os.path.join(work, "STA126365T_PORT_01.csv"),
                                  os.path.join(work, "absent_PORT_04.csv"),
                                  os.path.join(work, "series.prn")],
                                 capture_output=True, text=True, timeout=60)
        check("an unreadable file or one without a port fails the run, the rest is printed",
              missing.returncode == 1 and "absent_PORT_04.csv: cannot be read" in missing.stderr
              and "cannot tell the port" in missing.stderr
              and len(missing.stdout.splitlines()) == 1, missing.stderr + missing.stdout)
        usage = subprocess.run([STATS, "--stamp", "julian", "x"], capture_output=True, text=True)
        check("a bad option is refused", usage.returncode == 2 and "--stamp" in usage.stderr)

        # horaluxd with a simulated receiver writes the day's set there and
        # closes it at the stop; the empty port files go.
        logs = os.path.join(work, "tic")
        os.mkdir(logs)
        daemon = Daemon(HORALUXD, work, "ticd",
                        ["--port", "SIM", "--tic-log-dir", logs, "--control-socket", "none",
                         "--ntp-server", "off", "--clock-setter", "dry-run"])
        opened = daemon.wait_for(lambda ln: "TIC data logs " in ln, 30)
        check("horaluxd says where the TIC logs are", opened, daemon.text()[-600:])
        time.sleep(1)
        status = daemon.stop()
        check("horaluxd stops cleanly", status == 0, daemon.text()[-600:])
        names = sorted(os.listdir(logs))
        today = datetime.datetime.now(datetime.timezone.utc)
        day_names = {"KALO%02d%03dC.txt" % (d.year % 100, d.timetuple().tm_yday)
                     for d in (today, today - datetime.timedelta(seconds=60))}
        check("only the configuration file stays, under the daily name with the year",
              len(names) == 1 and names[0] in day_names, str(names))
        if len(names) == 1:
            with open(os.path.join(logs, names[0])) as f:
                config = f.read().splitlines()
            check("it was created and closed", len(config) >= 4
                  and "; Created TIC Data Logs " in config[0]
                  and "; Closed TIC Data Logs " in config[-1], "\n".join(config))
        with open(os.path.join(work, "ticd.ini")) as f:
            ini = f.read()
        check("the run stores nothing of its TIC logs",
              logs not in ini and "TIC Log" not in ini, ini)
        bad = Daemon(HORALUXD, work, "ticbad", ["--tic-log-dir", os.path.join(work, "none"),
                                                "--control-socket", "none"])
        try:
            refused = bad.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            refused = bad.stop()
        check("a missing folder is refused", refused == 1 and "is not a folder" in bad.text(),
              bad.text())
    print("failures:", failures())
    return 1 if failures() else 0


if __name__ == "__main__":
    sys.exit(main())
