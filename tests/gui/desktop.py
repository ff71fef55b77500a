"""A private desktop for driving a Qt program from outside: Xvfb with an X cookie of its own, a private
D-Bus session bus and the AT-SPI bus on it. Every process started here is stopped by its PID."""
import os
import secrets
import select
import signal
import subprocess
import tempfile
import time


def write_wild_cookie(path, cookie):
    """An X authority file whose one entry holds cookie for every display of this host (FamilyWild), so
    the server has it from its start, whatever display number it takes."""
    name = b"MIT-MAGIC-COOKIE-1"

    def counted(data):
        return len(data).to_bytes(2, "big") + data

    with open(path, "wb") as f:
        f.write((0xFFFF).to_bytes(2, "big") + counted(b"") + counted(b"") + counted(name) + counted(cookie))


class Desktop:
    """accessibility=False gives the X server alone, as a desktop without assistive technology has it."""

    def __init__(self, accessibility=True):
        self.accessibility = accessibility
        self.folder = tempfile.mkdtemp(prefix="kestrano-desktop.")
        self.processes = []
        self.env = {}

    def start(self):
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        auth = os.path.join(self.folder, "Xauthority")
        write_wild_cookie(auth, secrets.token_bytes(16))
        xvfb, display = self._start_x_server(auth)
        self.env = {"DISPLAY": display, "XAUTHORITY": auth, "XDG_RUNTIME_DIR": runtime}
        if not self.accessibility:
            return self
        bus = "unix:path=" + os.path.join(self.folder, "bus")
        self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus
        for _ in range(100):
            if os.path.exists(os.path.join(self.folder, "bus")):
                break
            time.sleep(0.02)
        launcher = self._spawn(["/usr/libexec/at-spi-bus-launcher", "--a11y=1"],
                               log=os.path.join(self.folder, "at-spi-bus-launcher.log"))
        self._wait_for_accessibility(launcher)
        if xvfb.poll() is not None:
            raise RuntimeError("Xvfb ended with status %s: %s" % (xvfb.returncode, self._said(self.xvfb_log)))
        return self

    def _start_x_server(self, auth):
        # Xvfb picks a free display and writes its number, then a line break, in two writes: the pipe is
        # read up to the line break, since a reader that closes after the number makes the second write
        # fail and the server end ("Cannot write display number to fd N").
        self.xvfb_log = os.path.join(self.folder, "Xvfb.log")
        read, write = os.pipe()
        xvfb = self._spawn(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-auth", auth,
                            "-screen", "0", "1280x1024x24"], log=self.xvfb_log, pass_fds=(write,))
        os.close(write)
        number = self._read_display_number(read, xvfb)
        os.close(read)
        if not number or xvfb.poll() is not None:
            raise RuntimeError("Xvfb told no display (status %s): %s" % (xvfb.poll(), self._said(self.xvfb_log)))
        return xvfb, ":" + number

    @staticmethod
    def _read_display_number(read, xvfb, seconds=30):
        deadline = time.monotonic() + seconds
        text = b""
        while not text.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read], [], [], 0.1)
            if ready:
                chunk = os.read(read, 16)
                if not chunk:
                    break
                text += chunk
            elif xvfb.poll() is not None:
                break
        return text.decode().strip() if text.endswith(b"\n") else ""

    @staticmethod
    def _said(log):
        with open(log, errors="replace") as f:
            return " ".join(f.read().split())

    def _environment(self):
        env = dict(os.environ)
        env.pop("AT_SPI_BUS_ADDRESS", None)  # a bus of another desktop would hide the program
        env.update(self.env)
        return env

    def _spawn(self, argv, log=None, **kwargs):
        output = open(log, "wb") if log else subprocess.DEVNULL
        process = subprocess.Popen(argv, env=self._environment(), stdin=subprocess.DEVNULL,
                                   stdout=output, stderr=output, **kwargs)
        if log:
            output.close()  # the child holds its own copy
        self.processes.append(process)
        return process

    def _wait_for_accessibility(self, launcher):
        # On a loaded machine the launcher can take seconds to register; wait by the clock, not by tries.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            status = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                 "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status", "string:IsEnabled"],
                env=self._environment(), capture_output=True, text=True)
            if "true" in status.stdout:
                return
            if launcher.poll() is not None:
                break
            time.sleep(0.05)
        with open(os.path.join(self.folder, "at-spi-bus-launcher.log"), errors="replace") as f:
            said = f.read().strip()
        raise RuntimeError("the AT-SPI bus did not come up (launcher %s%s)" % (
            "ended with status %s" % launcher.returncode if launcher.poll() is not None else "still running",
            ": " + said if said else ""))

    def program_environment(self):
        env = self._environment()
        env.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "LANG": "C.UTF-8"})
        return env

    def run(self, argv, **kwargs):
        return subprocess.run(argv, env=self._environment(), **kwargs)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        subprocess.run(["rm", "-rf", self.folder])
