#!/usr/bin/env python3
"""horaluxd setting the clock: the dry run and the NTP shared-memory export.

A dry run with the simulated M12+ sets nothing: its log and status line say
"would set", never "set". The shared-memory export refuses a segment that
another user made first, or one open to others, with a message that says
why, and leaves that segment untouched; a segment it makes itself is
private (0600) and carries its samples. The units used here (91, 92) are
used by no other test.

Usage: horaluxd_clock_test.py HORALUXD
"""
import ctypes
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

from daemon_test_support import Daemon, check, failures

IPC_CREAT = 0o1000
IPC_RMID = 0
SHM_RDONLY = 0o10000
SHM_SIZE = 96  # struct shmTime on LP64
UNIT_REFUSED = 91
UNIT_OWN = 92

libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmdt.argtypes = [ctypes.c_void_p]
libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]


def key(unit):
    return 0x4E545030 + unit


def remove(unit):
    shmid = libc.shmget(key(unit), 0, 0)
    if shmid >= 0:
        libc.shmctl(shmid, IPC_RMID, None)


def create(unit, mode):
    shmid = libc.shmget(key(unit), SHM_SIZE, IPC_CREAT | mode)
    if shmid < 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))
    return shmid


def create_as(uid, gid, unit, mode):
    """Creates the segment from a child process running as uid."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)
            create(unit, mode)
            os._exit(0)
        except BaseException:
            os._exit(1)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status) == 0


def contents(unit):
    """The segment's bytes (read only), or None when there is none."""
    shmid = libc.shmget(key(unit), 0, 0)
    if shmid < 0:
        return None
    address = libc.shmat(shmid, None, SHM_RDONLY)
    if address is None or address == ctypes.c_void_p(-1).value:
        return None
    data = ctypes.string_at(address, SHM_SIZE)
    libc.shmdt(address)
    return data


def owner_and_mode(unit):
    """(uid, cuid, mode) of the segment from /proc/sysvipc/shm, or None."""
    with open("/proc/sysvipc/shm") as f:
        header = f.readline().split()
        for line in f:
            row = dict(zip(header, line.split()))
            if int(row["key"]) == key(unit):
                return int(row["uid"]), int(row["cuid"]), int(row["perms"], 8) & 0o777
    return None


def refused(horaluxd, work, name, unit, expected):
    d = Daemon(horaluxd, work, name, ["--port", "none", "--ntp-server", "off",
                                      "--clock-setter", f"shm:{unit}"])
    try:
        code = d.proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        code = None
    d.stop()
    text = d.text()
    check(f"{name}: the daemon refuses the segment and stops with status 1", code == 1, text)
    check(f"{name}: the message says why",
          f"NTP shared memory unit {unit} (key 0x{key(unit):08x}): refused" in text
          and expected in text and "only a segment of this user" in text, text)
    check(f"{name}: the refused segment is untouched", contents(unit) == bytes(SHM_SIZE),
          repr(contents(unit)))


def main():
    horaluxd = sys.argv[1]
    work = tempfile.mkdtemp(prefix="horalux-clock-")
    daemons = []
    try:
        # -------- dry run, "One Time": says what it would set, sets nothing
        with open(os.path.join(work, "dry.ini"), "w") as f:
            f.write("[Time Sync]\nTime Sync Mode=1\n")
        d = Daemon(horaluxd, work, "dry", ["--port", "SIM", "--mode", "Motorola Binary",
                                           "--clock-setter", "dry-run", "--ntp-server", "off"])
        daemons.append(d)
        said = d.wait_for(lambda l: "clock error 0 ms, would set " in l, 60)
        check("the status line says what a dry run would set", said, "\n".join(d.lines()[-5:]))
        check("the log says what a dry run would set",
              any(l.startswith("Dry run: would set the PC clock to ") for l in d.lines()),
              "\n".join(d.lines()[-5:]))
        check("no status line claims a setting",
              not any(", set " in l for l in d.lines()), "\n".join(d.lines()[-5:]))
        check("the dry-run daemon stops cleanly", d.stop() == 0)

        # -------- segments the export must not use
        remove(UNIT_REFUSED)
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for mode, expected in ((0o600, f"made by uid {nobody.pw_uid}"),
                                   (0o666, "mode 0666")):
                remove(UNIT_REFUSED)
                made = create_as(nobody.pw_uid, nobody.pw_gid, UNIT_REFUSED, mode)
                check(f"a {mode:04o} segment is made first by nobody", made)
                if made:
                    refused(horaluxd, work, f"nobody's {mode:04o} segment", UNIT_REFUSED,
                            expected)
        else:
            print("note: not root, so no segment of another user can be made here")
        remove(UNIT_REFUSED)
        create(UNIT_REFUSED, 0o666)
        refused(horaluxd, work, "own world-writable segment", UNIT_REFUSED, "mode 0666")
        remove(UNIT_REFUSED)

        # -------- a segment the export makes itself: private, with samples
        remove(UNIT_OWN)
        e = Daemon(horaluxd, work, "own", ["--port", "SIM", "--mode", "Motorola Binary",
                                           "--clock-setter", f"shm:{UNIT_OWN}",
                                           "--ntp-server", "off"])
        daemons.append(e)
        exported = e.wait_for(lambda l: "clock error 0 ms, exported " in l
                              and "not in sync" not in l, 60)
        check("the status line says the second was exported", exported,
              "\n".join(e.lines()[-5:]))
        check("no status line claims a setting", not any(", set " in l for l in e.lines()),
              "\n".join(e.lines()[-5:]))
        me = os.geteuid()
        check("the segment the daemon made is its own and private (0600)",
              owner_and_mode(UNIT_OWN) == (me, me, 0o600), repr(owner_and_mode(UNIT_OWN)))
        data = contents(UNIT_OWN)
        valid_sample = False
        deadline = time.monotonic() + 5
        while data is not None and time.monotonic() < deadline:
            mode, count = int.from_bytes(data[0:4], "little"), int.from_bytes(data[4:8], "little")
            leap = int.from_bytes(data[32:36], "little", signed=True)
            valid = int.from_bytes(data[48:52], "little")
            if mode == 1 and count > 0 and valid == 1 and leap == 0:
                valid_sample = True
                break
            time.sleep(0.3)
            data = contents(UNIT_OWN)
        check("the segment holds a valid sample with no leap warning", valid_sample, repr(data))
        check("the exporting daemon stops cleanly", e.stop() == 0)
        remove(UNIT_OWN)
    finally:
        for d in daemons:
            d.stop()
        remove(UNIT_REFUSED)
        remove(UNIT_OWN)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures() else 0


if __name__ == "__main__":
    sys.exit(main())
