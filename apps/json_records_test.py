#!/usr/bin/env python3
"""The per-second JSON records of horalux-decode and horaluxd --json against
the one JSON Schema of the repository (schema/second.schema.json).

Usage: json_records_test.py HORALUXD HORALUX_DECODE HORALUX_SIM SOURCE_DIR

- horalux-decode over every capture under SOURCE_DIR/testdata/captures (when
  that folder exists) and over captures recorded here from simulated
  receivers (Motorola binary, NMEA, u-blox) through horalux-sim's TCP port:
  every line is a valid record, the last one the SUMMARY; the simulated
  captures give SECOND records with time, fix and satellites.
- horaluxd --port SIM --json for a few seconds: standard output carries
  only valid SECOND records, one a second (consecutive times), with time,
  fix, satellites, the 1PPS edge and the clock error; the human texts are
  on standard error, and with --echo so are the clock step's $PQVXA records.

Fails (never skips) when the validator (python3-jsonschema) is missing.
"""

import calendar
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

try:
    import jsonschema
except ImportError:
    print("FAIL: the JSON Schema validator is missing (install python3-jsonschema, "
          "see scripts/install-deps)")
    sys.exit(1)

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(name)
        print(f"FAIL: {name}" + (f" - {detail}" if detail else ""))


def load_validator(source_dir):
    schema = json.loads((Path(source_dir) / "schema" / "second.schema.json").read_text())
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    return validator_class(schema)


def validate_lines(validator, name, lines):
    """Parses and validates each line; returns the objects."""
    records = []
    for number, line in enumerate(lines, 1):
        try:
            record = json.loads(line)
        except json.JSONDecodeError as error:
            check(f"{name} line {number} is JSON", False, f"{error}: {line[:120]!r}")
            continue
        errors = sorted(validator.iter_errors(record), key=lambda e: list(e.path))
        check(f"{name} line {number} matches the schema", not errors,
              "; ".join(e.message for e in errors[:3]) + f" in {line[:160]}")
        records.append(record)
    return records


def schema_rejects_what_it_must(validator):
    """The schema is no empty promise: records that break the rules fail."""
    good = {"class": "SECOND", "time": "2020-04-10T04:50:03Z", "mode": 2, "fix": 3,
            "satsUsed": 7, "sats": [{"prn": 5, "el": 40, "az": 120, "cno": 44, "used": True}],
            "pps": True, "clockErrorMs": -0.25}
    check("a good record passes", validator.is_valid(good))
    ublox = dict(good, mode=9, rxClockBiasNs=-469179.0, rxClockDriftNsPerS=-426.0,
                 sats=[{"prn": 65, "gnss": 6, "sv": 1, "cno": 40, "used": True}])
    check("a good u-blox record with satellite identities and receiver clock passes",
          validator.is_valid(ublox))
    bad = [
        ("an unknown satellite count as -1", {"satsUsed": -1}),
        ("a fix dimension of 0", {"fix": 0}),
        ("a time without Z", {"time": "2020-04-10T04:50:03"}),
        ("a time with a bad month", {"time": "2020-13-10T04:50:03Z"}),
        ("a class of its own", {"class": "TPV"}),
        ("a key the schema does not know", {"speed": 3.0}),
        ("a latitude without longitude", {"lat": 52.0, "altHAE": 10.0}),
        ("a satellite without prn", {"sats": [{"cno": 40, "used": False}]}),
        ("pps as a number", {"pps": 1}),
        ("clockErrorMs as text", {"clockErrorMs": "NaN"}),
        ("a DOP of 0", {"hdop": 0}),
        ("a satellite system without its number",
         {"sats": [{"prn": 65, "gnss": 6, "cno": 40, "used": True}]}),
        ("a satellite system u-blox does not number", {"sats": [{"prn": 5, "gnss": 7, "sv": 5,
                                                                 "cno": 40, "used": True}]}),
        ("a clock bias without its drift", {"rxClockBiasNs": 12.5}),
    ]
    for name, change in bad:
        record = dict(good)
        record.update(change)
        check(f"the schema refuses {name}", not validator.is_valid(record), json.dumps(record))
    missing_time = dict(good)
    del missing_time["time"]
    check("the schema refuses a record without time", not validator.is_valid(missing_time))


def free_tcp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def oncore_command(identity, payload):
    body = identity.encode() + bytes(payload)
    checksum = 0
    for b in body:
        checksum ^= b
    return b"@@" + body + bytes([checksum]) + b"\r\n"


def record_sim_capture(sim, receiver, seconds, start_commands, path):
    """Records `seconds` of a simulated receiver's bytes from horalux-sim's TCP
    port into a capture file with a header."""
    port = free_tcp_port()
    proc = subprocess.Popen([sim, "--receiver", receiver, "--tcp", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    data = bytearray()
    try:
        deadline = time.monotonic() + 10
        conn = None
        while conn is None and time.monotonic() < deadline:
            try:
                conn = socket.create_connection(("127.0.0.1", port), timeout=1)
            except OSError:
                time.sleep(0.05)
        if conn is None:
            check(f"horalux-sim {receiver} accepts a TCP client", False)
            return False
        with conn:
            for command in start_commands:
                conn.sendall(command)
            end = time.monotonic() + seconds
            conn.settimeout(0.2)
            while time.monotonic() < end:
                try:
                    chunk = conn.recv(65536)
                except socket.timeout:
                    continue
                if not chunk:
                    break
                data += chunk
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    header = (f"# Device: horalux-sim {receiver}\n"
              f"# Date: {time.strftime('%Y-%m-%d', time.gmtime())}\n").encode()
    Path(path).write_bytes(header + bytes(data))
    check(f"horalux-sim {receiver} sent bytes", len(data) > 0)
    return len(data) > 0


def decode_capture(validator, decode, path, name):
    result = subprocess.run([decode, str(path)], capture_output=True, timeout=120)
    check(f"horalux-decode {name} exits 0", result.returncode == 0,
          result.stderr.decode(errors="replace")[:300])
    lines = result.stdout.decode().splitlines()
    records = validate_lines(validator, f"horalux-decode {name}", lines)
    check(f"horalux-decode {name} ends with the summary",
          bool(records) and records[-1].get("class") == "SUMMARY")
    check(f"horalux-decode {name}: only SECOND records before the summary",
          all(r.get("class") == "SECOND" for r in records[:-1]))
    return [r for r in records if r.get("class") == "SECOND"]


def complete(record):
    return bool("time" in record and "fix" in record and record.get("sats")
                and "clockErrorMs" in record and "pps" in record)


def second_of(record):
    return calendar.timegm(time.strptime(record["time"][:19], "%Y-%m-%dT%H:%M:%S"))


def steady_start(records):
    """Index of the first of two complete records one second apart: the
    receiver is set up and runs. len(records) when there is none yet."""
    for i in range(len(records) - 1):
        a, b = records[i], records[i + 1]
        if complete(a) and complete(b) and second_of(b) - second_of(a) == 1:
            return i
    return len(records)


def run_daemon(daemon, work, wanted, extra, limit=90):
    """Runs horaluxd on a simulated receiver until `wanted` complete records
    in a row came (the receiver search and set-up come first), then stops it
    with SIGTERM. Returns standard output and standard error."""
    config = Path(work) / "horaluxd.ini"
    config.write_text("[Time Sync]\nClock Setter=dry-run\n")
    env = dict(os.environ, XDG_CONFIG_HOME=str(work), LC_ALL="C")
    proc = subprocess.Popen([daemon, "--config", str(config), "--port", "SIM", "--json",
                             "--ntp-server", "off", "--clock-setter", "dry-run"] + extra,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    err_chunks = []
    reader = threading.Thread(target=lambda: err_chunks.extend(iter(
        lambda: proc.stderr.read1(65536), b"")), daemon=True)
    reader.start()
    out_lines = []
    records = []
    deadline = time.monotonic() + limit
    while len(records) - steady_start(records) < wanted and time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.5)
        if not ready:
            if proc.poll() is not None:
                break
            continue
        line = proc.stdout.readline()
        if not line:
            break
        out_lines.append(line.decode(errors="replace"))
        try:
            records.append(json.loads(line))
        except json.JSONDecodeError:
            pass  # the schema check names it
    check(f"horaluxd {' '.join(extra)}: {wanted} records of a running receiver within {limit} s",
          len(records) - steady_start(records) >= wanted, f"{len(out_lines)} lines")
    proc.send_signal(signal.SIGTERM)
    try:
        rest, _ = proc.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        rest, _ = proc.communicate()
    reader.join(timeout=5)
    err = b"".join(err_chunks).decode(errors="replace")
    check(f"horaluxd {' '.join(extra)} stops cleanly", proc.returncode == 0,
          f"status {proc.returncode}: {err[-400:]}")
    return "".join(out_lines) + rest.decode(errors="replace"), err


def check_daemon_records(validator, out, err, label):
    lines = out.splitlines()
    records = validate_lines(validator, label, lines)
    check(f"{label}: every line on standard output is a SECOND record",
          all(r.get("class") == "SECOND" for r in records) and len(records) == len(lines))
    check(f"{label}: the human texts are on standard error", "horaluxd" in err
          and "horaluxd" not in out, err[:200])
    # Once the receiver is set up and runs: one complete record a second.
    first = steady_start(records)
    running = records[first:]
    check(f"{label}: complete records once the receiver runs",
          len(running) >= 3 and all(complete(r) for r in running),
          "\n".join(lines[first:first + 3]))
    stamps = [second_of(r) for r in running]
    steps = [b - a for a, b in zip(stamps, stamps[1:])]
    check(f"{label}: one record per second", bool(steps) and all(s == 1 for s in steps),
          f"{[r['time'] for r in running]}")
    # An edge the busy engine could not take in time leaves that second's
    # step to the time message (pps false); most seconds have their edge.
    with_edge = sum(1 for r in running if r.get("pps") is True)
    check(f"{label}: 1PPS edges drive the seconds", with_edge * 2 > len(running),
          f"{with_edge} of {len(running)}")
    return records


def main():
    daemon, decode, sim, source_dir = sys.argv[1:5]
    validator = load_validator(source_dir)
    schema_rejects_what_it_must(validator)

    with tempfile.TemporaryDirectory() as work:
        # Captures of the repository, every one of them.
        captures = Path(source_dir) / "testdata" / "captures"
        if captures.is_dir():
            logs = sorted(p for p in captures.rglob("*") if p.is_file()
                          and p.suffix in (".log", ".ubx", ".bin", ".nmea"))
            check("the repository's captures are there", bool(logs), str(captures))
            for path in logs:
                decode_capture(validator, decode, path, str(path.relative_to(captures)))

        # Captures recorded from simulated receivers: each gives complete
        # records.
        sims = [
            ("M12+", [oncore_command("Ha", [1])]),
            ("NMEA", []),
            ("u-blox", []),
        ]
        for receiver, commands in sims:
            path = Path(work) / f"sim-{receiver}.log"
            if not record_sim_capture(sim, receiver, 4.5, commands, path):
                continue
            seconds = decode_capture(validator, decode, path, f"sim {receiver}")
            complete = [r for r in seconds if "time" in r and "fix" in r and r.get("sats")]
            check(f"horalux-decode sim {receiver}: records with time, fix and satellites",
                  len(complete) >= 2, f"{len(complete)} of {len(seconds)}")
            check(f"horalux-decode sim {receiver}: no daemon keys in a replay",
                  all("pps" not in r and "clockErrorMs" not in r for r in seconds))
            if receiver == "u-blox":
                sats = [sat for r in seconds for sat in r.get("sats", [])]
                check("horalux-decode sim u-blox: every satellite names its system and number",
                      bool(sats) and all("gnss" in sat and "sv" in sat for sat in sats),
                      json.dumps(sats[:3]))

        # The live records.
        out, err = run_daemon(daemon, work, 4, [])
        check_daemon_records(validator, out, err, "horaluxd --json")

        # With --echo and --status the log output grows, standard output
        # stays records only; the clock step's position records join the
        # echo on standard error.
        out, err = run_daemon(daemon, work, 3, ["--echo", "--status"])
        check_daemon_records(validator, out, err, "horaluxd --json --echo --status")
        check("horaluxd --echo: $PQVXA records on the log output",
              len(re.findall(r"^\$PQVXA,\d{8},\d{4}", err, re.M)) >= 2, err[-600:])
        check("horaluxd --echo: the status line on the log output", "| mode " in err)

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
