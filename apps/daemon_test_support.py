"""What the end-to-end tests of horaluxd share: named checks that count
their failures, a free loopback port, and a daemon run with its output in a
file of the test's work folder."""
import os
import signal
import socket
import subprocess
import threading
import time

_lock = threading.Lock()
_failures = 0


def check(name, ok, detail=""):
    """Prints "ok: NAME" or "FAIL: NAME" with the detail; safe from threads."""
    global _failures
    with _lock:
        if ok:
            print(f"ok: {name}")
        else:
            _failures += 1
            print(f"FAIL: {name}" + (f"\n  {detail}" if detail else ""))


def failures():
    with _lock:
        return _failures


def free_port(kind=socket.SOCK_DGRAM):
    """An unprivileged loopback port that is free now (UDP by default)."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Daemon:
    """horaluxd with its own settings file WORK/NAME.ini, a status line each
    second, and standard output and error in WORK/NAME.out."""

    def __init__(self, horaluxd, work, name, args):
        self.out = os.path.join(work, name + ".out")
        with open(self.out, "w") as out:
            self.proc = subprocess.Popen(
                [horaluxd, "--config", os.path.join(work, name + ".ini"), "--status"] + args,
                stdout=out, stderr=subprocess.STDOUT)

    def text(self):
        with open(self.out) as f:
            return f.read()

    def lines(self):
        return self.text().splitlines()

    def wait_for(self, predicate, seconds):
        """True once a line satisfies predicate; False after seconds or
        when the daemon ended."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(predicate(line) for line in self.lines()):
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.2)
        return False

    def stop(self):
        """SIGTERM, then the exit status (-1 when it had to be killed)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return -1
