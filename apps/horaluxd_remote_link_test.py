#!/usr/bin/env python3
"""horaluxd's remote control link end to end, with socat as the client.

The daemon runs a simulated receiver with --telnet-port. A socat session
sends every command of the link and its edge cases (checksums, case, a
path that leaves the log folder, a TIC log set made in the folder), a
second client is refused while the first holds the link, 10 MB without a
line end leave the daemon's VmRSS flat, and a socat client stopped with
SIGSTOP after asking for a megabyte of replies is dropped without shifting
the engine's once-a-second records (their arrival phase, read here from
--json, is compared with a run of the same length before the stop).

Usage: horaluxd_remote_link_test.py HORALUXD
"""
import json
import os
import random
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from daemon_test_support import check, failures


def free_tcp_port():
    """A loopback TCP port in the link's range 1024..32768 that is free now."""
    for _ in range(50):
        port = random.randint(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise SystemExit("no free port")


def daemon_env():
    """The daemon's environment. AddressSanitizer keeps freed memory in a
    quarantine, which would count in VmRSS as if the daemon held it: it is
    switched off, so the memory check sees the program's own memory."""
    env = dict(os.environ, LC_ALL="C")
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + \
        "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
    return env


def vm_rss_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return -1


def socat_session(port, lines, seconds=5):
    """Sends lines through socat and returns everything the link sent back."""
    text = "".join(line + "\r\n" for line in lines)
    done = subprocess.run(["socat", "-t", "1", "-", f"TCP:127.0.0.1:{port}"],
                          input=text.encode(), capture_output=True, timeout=seconds + 10)
    return done.stdout.decode(errors="replace")


def main():
    horaluxd = sys.argv[1]
    # In a sanitizer build every step runs several times slower: the 1 ms
    # bound on the 1PPS handling is a figure of the normal build, so there it
    # is reported, not judged.
    sanitized = "--sanitized" in sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="horalux-link-") as work:
        logs = Path(work) / "logs"
        logs.mkdir()
        config = Path(work) / "horaluxd.ini"
        config.write_text("[HoraView]\nTIC Log File Prefix=STA\n"
                          f"TIC Log File Directory={logs}/\n"
                          f"GPS Log File Directory={logs}/\n")
        port = free_tcp_port()
        err_path = Path(work) / "daemon.err"
        with open(err_path, "w") as err:
            proc = subprocess.Popen(
                [horaluxd, "--config", str(config), "--port", "SIM", "--json",
                 "--ntp-server", "off", "--clock-setter", "dry-run", "--control-socket", "none",
                 "--telnet-port", str(port)],
                stdout=subprocess.PIPE, stderr=err, env=daemon_env())
        arrivals = []  # wall-clock arrival of each --json record

        def read_records():
            for line in proc.stdout:
                try:
                    json.loads(line)
                except json.JSONDecodeError:
                    continue
                arrivals.append(time.time())

        reader = threading.Thread(target=read_records, daemon=True)
        reader.start()
        try:
            up = False
            for _ in range(300):
                if "remote control link on" in err_path.read_text():
                    up = True
                    break
                time.sleep(0.1)
            check("the link listens", up, err_path.read_text()[-2000:])

            # Every command, as one socat session.
            def cs(body):
                x = 0
                for c in body[1:].encode():
                    x ^= c
                return f"{body}*{x:02X}"
            replies = socat_session(port, [
                "$PQVXL,VERSION", "$pqvxl,version", "$PQVXL,VERSION,X", cs("$PQVXL,VERSION"),
                "$PQVXL,VERSION*00", "$PQVXL,REFLOC", "$PQVXL,REFLOC,47 30 N,8 15 E,400",
                "$PQVXL,REFLOC,47,8", "$PQVXL,LOG,NEW,NMEA", "$PQVXL,LOG,NEW,NMEA,A.TXT,KEEP",
                "$PQVXL,LOG,NEW,NMEA,../../etc/passwd", "$PQVXL,LOG,STATUS", "$PQVXL,LOG,CLOSE",
                "$PQVXL,LOG,NEW,NMEA,day.txt", "$PQVXL,LOG,STATUS", "$PQVXL,LOG,CLOSE",
                "$PQVXL,TICLOG,NEW,,TI7", "$PQVXL,TICLOG,NEW,,ALINT1",
                "$PQVXL,TICLOG,NEW,../Evil100A", "$PQVXL,TICLOG,NEW,Site100A,ALINT20000",
                "$PQVXL,TICLOG,STATUS", "$PQVXL,TICLOG,NEW,Site100A",
                "$PQVXL,TICLOG,OPEN,Site100A", "$PQVXL,TICLOG,CLOSE",
                "$PQVXL,TICDATA,TIME,ALWAYS", "$PQVXL,TICDATA,TIME,ONCE",
                "$PQVXL,TICDATA,AVERAGE,OFF", "$PQVXL,TICDATA,TIME,MAYBE", "$GPGGA,1,2",
                "$PQVXL,FOO", "EXIT"])
            d = f"{logs}/"
            expected = [
                "$PQVXL,CONNECTED", "$PQVXL,VERSION,", "$PQVXL,VERSION,",
                "$PQVXL,VERSION,X,BADOPTION", "$PQVXL,VERSION,",
                "$PQVXL,REFLOC,", "$PQVXL,REFLOC,47.5000000,  8.2500000,", "$PQVXL,REFLOC,ERROR",
                "$PQVXL,LOG,NEW,NMEA,,NOFILENAME", "$PQVXL,LOG,NEW,NMEA,A.TXT,BADOPTION",
                "$PQVXL,LOG,NEW,NMEA,../../etc/passwd,FAILED", "$PQVXL,LOG,STATUS,CLOSED",
                "$PQVXL,LOG,CLOSE,FAILED", "$PQVXL,LOG,NEW,NMEA,day.txt,CREATED",
                "$PQVXL,LOG,STATUS,OPENED,NMEA,day.txt", "$PQVXL,LOG,CLOSE,CLOSED",
                f"$PQVXL,TICLOG,NEW,{d}STA", f"$PQVXL,TICLOG,NEW,{d}STA",
                "$PQVXL,TICLOG,NEW,../Evil100A,BADFILENAME",
                f"$PQVXL,TICLOG,NEW,{d}Site100A,ALINT20000,CREATED",
                f"$PQVXL,TICLOG,STATUS,{d}Site100A,OPENED",
                f"$PQVXL,TICLOG,NEW,{d}Site100A,",
                f"$PQVXL,TICLOG,OPEN,{d}Site100A,OPENED",
                f"$PQVXL,TICLOG,CLOSE,{d}Site100A,CLOSED",
                "$PQVXL,TICDATA,TIME,", "$PQVXL,TICDATA,TIME,",
                "$PQVXL,TICDATA,TIME,MAYBE,UNKNOWN", "$GPGGA,UNKNOWN", "$PQVXL,FOO,UNKNOWN"]
            got = replies.split("\r\n")
            check("every command gets its reply, in order",
                  len(got) == len(expected) + 1 and
                  all(g.startswith(e) for g, e in zip(got, expected)) and
                  got[16].endswith(",TI7,BADOPTION") and got[17].endswith(",ALINT1,BADOPTION"),
                  "\n".join(f"{e!r:60} {g!r}" for e, g in zip(expected + [""] * 3, got)))
            check("EXIT ends with DISCONNECTED and no line end", replies.endswith("DISCONNECTED"),
                  repr(replies[-40:]))
            check("the GPS log and the TIC log set are made inside the log folder only",
                  (logs / "Site100C.txt").exists() and (logs / "day.txt").exists() and
                  not (Path(work) / "Evil100C.txt").exists(),
                  " ".join(sorted(p.name for p in logs.iterdir())))

            # One client at a time.
            first = socket.create_connection(("127.0.0.1", port), timeout=5)
            check("the first client is connected",
                  first.recv(100) == b"$PQVXL,CONNECTED\r\n")
            second = socat_session(port, ["$PQVXL,VERSION"])
            check("a second client is refused", second == "$PQVXL,REJECT,INUSE\r\n", repr(second))
            first.sendall(b"$PQVXL,VERSION\n")
            check("the first client stays", first.recv(100).startswith(b"$PQVXL,VERSION,"))

            # 10 MB without a line end.
            rss_before = vm_rss_kb(proc.pid)
            chunk = b"A" * (1 << 20)
            for _ in range(10):
                first.sendall(chunk)
            first.sendall(b"\r\n$PQVXL,VERSION\r\n")
            first.settimeout(10)
            answer = b""
            while not answer.endswith(b"\r\n") or answer.count(b"\r\n") < 2:
                part = first.recv(1000)
                if not part:
                    break
                answer += part
            rss_after = vm_rss_kb(proc.pid)
            print(f"VmRSS before 10 MB without a line end: {rss_before} kB, after: {rss_after} kB")
            check("a 10 MB line is dropped with one reply",
                  answer.startswith(b"$PQVXL,ERROR,LINETOOLONG\r\n$PQVXL,VERSION,"), repr(answer))
            check("VmRSS stays flat (less than 1 MB more)", rss_after - rss_before < 1024,
                  f"{rss_before} -> {rss_after} kB")
            first.sendall(b"EXIT\r\n")
            first.close()
            time.sleep(0.5)

            # A client stopped with SIGSTOP while its replies pile up.
            def phases(since, until):
                picked = [t for t in arrivals if since <= t < until]
                return [t - int(t) for t in picked]
            t0 = time.time()
            time.sleep(10)
            baseline = phases(t0, time.time())
            # socat (with a small receive buffer) pushes a flood of requests
            # into the kernel's buffers and is stopped; the replies pile up
            # unread, and the daemon drops it once its queue is full.
            flood = Path(work) / "flood.txt"
            flood.write_bytes(b"$PQVXL,VERSION\r\n" * 1000000)
            with open(flood, "rb") as requests:
                stopped = subprocess.Popen(["socat", "-t", "1000", "-",
                                            f"TCP:127.0.0.1:{port},rcvbuf=8192"],
                                           stdin=requests, stdout=subprocess.DEVNULL)
            time.sleep(0.2)
            stopped.send_signal(signal.SIGSTOP)
            t1 = time.time()
            time.sleep(10)
            during = phases(t1, time.time())
            # The daemon dropped the client that did not read: a new one is served.
            after_stop = socat_session(port, ["$PQVXL,VERSION", "EXIT"])
            stopped.send_signal(signal.SIGCONT)
            stopped.kill()
            stopped.wait(timeout=10)
            if baseline and during:
                shift_ms = (statistics.median(during) - statistics.median(baseline)) * 1000
                spread_ms = (max(during) - min(during)) * 1000
                base_spread_ms = (max(baseline) - min(baseline)) * 1000
                print(f"1PPS records: {len(baseline)} before, {len(during)} while stopped; "
                      f"median arrival phase shift {shift_ms:.3f} ms; spread "
                      f"{base_spread_ms:.3f} ms before, {spread_ms:.3f} ms while stopped")
                check("records keep coming while the client is stopped", len(during) >= 8,
                      f"{len(during)} records")
                if sanitized:
                    print("sanitizer build: the 1 ms bound is not judged here")
                else:
                    check("a stopped client does not delay the 1PPS handling by more than 1 ms",
                          abs(shift_ms) < 1.0, f"shift {shift_ms:.3f} ms")
            else:
                check("records arrive around the stopped client", False,
                      f"{len(baseline)} / {len(during)} records")
            check("the non-reading client was dropped and a new one is served",
                  after_stop.startswith("$PQVXL,CONNECTED\r\n$PQVXL,VERSION,"), repr(after_stop))
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                status = proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                status = -1
        check("horaluxd stops cleanly", status == 0, f"exit status {status}")
    return 1 if failures() else 0


if __name__ == "__main__":
    sys.exit(main())
