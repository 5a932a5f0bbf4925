#!/usr/bin/env python3
"""horaluxd keeps its receiver through a missing start, a lost link and a stop.

All cases run side by side, each with its own daemon, on loopback and
pseudo-terminals only:
 - late pty / late TCP: the daemon starts before its simulated receiver
   (horalux-sim on a pseudo-terminal link that does not exist yet, or on a
   TCP port nobody listens on yet); it keeps trying and sets the receiver up
   once it appears, saying only once that it keeps trying.
 - return pty / return TCP: the simulated receiver is stopped while the
   daemon uses it; within a few seconds the status line says the receiver is
   silent instead of showing its last time as current; a new simulated
   receiver on the same link is identified and set up again (the new
   simulator receives "@@Cj" and the set-up commands) and the time is
   current again. (A pseudo-terminal and a TCP link carry no 1PPS, so the
   PC clock is never synchronised through them; the time server's side of a
   silence is tested in the engine tests with the in-process receiver.)
 - stop during search: a daemon searching every protocol on a
   pseudo-terminal where nothing answers prints status lines during the
   search and stops within a second of SIGTERM, without storing a mode.
 - FIFO settings: a FIFO given as the settings file is refused at once.

Usage: horaluxd_reliability_test.py HORALUXD HORALUX_SIM
"""
import os
import pty
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from daemon_test_support import check, failures, free_port

lock = threading.Lock()
measurements = []


def measure(text):
    with lock:
        measurements.append(text)


class Proc:
    def __init__(self, args, out):
        self.out = out
        self.proc = subprocess.Popen(args, stdout=open(out, "w"), stderr=subprocess.STDOUT)

    def text(self):
        with open(self.out) as f:
            return f.read()

    def lines(self):
        return self.text().splitlines()

    def wait_for(self, predicate, seconds, start_line=0):
        """Waits until a line from start_line on matches; returns it or None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for line in self.lines()[start_line:]:
                if predicate(line):
                    return line
            if self.proc.poll() is not None:
                return None
            time.sleep(0.1)
        return None

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


class Case:
    def __init__(self, horaluxd, sim, work, name):
        self.horaluxd, self.sim, self.work, self.name = horaluxd, sim, work, name
        self.procs = []

    def path(self, suffix):
        return os.path.join(self.work, f"{self.name}.{suffix}")

    def daemon(self, port, mode, extra=()):
        p = Proc([self.horaluxd, "--config", self.path("ini"), "--port", port, "--mode", mode,
                  "--rate", "9600", "--pps-line", "none", "--clock-setter", "dry-run",
                  "--status"] + list(extra), self.path("d.out"))
        self.procs.append(p)
        return p

    def simulator(self, where, tag):
        args = [self.sim, "--receiver", "M12+", "--rate", "9600", "--format", "binary"]
        args += ["--tcp", str(where)] if isinstance(where, int) else ["--pty", where]
        p = Proc(args, self.path(f"sim{tag}.out"))
        self.procs.append(p)
        return p

    def close(self):
        for p in self.procs:
            p.stop()


def is_status(text):
    return lambda line: line.startswith("PC ") and text in line


def found_line(line):
    return line.startswith("PC ") and "Motorola M12+" in line and "| time " in line


def wait_sim_ready(sim, where):
    if isinstance(where, int):
        return sim.wait_for(lambda l: l.startswith("listening:"), 10) is not None
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not os.path.islink(where):
        time.sleep(0.05)
    return os.path.islink(where)


def late_receiver(case, tcp):
    where = free_port(socket.SOCK_STREAM) if tcp else case.path("link")
    port = f"127.0.0.1:{where}" if tcp else where
    d = case.daemon(port, "Motorola Binary")
    if not d.wait_for(lambda l: "GPS receiver not found - trying again" in l, 15):
        check(f"{case.name}: the daemon says it keeps trying", False, d.text()[-800:])
        return
    check(f"{case.name}: the status line says no receiver was found",
          d.wait_for(is_status("| no GPS receiver found |"), 5) is not None,
          "\n  ".join(d.lines()[-3:]))
    time.sleep(1)
    sim = case.simulator(where, "")
    check(f"{case.name}: simulator up", wait_sim_ready(sim, where))
    started = time.monotonic()
    line = d.wait_for(found_line, 40)
    check(f"{case.name}: the receiver that appeared later is set up", line is not None,
          "\n  ".join(d.lines()[-5:]))
    if line:
        measure(f"{case.name}: receiver set up {time.monotonic() - started:.1f} s after the "
                "simulator started")
    text = d.text()
    check(f"{case.name}: the retry is announced once",
          text.count("GPS receiver not found - trying again") == 1, text[-1500:])
    check(f"{case.name}: the open failure is reported once",
          text.count("ERROR: while opening GPS port") == 1, text[-1500:])
    check(f"{case.name}: finding it is reported", "GPS receiver found" in text)
    check(f"{case.name}: stops with status 0", d.stop() == 0)


def link_return(case, tcp):
    where = free_port(socket.SOCK_STREAM) if tcp else case.path("link")
    port = f"127.0.0.1:{where}" if tcp else where
    sim1 = case.simulator(where, "1")
    if not wait_sim_ready(sim1, where):
        check(f"{case.name}: first simulator up", False, sim1.text())
        return
    d = case.daemon(port, "Motorola Binary")
    if not d.wait_for(found_line, 40):
        check(f"{case.name}: the receiver is set up", False, "\n  ".join(d.lines()[-5:]))
        return
    mark = len(d.lines())
    sim1.stop()
    stopped = time.monotonic()
    silent = d.wait_for(is_status("RECEIVER SILENT"), 10, mark)
    check(f"{case.name}: the status line says the receiver is silent", silent is not None,
          "\n  ".join(d.lines()[-3:]))
    if silent:
        measure(f"{case.name}: silent shown {time.monotonic() - stopped:.1f} s after the "
                "receiver stopped")
    time.sleep(1)
    sim2 = case.simulator(where, "2")
    check(f"{case.name}: second simulator up", wait_sim_ready(sim2, where))
    restarted = time.monotonic()
    mark = len(d.lines())
    back = d.wait_for(lambda l: found_line(l) and "SILENT" not in l, 40, mark)
    check(f"{case.name}: the time is current again", back is not None,
          "\n  ".join(d.lines()[-3:]))
    got_id = sim2.wait_for(lambda l: l.startswith("command: @@Cj"), 20)
    got_setup = sim2.wait_for(lambda l: l.startswith("command: @@Ha"), 20)
    check(f"{case.name}: the returned receiver is identified and set up again",
          got_id is not None and got_setup is not None, sim2.text()[-800:])
    if back:
        measure(f"{case.name}: time current again {time.monotonic() - restarted:.1f} s after "
                "the receiver restarted")
    check(f"{case.name}: stops with status 0", d.stop() == 0)


def stop_during_search(case):
    master, slave = pty.openpty()  # a terminal where nothing answers
    link = case.path("link")
    os.symlink(os.ttyname(slave), link)
    try:
        with open(case.path("ini"), "w") as f:
            f.write("[GPS Interface]\nHORA Mode=Search\n")
        d = case.daemon(link, "Search")
        if not d.wait_for(lambda l: "setting up the receiver" in l, 10):
            check(f"{case.name}: the daemon starts its search", False, d.text())
            return
        time.sleep(3)
        statuses = [l for l in d.lines() if l.startswith("PC ")]
        check(f"{case.name}: status lines are printed during the search", len(statuses) >= 2,
              d.text()[-500:])
        # Anything the daemon writes to the terminal is read away, so that
        # its writes never block.
        os.set_blocking(master, False)
        try:
            os.read(master, 65536)
        except BlockingIOError:
            pass
        start = time.monotonic()
        d.proc.send_signal(signal.SIGTERM)
        try:
            status = d.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            status = None
        took = time.monotonic() - start
        measure(f"{case.name}: stopped {took:.2f} s after SIGTERM during the search")
        check(f"{case.name}: SIGTERM ends the search within a second", took < 1.0,
              f"took {took:.2f} s")
        check(f"{case.name}: exit status 0", status == 0, str(status))
        with open(case.path("ini")) as f:
            ini = f.read()
        check(f"{case.name}: the cut search stores no mode", "HORA Mode=Search" in ini, ini)
        check(f"{case.name}: no receiver is reported as not found",
              "GPS Receiver not found" not in d.text(), d.text()[-800:])
    finally:
        os.close(master)
        os.close(slave)


def fifo_settings(case):
    fifo = case.path("fifo")
    os.mkfifo(fifo)
    start = time.monotonic()
    try:
        r = subprocess.run([case.horaluxd, "--config", fifo, "--port", "none"],
                           capture_output=True, text=True, timeout=5)
    except subprocess.TimeoutExpired:
        check(f"{case.name}: a FIFO settings file is refused without blocking", False,
              "still blocked after 5 s")
        return
    took = time.monotonic() - start
    check(f"{case.name}: a FIFO settings file exits 1", r.returncode == 1, r.stderr)
    check(f"{case.name}: it says why", "not a regular file" in r.stderr, r.stderr)
    check(f"{case.name}: at once", took < 2.0, f"took {took:.2f} s")
    check(f"{case.name}: the FIFO is left alone", os.path.exists(fifo) and
          not os.path.isfile(fifo))


def main():
    horaluxd, sim = sys.argv[1], sys.argv[2]
    for program in (horaluxd, sim):
        if not os.access(program, os.X_OK):
            print(f"FAIL: {program} is not there")
            return 1
    work = tempfile.mkdtemp(prefix="horalux-reliability-")
    cases = [
        ("late-pty", lambda c: late_receiver(c, tcp=False)),
        ("late-tcp", lambda c: late_receiver(c, tcp=True)),
        ("return-pty", lambda c: link_return(c, tcp=False)),
        ("return-tcp", lambda c: link_return(c, tcp=True)),
        ("stop-search", stop_during_search),
        ("fifo", fifo_settings),
    ]
    threads = []
    runs = []

    def run(case, fn):
        try:
            fn(case)
        except Exception as e:  # a broken case fails, it never hangs the rest
            check(f"{case.name}: ran", False, repr(e))
        finally:
            case.close()

    try:
        for name, fn in cases:
            case = Case(horaluxd, sim, work, name)
            runs.append(case)
            t = threading.Thread(target=run, args=(case, fn))
            t.start()
            threads.append(t)
        for t in threads:
            t.join(timeout=150)
            if t.is_alive():
                check("a case ended in time", False)
    finally:
        for case in runs:
            case.close()
        for m in measurements:
            print("measured: " + m)
        if failures():
            for name in os.listdir(work):
                if name.endswith(".out"):
                    print(f"--- {name} (last lines)")
                    with open(os.path.join(work, name)) as f:
                        print("\n".join(f.read().splitlines()[-8:]))
        if os.environ.get("KEEP"): print("kept " + work)
        else: shutil.rmtree(work, ignore_errors=True)
    print(f"{failures()} failed")
    return 1 if failures() else 0


if __name__ == "__main__":
    sys.exit(main())
