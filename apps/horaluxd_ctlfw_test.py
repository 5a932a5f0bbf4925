"""horaluxctl send and firmware end to end: horaluxd on a pseudo-terminal
with horalux-sim's M12+, whose simulated boot loader keeps the image it
takes.

  - send: the bytes shown as sent carry the right checksum and reach the
    receiver (it records the command), and the receiver's reply is shown;
  - a file with a fault, or named as firmware without a serial loader, is
    refused before anything is sent;
  - an upload reaches 100 %, every record acknowledged, the simulator's
    image equals the file's data, and the receiver is set up again;
  - Ctrl-C during an upload cancels it and says the receiver stays in its
    boot loader;
  - on a terminal the upload asks first and draws a progress bar;
  - the u-blox engine procedure never answers OK (it writes nothing).

usage: horaluxd_ctlfw_test.py HORALUXD HORALUXCTL HORALUX_SIM FIXTURE_HEX"""
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_test_support import Daemon, check, failures  # noqa: E402


def ctl(horaluxctl, path, *args, stdin=subprocess.DEVNULL):
    r = subprocess.run([horaluxctl, "--socket", path] + list(args), stdin=stdin,
                       capture_output=True, text=True, errors="replace", timeout=120)
    return r.returncode, r.stdout, r.stderr


def hex_image(text):
    """The data bytes of an Intel HEX text by absolute address (segment and
    linear bases applied), read independently of the program."""
    image, base = {}, 0
    for line in text.splitlines():
        if not line.startswith(":"):
            continue
        b = bytes.fromhex(line[1:])
        count, address, kind = b[0], (b[1] << 8) | b[2], b[3]
        if kind == 0:
            for i in range(count):
                image[base + address + i] = b[4 + i]
        elif kind == 2:
            base = ((b[4] << 8) | b[5]) << 4
        elif kind == 4:
            base = ((b[4] << 8) | b[5]) << 16
    return image


def image_file_bytes(image):
    """What horalux-sim writes: lowest to highest address, gaps 0xFF."""
    first, last = min(image), max(image)
    out = bytearray(b"\xff" * (last - first + 1))
    for address, value in image.items():
        out[address - first] = value
    return bytes(out)


def printable(data):
    """horalux-sim's form of a received command."""
    return "".join(chr(c) if 0x20 <= c <= 0x7E else f"<{c:02X}>" for c in data)


class Sim:
    def __init__(self, sim, work, image_out):
        self.out = os.path.join(work, "sim.out")
        self.link = os.path.join(work, "gps")
        with open(self.out, "w") as out:
            self.proc = subprocess.Popen(
                [sim, "--receiver", "M12+", "--rate", "9600", "--pty", self.link,
                 "--loader-image-out", image_out], stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not os.path.islink(self.link) and time.monotonic() < deadline:
            time.sleep(0.05)

    def lines(self):
        with open(self.out) as f:
            return f.read().splitlines()

    def wait_for(self, text, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(text in line for line in self.lines()):
                return True
            time.sleep(0.1)
        return False

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def check_send(horaluxctl, path, sim):
    # (words, the command as the receiver records it, reply identity or None)
    cases = [("@@Cj", "@@Cj", "40 40 43 6A"),
             ("@@Ha 00", "@@Ha<00>", "40 40 48 61"),
             ("@@Ah ff", "@@Ah<FF>", None)]
    for words, recorded, reply in cases:
        before = len(sim.lines())
        rc, out, err = ctl(horaluxctl, path, "send", words)
        lines = out.splitlines()
        sent = next((l[6:] for l in lines if l.startswith("sent: ")), "")
        preview = next((l[10:] for l in lines if l.startswith("checksum: ")), "")
        wire = bytes.fromhex(sent) if sent else b""
        body = wire[:-3]
        xor = 0
        for c in body[2:]:
            xor ^= c
        check(f"send {words}: answered OK", rc == 0, err)
        check(f"send {words}: the wire bytes carry the checksum the preview shows",
              len(wire) > 5 and wire.endswith(b"\r\n") and wire[-3] == xor
              and preview == f"{xor:02X}", out)
        time.sleep(0.3)
        check(f"send {words}: the receiver took exactly those bytes",
              f"command: {printable(body)}" in sim.lines()[before:]
              and printable(body) == recorded, "\n".join(sim.lines()[before:]))
        if reply:
            check(f"send {words}: the receiver's reply is shown",
                  any(l.startswith("reply: " + reply) for l in lines), out)
        else:
            check(f"send {words}: no reply is said so", "no reply within 3 s" in out, out)
    rc, out, err = ctl(horaluxctl, path, "send", "@@Ah zz")
    check("send with a bad parameter is refused", rc == 1 and "Illegal HEX" in err, err)


def check_refusals(horaluxctl, path, sim, work, fixture_text):
    lines = fixture_text.split("\r\n")
    bad_sum = list(lines)
    bad_sum[39] = bad_sum[39][:-1] + ("0" if bad_sum[39][-1] != "0" else "1")
    odd = list(lines)
    odd[9] = odd[9][:-1]
    cases = [("bad checksum", "demo_3.80.hex", "\r\n".join(bad_sum), "Line 40"),
             ("odd length", "demo_3.80.hex", "\r\n".join(odd), "Line 10"),
             ("no end record", "demo_3.80.hex", "\r\n".join(lines[:-2]) + "\r\n", ""),
             ("a name without serial loader", "SSR-XC16_V1.2.hex", fixture_text,
              "no serial boot-loader"),
             ("a version of 3.85", "ssr-128_3.90.hex", fixture_text, "no serial boot-loader")]
    for name, filename, text, reason in cases:
        before = len(sim.lines())
        f = os.path.join(work, filename)
        with open(f, "w", newline="") as out:
            out.write(text)
        rc, out, err = ctl(horaluxctl, path, "firmware", "--yes", f)
        time.sleep(0.5)
        check(f"{name}: refused before anything is sent",
              rc == 1 and reason in err
              and not any("@@Wc" in l for l in sim.lines()[before:]), f"{rc} {err}")
    f = os.path.join(work, "plain.hex")
    with open(f, "w", newline="") as out:
        out.write(fixture_text)
    rc, out, err = ctl(horaluxctl, path, "firmware", f)
    check("without --yes and no terminal to ask on, nothing is sent",
          rc == 2 and "--yes" in err, err)
    rc, out, err = ctl(horaluxctl, path, "firmware", "--cancel")
    check("cancel with no upload running says so", rc == 1 and "no firmware upload" in err, err)


def engine_image(magic):
    """A u-blox engine image: magic, start word at 12, end word at 20."""
    image = bytearray(128)
    image[0:4] = magic
    image[12:16] = (0x00800000).to_bytes(4, "little")
    image[20:24] = (0x00800000 + 64).to_bytes(4, "little")
    return bytes(image)


def check_engine(horaluxctl, path, sim, work):
    """The engine procedure never answers OK: the simulated M12+ has no
    u-blox engine, so it fails at the identification, and the receiver is
    set up again afterwards."""
    f = os.path.join(work, "engine.bin")
    with open(f, "wb") as out:
        out.write(engine_image(b"ABCD"))
    before = len(sim.lines())
    rc, out, err = ctl(horaluxctl, path, "firmware", "--engine", "--yes", f)
    check("an engine image with an unknown magic is refused before sending",
          rc == 1 and "magic word invalid" in err
          and not any("@@Wb" in l for l in sim.lines()[before:]), f"{rc} {err}")
    with open(f, "wb") as out:
        out.write(engine_image(b"UBX8"))
    rc, out, err = ctl(horaluxctl, path, "firmware", "--engine", "--yes", f)
    check("the engine procedure without an engine fails and writes nothing",
          rc == 1 and "GPS module information poll failed." in out
          and "nothing was written" in err, f"{rc}\n{out}\n{err}")
    check("the receiver is set up again after the engine procedure",
          "receiver set up again: Motorola M12+" in out, out)


def run_on_terminal(horaluxctl, path, f, answer, seconds=60):
    """horaluxctl firmware FILE on a pseudo-terminal, answering its
    question with answer; its exit status and everything it wrote."""
    master, slave = pty.openpty()
    p = subprocess.Popen([horaluxctl, "--socket", path, "firmware", f],
                         stdin=slave, stdout=slave, stderr=slave, close_fds=True)
    os.close(slave)
    seen, answered = b"", False
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        if not answered and b"Continue? [y/N]" in seen:
            os.write(master, answer + b"\n")
            answered = True
        if p.poll() is not None and not ready:
            break
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    os.close(master)
    return p.returncode, seen.decode(errors="replace")


def main():
    horaluxd, horaluxctl, horalux_sim, fixture = sys.argv[1:5]
    with open(fixture, newline="") as f:
        fixture_text = f.read()
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "control")
        image_out = os.path.join(work, "image.bin")
        sim = Sim(horalux_sim, work, image_out)
        d = Daemon(horaluxd, work, "ctlfw",
                   ["--port", sim.link, "--mode", "Motorola Binary", "--rate", "9600",
                    "--pps-line", "none", "--ntp-server", "off", "--clock-setter", "dry-run",
                    "--control-socket", path])
        try:
            up = d.wait_for(lambda line: "runs until stopped" in line, 60)
            check("daemon sets up the receiver on the pseudo-terminal", up, d.text()[-2000:])
            check_send(horaluxctl, path, sim)
            check_refusals(horaluxctl, path, sim, work, fixture_text)
            check_engine(horaluxctl, path, sim, work)

            f = os.path.join(work, os.path.basename(fixture))
            shutil.copyfile(fixture, f)
            rc, out, err = ctl(horaluxctl, path, "firmware", "--yes", f)
            records = sum(1 for l in fixture_text.splitlines() if l.startswith(":"))
            check("upload completes", rc == 0 and "firmware upload completed" in out,
                  f"{rc}\n{out}\n{err}")
            check("progress reaches 100 %", "progress 100%" in out, out)
            check("every record sent once, none refused or resent",
                  f"Record Count              = {records}" in out
                  and "NAK Errors                = 0" in out
                  and "Send Record Retry Count   = 0" in out, out)
            check("the receiver is set up again after the upload",
                  "receiver set up again: Motorola M12+" in out, out)
            taken = sim.wait_for("loader: image taken", 5)
            check("the simulator acknowledged every record",
                  taken and any(f"{records - 1} records acknowledged, 0 refused" in l
                                for l in sim.lines()), "\n".join(sim.lines()[-5:]))
            held = open(image_out, "rb").read() if os.path.exists(image_out) else b""
            check("the simulator's image equals the file's data",
                  held == image_file_bytes(hex_image(fixture_text)), f"{len(held)} bytes")
            rc, out, err = ctl(horaluxctl, path, "status")
            check("status works after the upload", rc == 0 and "M12+" in out, out + err)

            # On a terminal: the question, then a progress bar drawn in place.
            before = len(sim.lines())
            rc, text = run_on_terminal(horaluxctl, path, f, b"n")
            check("answering no on the terminal sends nothing",
                  rc == 1 and "WARNING: You are about to load new firmware" in text
                  and not any("@@Wc" in l for l in sim.lines()[before:]), f"{rc}\n{text}")
            rc, text = run_on_terminal(horaluxctl, path, f, b"y")
            check("answering yes on the terminal uploads with a progress bar",
                  rc == 0 and "\r[" + "#" * 40 + "] 100%" in text
                  and "firmware upload completed" in text, f"{rc}\n{text[-1500:]}")

            # Ctrl-C part-way.
            os.remove(image_out)
            starts = sum(1 for l in sim.lines() if l == "loader: started")
            p = subprocess.Popen([horaluxctl, "--socket", path, "firmware", "--yes", f],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 errors="replace")
            seen = []
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                line = p.stdout.readline()
                if not line:
                    break
                seen.append(line)
                if line.startswith("progress 20%") or line.startswith("progress 30%"):
                    p.send_signal(signal.SIGINT)
                    break
            try:
                rest, err = p.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                rest, err = p.communicate()
            out = "".join(seen) + rest
            check("Ctrl-C cancels the upload part-way",
                  p.returncode == 1 and "progress 100%" not in out, f"{p.returncode}\n{out}")
            check("the cancel says the receiver stays in its boot loader",
                  "stays in its boot loader" in err, err)
            time.sleep(1)
            check("the simulator is in its loader and took no whole image",
                  sum(1 for l in sim.lines() if l == "loader: started") == starts + 1
                  and not os.path.exists(image_out), "\n".join(sim.lines()[-5:]))
        finally:
            status = d.stop()
            sim.stop()
        check("daemon stops cleanly", status == 0, d.text()[-2000:])
    return 1 if failures() else 0


if __name__ == "__main__":
    sys.exit(main())
