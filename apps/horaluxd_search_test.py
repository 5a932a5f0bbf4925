#!/usr/bin/env python3
"""The receiver search of horaluxd over pseudo-terminals.

Each case starts horalux-sim with one simulated receiver on its own
pseudo-terminal, at a rate and in a format, and horaluxd in search mode on
that device with the rate the user configured. horaluxd must find the
receiver and report the right interface mode and description before the
search's own timeouts have run out. All cases run side by side.

Usage: horaluxd_search_test.py HORALUXD HORALUX_SIM
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

# (receiver, its rate, its format, configured rate, expected mode text,
#  expected description text or None when the mode keeps no description)
CASES = [
    ("M12+", 9600, "binary", 9600, "Motorola Binary", "Motorola M12+, Bin, 12 ch, V2.0, TRAIM"),
    ("M12+", 4800, "binary", 9600, "Motorola Binary", "Motorola M12+, Bin, 12 ch, V2.0, TRAIM"),
    ("M12+", 19200, "binary", 19200, "Motorola Binary", "Motorola M12+, Bin, 12 ch, V2.0, TRAIM"),
    ("M12+", 4800, "nmea", 4800, "Motorola NMEA", "Motorola M12+, NMEA Mode, 12 ch, V2.0, TRAIM"),
    ("UT+", 9600, "binary", 9600, "Motorola Binary", "Motorola UT+, Bin, 8 ch"),
    ("i-Lotus", 9600, "binary", 9600, "Motorola Binary", "i-Lotus M12M, Bin, 12 ch"),
    ("SSR-M8T", 19200, "binary", 19200, "Motorola Binary", "Bin, 12 ch, V4.21"),
    ("SSR-M8T", 9600, "nmea", 9600, "Motorola NMEA", "NMEA Mode, 12 ch, V4.21"),
    ("u-blox", 9600, "binary", 9600, "u-blox UBX", None),
    ("u-blox", 9600, "nmea", 4800, "u-blox UBX", None),
    ("Garmin", 4800, "nmea", 4800, "Garmin NMEA", None),
    ("Garmin", 9600, "nmea", 4800, "Garmin NMEA", None),
]

# The longest search: every Motorola NMEA probe (3 s at up to three rates),
# every binary probe (2 s at up to four rates), LORAN (2 s), u-blox (4 s),
# Garmin (3 s at two rates), with the port's settle times, then the set-up.
SEARCH_LIMIT_S = 75


def main():
    horaluxd, sim = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="horalux-search-")
    procs = []
    runs = []
    try:
        for i, (receiver, rate, fmt, configured, mode, description) in enumerate(CASES):
            link = os.path.join(work, f"gps{i}")
            simout = open(os.path.join(work, f"sim{i}.out"), "w")
            s = subprocess.Popen(
                [sim, "--receiver", receiver, "--rate", str(rate), "--format", fmt, "--pty", link],
                stdout=simout, stderr=subprocess.STDOUT)
            procs.append(s)
            runs.append({"case": (receiver, rate, fmt, configured, mode, description),
                         "link": link, "out": os.path.join(work, f"d{i}.out")})
        deadline = time.monotonic() + 10
        for run in runs:
            while not os.path.islink(run["link"]) and time.monotonic() < deadline:
                time.sleep(0.05)
        start = time.monotonic()
        for i, run in enumerate(runs):
            _, _, _, configured, _, _ = run["case"]
            out = open(run["out"], "w")
            d = subprocess.Popen(
                [horaluxd, "--config", os.path.join(work, f"h{i}.ini"), "--port", run["link"],
                 "--mode", "Search", "--rate", str(configured), "--pps-line", "none",
                 "--clock-setter", "dry-run", "--ntp-server", "off", "--status"],
                stdout=out, stderr=subprocess.STDOUT)
            procs.append(d)
            run["found"] = None
        while time.monotonic() - start < SEARCH_LIMIT_S and any(r["found"] is None for r in runs):
            time.sleep(0.5)
            for run in runs:
                if run["found"] is not None:
                    continue
                _, _, _, _, mode, description = run["case"]
                with open(run["out"]) as f:
                    for line in f:
                        if not line.startswith("PC ") or f"| mode {mode} |" not in line:
                            continue
                        if description is None or description in line:
                            run["found"] = time.monotonic() - start
                            break
        failures = 0
        for run in runs:
            receiver, rate, fmt, configured, mode, description = run["case"]
            name = f"{receiver} at {rate} bit/s ({fmt}), configured {configured}"
            if run["found"] is None:
                failures += 1
                print(f"FAIL: {name}: not found as {mode!r} / {description!r}")
                with open(run["out"]) as f:
                    lines = f.read().splitlines()
                print("  last status: " + (lines[-1] if lines else "(no output)"))
            else:
                print(f"ok: {name}: {mode} after {run['found']:.1f} s")
        return 1 if failures else 0
    finally:
        for p in procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
