#!/usr/bin/env python3
"""horaluxd serving time to real clients on loopback.

A daemon with no receiver is never on GPS time: ntpdig and chronyd refuse its
SNTP replies (leap indicator 3, stratum 16). A daemon with the simulated M12+
keeps the PC clock on GPS time (dry run: the simulated receiver takes its time
from the PC clock, so the clock step finds nothing to set): once it says so,
ntpdig and chronyd accept its replies; malformed, short, long, server-mode and
broadcast datagrams get no reply. chronyd reads the seconds it exports through
the NTP shared-memory refclock. The same daemon on RFC 868 is read by rdate.
A client that is not installed fails the test (scripts/install-deps installs
them all).

Usage: horaluxd_time_test.py HORALUXD
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from daemon_test_support import Daemon, check, failures, free_port

def ntpdig(port):
    # ntpdig always asks port 123: only its address lookup is pointed at port.
    shim = ("import runpy, socket, sys\n"
            "lookup = socket.getaddrinfo\n"
            f"socket.getaddrinfo = lambda host, p, *a, **k: lookup(host, {port}, *a, **k)\n"
            "sys.argv = ['ntpdig', '-t', '2', '127.0.0.1']\n"
            "runpy.run_path('/usr/bin/ntpdig', run_name='__main__')\n")
    r = subprocess.run(["/usr/bin/python3", "-c", shim], capture_output=True, text=True, timeout=30)
    return r.returncode, r.stdout + r.stderr


def chronyd_query(work, port):
    # Query only (-Q): measures the offset and exits, never sets the clock.
    conf = os.path.join(work, f"chrony-{port}.conf")
    with open(conf, "w") as f:
        f.write(f"server 127.0.0.1 port {port} iburst minpoll -6 maxpoll -6\n"
                f"cmdport 0\npidfile {work}/chronyd-{port}.pid\n")
    args = ["/usr/sbin/chronyd", "-Q", "-d", "-t", "8", "-f", conf]
    if os.geteuid() != 0:
        args.insert(1, "-U")
    r = subprocess.run(args, capture_output=True, text=True, timeout=40)
    return r.returncode, r.stdout + r.stderr


def ask(port, payload, wait=1.0):
    """Sends one datagram; returns the reply or None."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(wait)
        s.sendto(payload, ("127.0.0.1", port))
        try:
            return s.recvfrom(2048)[0]
        except socket.timeout:
            return None


def request(li_vn_mode):
    return bytes([li_vn_mode]) + bytes(47)


def main():
    horaluxd = sys.argv[1]
    work = tempfile.mkdtemp(prefix="horalux-time-")
    have_ntpdig = os.path.exists("/usr/bin/ntpdig")
    have_chronyd = os.path.exists("/usr/sbin/chronyd")
    have_rdate = os.path.exists("/usr/sbin/rdate")
    for program, package, present in (("ntpdig", "ntpsec-ntpdig", have_ntpdig),
                                      ("chronyd", "chrony", have_chronyd),
                                      ("rdate", "rdate", have_rdate)):
        check(f"{program} is installed (package {package}; scripts/install-deps)", present)
    daemons = []
    try:
        # -------- no receiver: never synchronised
        port_a = free_port()
        a = Daemon(horaluxd, work, "none", ["--port", "none", "--ntp-server", "sntp",
                                            "--ntp-port", str(port_a), "--ntp-bind", "127.0.0.1"])
        daemons.append(a)
        check("daemon without a receiver serves SNTP",
              a.wait_for(lambda l: "(RFC 2030) on port" in l, 10), "\n".join(a.lines()[-5:]))
        reply = ask(port_a, request(0x23))
        check("an unsynchronised reply carries leap indicator 3 and stratum 16",
              reply is not None and len(reply) == 48 and reply[0] >> 6 == 3 and reply[1] == 16,
              repr(reply))
        if have_ntpdig:
            code, text = ntpdig(port_a)
            check("ntpdig refuses the unsynchronised daemon",
                  code != 0 and "no eligible servers" in text, text)
        if have_chronyd:
            code, text = chronyd_query(work, port_a)
            check("chronyd refuses the unsynchronised daemon",
                  code != 0 and "System clock wrong by" not in text, text)
        check("daemon without a receiver stops cleanly", a.stop() == 0)

        # -------- simulated M12+: synchronised
        port_b = free_port()
        b = Daemon(horaluxd, work, "sim", ["--port", "SIM", "--mode", "Motorola Binary",
                                           "--clock-setter", "dry-run", "--ntp-server", "sntp",
                                           "--ntp-port", str(port_b), "--ntp-bind", "127.0.0.1"])
        daemons.append(b)
        synced = b.wait_for(lambda l: "SIMULATED Motorola M12+" in l and "clock error 0 ms" in l,
                            60)
        check("the simulated receiver is found and the clock measured on it", synced,
              "\n".join(b.lines()[-5:]))
        # The server hears that the clock is on GPS time after the next
        # clock step in lock.
        deadline = time.monotonic() + 30
        reply = None
        while time.monotonic() < deadline:
            reply = ask(port_b, request(0x23))
            if reply is not None and reply[1] == 1:
                break
            time.sleep(1)
        check("a synchronised reply carries stratum 1 and no leap warning",
              reply is not None and reply[1] == 1 and reply[0] >> 6 == 0 and reply[12:15] == b"GPS",
              repr(reply))
        if have_ntpdig:
            code, text = ntpdig(port_b)
            check("ntpdig accepts the synchronised daemon",
                  code == 0 and "127.0.0.1 s1 no-leap" in text, text)
        if have_chronyd:
            code, text = chronyd_query(work, port_b)
            check("chronyd accepts the synchronised daemon",
                  code == 0 and "System clock wrong by" in text, text)
        unanswered = {
            "a short datagram": request(0x23)[:47],
            "a long datagram": request(0x23) + b"\0",
            "a server reply (mode 4)": request(0x24),
            "a symmetric passive packet (mode 2)": request(0x22),
            "a broadcast (mode 5)": request(0x25),
            "version 0": request(0x03),
            "garbage": b"\xff" * 48,
        }
        for what, payload in unanswered.items():
            check(f"{what} gets no reply", ask(port_b, payload, 0.5) is None)
        check("the daemon still answers afterwards", ask(port_b, request(0x23)) is not None)
        status = b.lines()[-1] if b.lines() else ""
        check("the status line counts the requests served", "| served " in status, status)
        check("daemon with the simulated receiver stops cleanly", b.stop() == 0)

        # -------- export to chronyd through the NTP shared-memory refclock
        if have_chronyd:
            unit = 90  # no other test uses this unit
            e = Daemon(horaluxd, work, "shm", ["--port", "SIM", "--mode", "Motorola Binary",
                                               "--clock-setter", f"shm:{unit}"])
            daemons.append(e)
            check("the daemon exports to the shared-memory refclock",
                  e.wait_for(lambda l: "SIMULATED Motorola M12+" in l and "clock error 0 ms, exported" in l,
                             60), "\n".join(e.lines()[-3:]))
            conf = os.path.join(work, "chrony-shm.conf")
            with open(conf, "w") as f:
                f.write(f"refclock SHM {unit} refid GPS poll 0 dpoll 0 filter 3\n"
                        f"cmdport 0\npidfile {work}/chronyd-shm.pid\n")
            args = ["/usr/sbin/chronyd", "-Q", "-d", "-t", "20", "-f", conf]
            if os.geteuid() != 0:
                args.insert(1, "-U")
            r = subprocess.run(args, capture_output=True, text=True, timeout=40)
            text = r.stdout + r.stderr
            check("chronyd measures the clock from the exported seconds",
                  r.returncode == 0 and "System clock wrong by" in text, text)
            check("the exporting daemon stops cleanly", e.stop() == 0)

        # -------- RFC 868
        if have_rdate:
            port_c = free_port()
            c = Daemon(horaluxd, work, "rfc868", ["--port", "SIM", "--clock-setter", "dry-run",
                                                  "--ntp-server", "rfc868", "--ntp-port",
                                                  str(port_c), "--ntp-bind", "127.0.0.1"])
            daemons.append(c)
            check("daemon serves RFC 868", c.wait_for(lambda l: "(RFC 868) on port" in l, 10),
                  "\n".join(c.lines()[:6]))
            r = subprocess.run(["/usr/sbin/rdate", "-p", "-u", "-o", str(port_c), "127.0.0.1"],
                               capture_output=True, text=True, timeout=30,
                               env=dict(os.environ, TZ="UTC"))
            year = time.strftime("%Y", time.gmtime())
            check("rdate reads the time over RFC 868", r.returncode == 0 and year in r.stdout,
                  r.stdout + r.stderr)
            check("RFC 868 daemon stops cleanly", c.stop() == 0)
    finally:
        for d in daemons:
            d.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures() else 0


if __name__ == "__main__":
    sys.exit(main())
