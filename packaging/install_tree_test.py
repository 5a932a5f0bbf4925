#!/usr/bin/env python3
"""cmake --install of the build into temporary folders, then checks of what
it installed: the file list, the systemd unit (systemd-analyze verify), the
man pages (groff warnings, every option of each program's --help), and the
example settings run by the installed daemon against its simulated receiver.

Usage: install_tree_test.py BUILD_DIR
A missing tool (systemd-analyze, groff, man) fails the test.
"""
import configparser
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1]
failed = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))
    if not ok:
        failed.append(name)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def tool(name):
    path = shutil.which(name)
    check("tool " + name + " present", path is not None, "not on PATH")
    return path


PROGRAMS = {  # program -> (folder, man page)
    "horaluxd": ("sbin", "man8/horaluxd.8"),
    "horaluxctl": ("bin", "man1/horaluxctl.1"),
    "horalux-sim": ("bin", "man1/horalux-sim.1"),
    "horalux-decode": ("bin", "man1/horalux-decode.1"),
    "horalux-tic-stats": ("bin", "man1/horalux-tic-stats.1"),
}
EXPECTED = {f"usr/{d}/{p}" for p, (d, _) in PROGRAMS.items()}
EXPECTED |= {f"usr/share/man/{m}" for _, m in PROGRAMS.values()}
EXPECTED |= {
    "usr/lib/systemd/system/horaluxd.service",
    "usr/lib/sysusers.d/horalux.conf",
    "usr/share/doc/horalux/examples/horalux.ini",
}

with tempfile.TemporaryDirectory(prefix="horalux-install-") as tmp:
    # 1. A package-style install: DESTDIR with prefix /usr, nothing else.
    dest = os.path.join(tmp, "dest")
    r = run(["cmake", "--install", BUILD, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=dest))
    check("install into DESTDIR", r.returncode == 0, r.stderr)
    found = set()
    for root, _, files in os.walk(dest):
        for f in files:
            found.add(os.path.relpath(os.path.join(root, f), dest))
    check("installed files", found == EXPECTED,
          f"missing {sorted(EXPECTED - found)}, unexpected {sorted(found - EXPECTED)}")
    unit_text = open(os.path.join(dest, "usr/lib/systemd/system/horaluxd.service")).read()
    check("unit starts /usr/sbin/horaluxd with /etc/horalux/horalux.ini",
          "\nExecStart=/usr/sbin/horaluxd --config /etc/horalux/horalux.ini\n" in unit_text, unit_text)

    # 2. An install at a real prefix, so that the unit's ExecStart exists and
    #    systemd-analyze can check it and find the man pages it names.
    prefix = os.path.join(tmp, "usr")
    r = run(["cmake", "--install", BUILD, "--prefix", prefix])
    check("install into a prefix", r.returncode == 0, r.stderr)
    daemon = os.path.join(prefix, "sbin", "horaluxd")
    unit = os.path.join(prefix, "lib/systemd/system/horaluxd.service")
    check("unit names the installed daemon", f"\nExecStart={daemon} " in open(unit).read())
    r = run([daemon, "--version"])
    check("installed horaluxd --version", r.returncode == 0 and r.stdout.startswith("horaluxd "),
          r.stdout + r.stderr)

    analyze = tool("systemd-analyze")
    if analyze:
        env = dict(os.environ, MANPATH=os.path.join(prefix, "share/man"))
        r = run([analyze, "verify", "--man=yes", unit], env=env)
        check("systemd-analyze verify", r.returncode == 0 and r.stderr.strip() == "",
              r.stdout + r.stderr)

    # 3. Man pages: no groff warnings, and every long option the program's
    #    --help names is in its page.
    groff, man = tool("groff"), tool("man")
    for program, (folder, page) in PROGRAMS.items():
        path = os.path.join(prefix, "share/man", page)
        if groff:
            r = run([groff, "-man", "-Tutf8", "-ww", "-z", path])
            check(f"{page} renders without warnings", r.returncode == 0 and r.stderr == "", r.stderr)
        if man:
            r = run([man, "-l", path], env=dict(os.environ, MANWIDTH="200", MAN_KEEP_FORMATTING="0"))
            text = re.sub(r".\x08", "", r.stdout)
            usage = run([os.path.join(prefix, folder, program), "--help"])
            options = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*[a-z]", usage.stdout + usage.stderr))
            check(f"{program} --help names options", len(options) >= 1, usage.stdout + usage.stderr)
            missing = sorted(o for o in options if o not in text)
            check(f"{page} documents every option of {program} --help", r.returncode == 0 and not missing,
                  f"missing {missing} {r.stderr}")

    # 4. The example settings as the service's first start: the installed
    #    daemon finds the simulated receiver, only logs the clock setting,
    #    stops cleanly, and every example value survives its check on load.
    settings = os.path.join(tmp, "horalux.ini")
    shutil.copy(os.path.join(prefix, "share/doc/horalux/examples/horalux.ini"), settings)
    example = configparser.ConfigParser(interpolation=None, comment_prefixes=(";",), delimiters=("=",))
    example.optionxform = str
    example.read(settings)
    log = open(os.path.join(tmp, "daemon.log"), "w+")
    proc = subprocess.Popen([daemon, "--config", settings, "--control-socket", "none", "--status"],
                            stdout=log, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + 60
    seen = ""
    while time.monotonic() < deadline and proc.poll() is None:
        log.seek(0)
        seen = log.read()
        if "Dry run: would set the PC clock" in seen:
            break
        time.sleep(0.5)
    check("example settings: receiver found, clock setting only logged",
          "Dry run: would set the PC clock" in seen and "SIMULATED" in seen, seen[-2000:])
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        rc = proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = proc.wait()
    check("daemon stops cleanly", rc == 0, f"exit {rc}")
    after = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    after.optionxform = str
    after.read(settings)
    # The search stores the interface type it found; all else stays.
    example.set("GPS Interface", "HORA Mode", "Motorola Binary")
    changed = [f"[{s}] {k}={v!r} -> {after.get(s, k, fallback=None)!r}"
               for s in example.sections() for k, v in example.items(s)
               if after.get(s, k, fallback=None) != v]
    check("example values kept by the daemon", not changed and example.sections() != [], "; ".join(changed))

print(f"{len(failed)} failed" if failed else "all passed")
sys.exit(1 if failed else 0)
