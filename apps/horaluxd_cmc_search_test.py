#!/usr/bin/env python3
"""horaluxd finds and sets up the simulated CMC Superstar II over a
pseudo-terminal.

Each case runs horalux-sim --receiver superstar2 on its own pseudo-terminal
at 9600 bit/s and horaluxd on that device with an interface mode and a
configured rate; all cases run side by side. In search mode the CMC probe
(the last step of the search) must find the receiver at 9600 bit/s whatever
rate was configured, the interface "CMC Allstar/Superstar" and the rate must
be stored, and the receiver must have received the whole CMC set-up, its
identification request answered (no "not found" notice). In the receive-only
mode the receiver must receive nothing.

Usage: horaluxd_cmc_search_test.py HORALUXD HORALUX_SIM
"""
import os
import subprocess
import sys
import tempfile
import time

from daemon_test_support import Daemon, check, failures

# The set-up as the receiver reports what it received: identity and payload
# length, with " checksum error" after any frame whose sum it refused (none).
# The operating mode, models, mask and timing carry payloads.
SET_UP = [
    "CMC 2D len=0",
    "CMC 06 len=0",
    "CMC 15 len=0",
    "CMC 2B len=0",
    "CMC 30 len=0",
    "CMC 31 len=0",
    "CMC 32 len=0",
    "CMC 33 len=0",
    "CMC 71 len=0",
    "CMC 67 len=15",
    "CMC 50 len=32",
    "CMC D4 len=8",
    "CMC 51 len=12",
    "CMC 45 len=27",
    "CMC 94 len=0",
    "CMC A1 len=0",
    "CMC F1 len=0",
]

# (name, interface mode, configured rate, whether the set-up is sent)
CASES = [
    ("search at 9600", "Search", 9600, True),
    ("search with 19200 configured", "Search", 19200, True),
    ("CMC mode", "CMC Allstar/Superstar", 9600, True),
    ("receive only", "CMC Superstar Rx Only", 9600, False),
]

# Every probe of the search before the CMC one (Motorola NMEA and binary at
# up to four rates, LORAN, u-blox, Garmin at two rates), then the CMC set-up.
SEARCH_LIMIT_S = 90
RATE_INDEX_9600 = "4"


def commands(sim_out):
    """What the receiver says it received, in order."""
    with open(sim_out) as f:
        return [line[len("command: "):].strip() for line in f if line.startswith("command: ")]


def cut(command):
    """A received command without its payload's bytes."""
    words = command.split(" ")
    suffix = " checksum error" if command.endswith(" checksum error") else ""
    return " ".join(words[:3]) + suffix


def stored(ini, key):
    with open(ini) as f:
        for line in f:
            if line.startswith(key + "="):
                return line.strip().split("=", 1)[1]
    return None


def main():
    horaluxd, sim = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="horalux-cmc-")
    sims = []
    daemons = []
    try:
        for i, _ in enumerate(CASES):
            link = os.path.join(work, f"gps{i}")
            out = open(os.path.join(work, f"sim{i}.out"), "w")
            sims.append(subprocess.Popen(
                [sim, "--receiver", "superstar2", "--rate", "9600", "--pty", link],
                stdout=out, stderr=subprocess.STDOUT))
        deadline = time.monotonic() + 10
        for i, _ in enumerate(CASES):
            while not os.path.islink(os.path.join(work, f"gps{i}")) and time.monotonic() < deadline:
                time.sleep(0.05)
        for i, (name, mode, rate, _) in enumerate(CASES):
            daemons.append(Daemon(horaluxd, work, f"d{i}",
                                  ["--port", os.path.join(work, f"gps{i}"), "--mode", mode,
                                   "--rate", str(rate), "--pps-line", "none",
                                   "--clock-setter", "dry-run", "--ntp-server", "off"]))
        start = time.monotonic()
        for i, (name, mode, rate, sends) in enumerate(CASES):
            d = daemons[i]
            ready = d.wait_for(lambda line: line.startswith("horaluxd: receiver link "),
                               SEARCH_LIMIT_S - (time.monotonic() - start))
            check(f"{name}: set up within {SEARCH_LIMIT_S} s", ready, d.text()[-400:])
            if not ready:
                continue
            print(f"  {name}: set up after at most {time.monotonic() - start:.1f} s")
            time.sleep(2)  # a few status lines after the set-up
            found = "CMC Allstar/Superstar" if sends else "CMC Superstar Rx Only"
            status = [line for line in d.lines() if line.startswith("PC ")]
            check(f"{name}: runs as {found}", bool(status) and f"| mode {found} |" in status[-1],
                  status[-1] if status else "(no status)")
            check(f"{name}: at 9600 bit/s", bool(status) and " 9600 8N1 " in status[-1])
            check(f"{name}: no 'not found' notice", "not found" not in d.text().lower())
            received = [cut(c) for c in commands(os.path.join(work, f"sim{i}.out"))]
            if sends:
                check(f"{name}: the whole set-up reached the receiver",
                      received[-len(SET_UP):] == SET_UP, "\n  ".join(received))
                probes = len(received) - len(SET_UP)
                check(f"{name}: the search's probe came first" if mode == "Search"
                      else f"{name}: no search", probes == (1 if mode == "Search" else 0),
                      f"{probes} commands before the set-up")
            else:
                check(f"{name}: nothing sent", received == [], "\n  ".join(received))
        # The search stores what it found (an interface given on the
        # command line is not stored).
        for i, (name, mode, rate, sends) in enumerate(CASES):
            daemons[i].stop()
            if mode != "Search":
                continue
            ini = os.path.join(work, f"d{i}.ini")
            check(f"{name}: interface stored",
                  stored(ini, "HORA Mode") == "CMC Allstar/Superstar",
                  str(stored(ini, "HORA Mode")))
            check(f"{name}: rate 9600 stored", stored(ini, "Port Rate") == RATE_INDEX_9600,
                  str(stored(ini, "Port Rate")))
        return 1 if failures() else 0
    finally:
        for d in daemons:
            d.stop()
        for s in sims:
            if s.poll() is None:
                s.terminate()
            try:
                s.wait(timeout=10)
            except subprocess.TimeoutExpired:
                s.kill()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
