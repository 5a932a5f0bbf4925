#!/usr/bin/env python3
"""horaluxd with time interval counters from horalux-sim, end to end.

horalux-sim runs a networked SCPI counter on a loopback TCP port and a serial
counter on a pseudo-terminal, both measuring the 1PPS of the simulated M12+
that horaluxd runs in-process (the same seed, the same clock: each counter
sees the sawtooth the receiver reports). A third port points at a loopback
listener that answers with garbage, a fourth at a port where nothing
listens. The daemon must: lock the sawtooth sign on both counters, show
their corrected readings on its status line, put a schema-valid "tic" array
in its --json records whose corrected series scatter at least three times
less than the raw ones, say once about each bad counter, and stop cleanly.

Usage: horaluxd_tic_test.py HORALUXD HORALUX_SIM SOURCE_DIR
"""
import json
import math
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from daemon_test_support import check, failures, free_port

try:
    import jsonschema
except ImportError:
    print("FAIL: the JSON Schema validator is missing (install python3-jsonschema)")
    sys.exit(1)


def start_sim(sim, work, name, args):
    out = open(os.path.join(work, name + ".out"), "w")
    return subprocess.Popen([sim] + args, stdout=out, stderr=subprocess.STDOUT), out


def wait_for_file_text(path, text, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path) and text in Path(path).read_text():
            return True
        time.sleep(0.1)
    return False


def garbage_counter(listener, stop):
    """Accepts one client and answers everything with bytes that name no
    counter and hold no reading."""
    listener.settimeout(0.2)
    client = None
    while not stop.is_set() and client is None:
        try:
            client, _ = listener.accept()
        except socket.timeout:
            pass
    if client is None:
        return
    client.settimeout(0.2)
    while not stop.is_set():
        try:
            if not client.recv(256):
                break
            client.sendall(b"\x00\xff garbage > -1.0E-07\r\n")
        except socket.timeout:
            continue
        except OSError:
            break
    client.close()


def rms_about_mean(values):
    mean = sum(values) / len(values)
    return math.sqrt(sum((v - mean) ** 2 for v in values) / len(values))


def main():
    daemon, sim, source_dir = sys.argv[1:4]
    schema = json.loads((Path(source_dir) / "schema" / "second.schema.json").read_text())
    validator = jsonschema.validators.validator_for(schema)(schema)
    with tempfile.TemporaryDirectory() as work:
        scpi_port = free_port(socket.SOCK_STREAM)
        dead_port = free_port(socket.SOCK_STREAM)
        pty_link = os.path.join(work, "counter-tty")
        scpi, scpi_out = start_sim(sim, work, "scpi", ["--counter", "53220A", "--tcp",
                                                       str(scpi_port), "--seed", "1"])
        serial, serial_out = start_sim(sim, work, "serial",
                                       ["--counter", "serial", "--pty", pty_link, "--seed", "1",
                                        "--stop-on-gps", "--offset", "250.5"])
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        stop = threading.Event()
        garbage = threading.Thread(target=garbage_counter, args=(listener, stop), daemon=True)
        garbage.start()
        proc = None
        try:
            check("horalux-sim counters are up",
                  wait_for_file_text(os.path.join(work, "scpi.out"), "listening:", 10) and
                  wait_for_file_text(os.path.join(work, "serial.out"), "link:", 10))
            config = Path(work) / "horaluxd.ini"
            config.write_text(
                "[TIC0 Interface]\nPort=TCP/IP\n"
                f"TIC TCP/IP Address=127.0.0.1:{scpi_port}\n"
                f"[TIC1 Interface]\nPort={pty_link}\n"
                "[TIC2 Interface]\nPort=TCP/IP\n"
                f"TIC TCP/IP Address=127.0.0.1:{listener.getsockname()[1]}\n"
                "[TIC3 Interface]\nPort=TCP/IP\n"
                f"TIC TCP/IP Address=127.0.0.1:{dead_port}\n")
            err_path = os.path.join(work, "daemon.err")
            with open(err_path, "w") as err:
                proc = subprocess.Popen(
                    [daemon, "--config", str(config), "--port", "SIM", "--json", "--status",
                     "--ntp-server", "off", "--clock-setter", "dry-run"],
                    stdout=subprocess.PIPE, stderr=err, env=dict(os.environ, LC_ALL="C"))
                records = []
                # Until 40 locked seconds and a minute's stability record
                # with tau up to 8 s on both ports (the second minute's at
                # the latest).
                deadline = time.monotonic() + 140
                locked_seen = 0
                stability = []

                def long_enough(record):
                    ports = {s["port"]: s for s in record["ticStability"]}
                    return all(len(ports.get(p, {}).get("points", [])) >= 4 for p in (1, 2))

                while time.monotonic() < deadline and (
                        locked_seen < 40 or not stability or not long_enough(stability[-1])):
                    line = proc.stdout.readline()
                    if not line:
                        break
                    try:
                        record = json.loads(line)
                    except json.JSONDecodeError:
                        continue
                    records.append(record)
                    if "ticStability" in record:
                        stability.append(record)
                    tic = {t["port"]: t for t in record.get("tic", [])}
                    if all(p in tic and tic[p]["sawtoothLocked"] for p in (1, 2)):
                        locked_seen += 1
                proc.terminate()
                status = proc.wait(timeout=15)
            err_text = Path(err_path).read_text()
            check("horaluxd stops cleanly", status == 0, f"exit status {status}")
            check("both counters lock their sawtooth sign within 90 s", locked_seen >= 40,
                  f"{locked_seen} locked records of {len(records)}")
            check("records of second 0 carry the counters' stability, others not",
                  bool(stability) and all(r["time"][17:19] == "00" for r in stability),
                  f"{len(stability)} stability records")
            for r in stability[-1:]:
                ports = {s["port"]: s for s in r["ticStability"]}
                print("stability:", json.dumps(r["ticStability"])[:600])
                for port in (1, 2):
                    points = ports.get(port, {}).get("points", [])
                    adev = [p["adev"] for p in points]
                    check(f"port {port}: stability at tau 1, 2, 4, 8 s, Allan deviation falling",
                          len(points) >= 4 and [p["tau"] for p in points[:4]] == [1, 2, 4, 8] and
                          all(a > 0 for a in adev) and
                          all(adev[i] < adev[i - 1] for i in range(1, 4)),
                          json.dumps(points[:4]))
            invalid = [r for r in records if not validator.is_valid(r)]
            check("every --json record with its tic array meets the schema", not invalid,
                  json.dumps(invalid[:1])[:400])
            status_lines = [l for l in err_text.splitlines() if "| TIC1 " in l]
            check("the status line shows both counters' corrected readings, locked",
                  any(" TIC1 12.3" in l and " TIC2 -250.5" in l and l.count("locked") >= 2
                      for l in status_lines), (status_lines or ["(none)"])[-1][-300:])
            for port in (1, 2):
                series = [t for r in records for t in r.get("tic", [])
                          if t["port"] == port and t["sawtoothLocked"]]
                series = series[len(series) // 4:]  # after the lock has settled
                if len(series) < 20:
                    check(f"port {port}: enough locked readings", False, str(len(series)))
                    continue
                raw = [t["rawUs"] - 1e6 if t["rawUs"] > 5e5 else t["rawUs"] for t in series]
                corrected = [t["correctedUs"] for t in series]
                raw_rms, corrected_rms = rms_about_mean(raw), rms_about_mean(corrected)
                print(f"port {port}: raw {raw_rms * 1000:.3f} ns rms, corrected "
                      f"{corrected_rms * 1000:.3f} ns rms over {len(series)} s")
                check(f"port {port}: the corrected series scatters at least 3x less than the raw",
                      raw_rms >= 3 * corrected_rms)
            check("the counter that sends garbage is reported once",
                  err_text.count("no counter identified") == 1, err_text[-500:])
            check("the counter that is not there is reported once",
                  err_text.count("cannot connect") == 1, err_text[-500:])
            scpi_text = Path(work, "scpi.out").read_text()
            check("the networked counter was set up and polled",
                  "command: CONF:TINT (@1),(@2)" in scpi_text and "command: Read?" in scpi_text)
        finally:
            stop.set()
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
            for p in (scpi, serial):
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
            scpi_out.close()
            serial_out.close()
            listener.close()
    print("failures:", failures())
    return 1 if failures() else 0


if __name__ == "__main__":
    sys.exit(main())
