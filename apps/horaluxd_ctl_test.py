"""horaluxd's control socket end to end: the daemon with a simulated
receiver on a socket in a temporary folder, driven by horaluxctl and by a
raw connection.

usage: horaluxd_ctl_test.py HORALUXD HORALUXCTL"""
import json
import os
import socket
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_test_support import Daemon, check, failures  # noqa: E402


def ctl(horaluxctl, path, *args):
    r = subprocess.run([horaluxctl, "--socket", path] + list(args),
                       capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout, r.stderr


def raw(path, text):
    """Sends text on one connection; the reply up to its last line."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect(path)
        s.sendall(text.encode())
        reply = b""
        while not (reply.endswith(b"OK\n") or b"ERR " in reply):
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
        return reply.decode()


def as_user(uid, gid, groups, horaluxctl, path, *args):
    """horaluxctl run as another user (setpriv; needs root)."""
    r = subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={gid}",
                        "--groups=" + ",".join(str(g) for g in groups) if groups
                        else "--clear-groups", horaluxctl, "--socket", path] + list(args),
                       capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout, r.stderr


def check_other_user(horaluxctl, work, path):
    """Users other than the daemon's: refused by the socket's modes, and,
    with the modes opened to everyone, by the daemon's peer check; a member
    of the socket's group is let in."""
    if os.geteuid() != 0:
        print("other-user checks need root to run horaluxctl as another user")
        return
    nobody = 65534
    rc, out, err = as_user(nobody, nobody, [], horaluxctl, path, "status")
    check("another user cannot reach the socket (modes)", rc == 2 and "cannot reach" in err,
          f"{rc} {out} {err}")
    os.chmod(work, 0o755)
    os.chmod(path, 0o666)
    try:
        rc, out, err = as_user(nobody, nobody, [], horaluxctl, path, "status")
        check("with open modes another user is refused by the peer check",
              rc == 1 and "permission denied" in err, f"{rc} {out} {err}")
        group = os.stat(path).st_gid
        os.chmod(path, 0o660)
        rc, out, err = as_user(nobody, group, [], horaluxctl, path, "status")
        check("a member of the socket's group reads the status", rc == 0 and "| time " in out,
              f"{rc} {out} {err}")
        rc, out, err = as_user(nobody, group, [], horaluxctl, path, "reinit")
        check("a member of the group-writable socket's group may change the receiver",
              rc == 0, f"{rc} {out} {err}")
    finally:
        os.chmod(path, 0o660)
        os.chmod(work, 0o700)


def main():
    horaluxd, horaluxctl = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "control")
        d = Daemon(horaluxd, work, "ctl",
                   ["--port", "SIM", "--mode", "Motorola Binary", "--ntp-server", "off",
                    "--clock-setter", "dry-run", "--control-socket", path])
        try:
            up = d.wait_for(lambda line: "runs until stopped" in line, 60)
            check("daemon starts with the simulated receiver", up, d.text()[-2000:])
            check("socket is announced", any("control socket " + path in l for l in d.lines()))
            mode = stat.S_IMODE(os.stat(path).st_mode) if os.path.exists(path) else None
            check("socket is owner and group only (0660)", mode == 0o660, oct(mode or 0))
            d.wait_for(lambda line: "| time " in line, 20)

            rc, out, err = ctl(horaluxctl, path, "status")
            check("status answers OK", rc == 0, err)
            check("status shows the time and the reference",
                  "| time " in out and "reference " in out, out)

            rc, out, err = ctl(horaluxctl, path, "status", "--json")
            record = None
            try:
                record = json.loads(out)
            except ValueError as e:
                err += str(e)
            check("status --json is one SECOND record", rc == 0 and record is not None
                  and record.get("class") == "SECOND", out + err)

            rc, out, err = ctl(horaluxctl, path, "reference", "set", "-33.8568", "151.2153",
                               "58.5")
            check("reference set answers OK", rc == 0, err)
            rc, out, err = ctl(horaluxctl, path, "status")
            check("the new reference shows in status",
                  "reference -33.8568000 151.2153000 58.50 m" in out, out)

            # Bad numbers through the daemon itself, not only the client.
            cases = [("reference set 0 0 1e9\n", "ERR height"),
                     ("reference set nan 0 0\n", "ERR latitude"),
                     ("reference set 0 181 0\n", "ERR longitude"),
                     ("reference set 1 2\n", "ERR usage: reference"),
                     ("firmware x.hex\n", "ERR usage: firmware"),
                     ("firmware 99999999 x.hex\n", "ERR firmware: the image must hold"),
                     ("bogus\n", "ERR unknown command")]
            for line, expected in cases:
                reply = raw(path, line)
                check(f"daemon refuses {line.strip()!r}", reply.startswith(expected), reply)
            rc, out, err = ctl(horaluxctl, path, "status")
            check("a refused reference changes nothing",
                  "reference -33.8568000 151.2153000 58.50 m" in out, out)
            rc, out, err = ctl(horaluxctl, path, "reference", "set", "0", "0", "x")
            check("horaluxctl refuses a bad number with exit 2", rc == 2 and "height" in err,
                  f"{rc} {err}")

            # A line without an end, far past the bound, is refused on its
            # own connection; the daemon answers the next one as before.
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(10)
                s.connect(path)
                try:
                    s.sendall(b"status " + b"x" * (1 << 20))
                    tail = s.recv(4096)
                except OSError:
                    tail = b""
            check("an endless line gets no command run", b"OK" not in tail, tail[:200])
            rc, out, err = ctl(horaluxctl, path, "status")
            check("the daemon answers after an endless line", rc == 0 and "| time " in out, err)

            check_other_user(horaluxctl, work, path)

            rc, out, err = ctl(horaluxctl, path, "reinit")
            check("reinit finds the simulated receiver again", rc == 0 and "M12" in out,
                  f"{rc} {out} {err}")
            rc, out, err = ctl(horaluxctl, os.path.join(work, "absent"), "status")
            check("no daemon at the path: exit 2", rc == 2 and "cannot reach" in err, err)
        finally:
            status = d.stop()
        check("daemon stops cleanly", status == 0, d.text()[-2000:])
        check("socket is removed at the stop", not os.path.exists(path))
    return 1 if failures() else 0


if __name__ == "__main__":
    sys.exit(main())
