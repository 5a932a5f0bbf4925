#!/usr/bin/env python3
"""The receiver search of horaluxd over pseudo-terminals.

Each case starts horalux-sim with one simulated receiver on its own
pseudo-terminal, at a rate and in a format, and horaluxd in search mode on
that device with the rate the user configured. horaluxd must find the
receiver and report the right interface mode and description before the
search's own timeouts have run out. All cases run side by side.

The deep search: receivers left at rates the normal search does not try
(an M12+ at 19200 bit/s, a u-blox at 38400, 9600 configured) are found
within the normal search's time and the deep search's stated bound, which
the daemon states in its log; with --no-deep-search they are not found; and
a stop during the deep search ends the daemon within a second.

Usage: horaluxd_search_test.py HORALUXD HORALUX_SIM
"""
import os
import pty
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

# The deep search's stated bound, seconds.
DEEP_BOUND_S = 180

# Found by the deep search only (9600 configured).
DEEP_CASES = [
    ("M12+", 19200, "binary", 9600, "Motorola Binary", "Motorola M12+, Bin, 12 ch, V2.0, TRAIM"),
    ("u-blox", 38400, "binary", 9600, "u-blox UBX", None),
]


def start_sim(sim, work, tag, receiver, rate, fmt):
    link = os.path.join(work, f"gps{tag}")
    simout = open(os.path.join(work, f"sim{tag}.out"), "w")
    s = subprocess.Popen(
        [sim, "--receiver", receiver, "--rate", str(rate), "--format", fmt, "--pty", link],
        stdout=simout, stderr=subprocess.STDOUT)
    return s, link


def wait_links(links):
    deadline = time.monotonic() + 10
    for link in links:
        while not os.path.islink(link) and time.monotonic() < deadline:
            time.sleep(0.05)


def start_daemon(horaluxd, work, tag, link, configured, extra=()):
    out = os.path.join(work, f"d{tag}.out")
    d = subprocess.Popen(
        [horaluxd, "--config", os.path.join(work, f"h{tag}.ini"), "--port", link,
         "--mode", "Search", "--rate", str(configured), "--pps-line", "none",
         "--clock-setter", "dry-run", "--ntp-server", "off", "--status", *extra],
        stdout=open(out, "w"), stderr=subprocess.STDOUT)
    return d, out


def read_lines(path):
    with open(path) as f:
        return f.read().splitlines()


def deep_search(horaluxd, sim, work, procs):
    """The deep search cases, side by side; returns the number of failures."""
    failures = 0

    def fail(text):
        nonlocal failures
        failures += 1
        print("FAIL: " + text)

    runs = []
    for i, case in enumerate(DEEP_CASES):
        receiver, rate, fmt, configured, mode, description = case
        for deep in (True, False):
            tag = f"deep{i}{'on' if deep else 'off'}"
            s, link = start_sim(sim, work, tag, receiver, rate, fmt)
            procs.append(s)
            runs.append({"case": case, "deep": deep, "link": link,
                         "simout": os.path.join(work, f"sim{tag}.out"), "tag": tag})
    # A terminal where nothing answers, for the stop during the deep search.
    master, slave = pty.openpty()
    os.set_blocking(master, False)
    quiet = os.path.join(work, "quiet")
    os.symlink(os.ttyname(slave), quiet)
    wait_links([r["link"] for r in runs])
    start = time.monotonic()
    for run in runs:
        configured = run["case"][3]
        d, out = start_daemon(horaluxd, work, run["tag"], run["link"], configured,
                              () if run["deep"] else ("--no-deep-search",))
        procs.append(d)
        run["out"] = out
        run["found"] = None
    with open(os.path.join(work, "hstop.ini"), "w") as f:
        f.write("[GPS Interface]\nHORA Mode=Search\n")
    stopper, stop_out = start_daemon(horaluxd, work, "stop", quiet, 9600)
    procs.append(stopper)
    stop_result = None
    deadline = start + SEARCH_LIMIT_S + DEEP_BOUND_S + 30
    pending = [r for r in runs if r["deep"]]
    try:
        while time.monotonic() < deadline and (pending or stop_result is None):
            time.sleep(0.25)
            try:
                os.read(master, 65536)  # never let the daemon's writes block
            except (BlockingIOError, OSError):
                pass
            for run in list(pending):
                # Found: the deep search says so, and a later status line
                # shows the mode with the receiver's description (or, for a
                # receiver that gets none, its time).
                _, rate, _, _, mode, description = run["case"]
                lines = read_lines(run["out"])
                said = [i for i, l in enumerate(lines)
                        if l.startswith(f"horaluxd: Deep search: found {mode} at {rate} bit/s")]
                if said and any(l.startswith("PC ") and f"| mode {mode} |" in l and (
                        description in l if description else "| time " in l)
                        for l in lines[said[0]:]):
                    run["found"] = time.monotonic() - start
                    pending.remove(run)
            if stop_result is None:
                lines = read_lines(stop_out)
                trying = [l for l in lines if "Deep search: trying" in l]
                if trying and any(l.startswith("PC ") for l in trying):
                    t0 = time.monotonic()
                    stopper.send_signal(signal.SIGTERM)
                    try:
                        status = stopper.wait(timeout=5)
                    except subprocess.TimeoutExpired:
                        status = None
                    stop_result = (time.monotonic() - t0, status, trying[-1])
    finally:
        os.close(master)
        os.close(slave)

    for run in runs:
        receiver, rate, fmt, configured, mode, description = run["case"]
        name = f"{receiver} at {rate} bit/s, configured {configured}"
        lines = read_lines(run["out"])
        if not run["deep"]:
            continue
        if run["found"] is None:
            fail(f"{name}: the deep search did not find it as {mode!r} / {description!r}")
            print("  last lines: " + " // ".join(lines[-3:]))
            continue
        started = [l for l in lines if "Deep search: no receiver at the usual rates" in l]
        found = [l for l in lines if l.startswith(f"horaluxd: Deep search: found {mode} at {rate}")]
        if not started or f"(at most {DEEP_BOUND_S} s)" not in started[0]:
            fail(f"{name}: the log does not state the deep search's bound")
        if not found:
            fail(f"{name}: the log does not say what the deep search found")
        else:
            took = int(found[0].rsplit("after ", 1)[1].split(" ")[0])
            if took > DEEP_BOUND_S:
                fail(f"{name}: the deep search took {took} s, more than its {DEEP_BOUND_S} s")
            print(f"ok: {name}: {mode} after {run['found']:.1f} s "
                  f"(deep search {took} s of at most {DEEP_BOUND_S} s)")
    # Without the deep search: the first attempt ends without a receiver, and
    # the receiver never heard a command it understood.
    for run in runs:
        if run["deep"]:
            continue
        receiver, rate, fmt, configured, mode, description = run["case"]
        name = f"{receiver} at {rate} bit/s, configured {configured}, --no-deep-search"
        wait_until = time.monotonic() + 60
        lines = []
        while time.monotonic() < wait_until:
            lines = read_lines(run["out"])
            if any("GPS receiver not found - trying again" in l for l in lines):
                break
            time.sleep(0.5)
        else:
            fail(f"{name}: the normal search did not end")
            continue
        later = []
        while time.monotonic() < wait_until + 5 and not later:
            lines = read_lines(run["out"])
            retry = next(i for i, l in enumerate(lines) if "GPS receiver not found - trying" in l)
            later = [l for l in lines[retry:] if l.startswith("PC ")]
            time.sleep(0.5)
        if not later or "no GPS receiver found" not in later[0]:
            fail(f"{name}: found although the deep search is off: {later[:1]}")
        elif any("Deep search" in l for l in lines):
            fail(f"{name}: a deep search ran")
        elif any(l.startswith("command:") for l in read_lines(run["simout"])):
            fail(f"{name}: the receiver understood a command at its own rate")
        else:
            print(f"ok: {name}: not found")
    if stop_result is None:
        fail("stop during the deep search: the deep search never showed in the status line")
    else:
        took, status, status_line = stop_result
        shown = [part for part in status_line.split(" | ") if "Deep search" in part]
        print(f"measured: stopped {took:.2f} s after SIGTERM during the deep search "
              f"({shown[0] if shown else status_line})")
        if took >= 1.0 or status != 0:
            fail(f"stop during the deep search: took {took:.2f} s, exit status {status}")
        else:
            print("ok: a stop during the deep search ends the daemon at once")
        with open(os.path.join(work, "hstop.ini")) as f:
            ini = f.read()
        if "HORA Mode=Search" not in ini:
            fail("stop during the deep search: a mode was stored: " + ini)
    return failures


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
        failures = deep_search(horaluxd, sim, work, procs)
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
