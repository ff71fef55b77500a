"""The main dialog on a real X server, driven from outside as a person would drive it: through the
accessibility tree (AT-SPI) and key presses, with the program in the client namespace of the demo mail
network. Sends to a real SMTP server, sends to a silent exchanger while checking that the window answers,
repaints and takes no click, reads why a refused Send failed in its box's details (each address of an
exchanger that could not be reached), ends a wait for a silent exchanger with Esc, releases and renews the
lease of a DHCP adapter, delivers to a domain typed in Chinese with its A-labels on the wire, and refuses
an invalid one and a Chinese local part with no DNS query.

Usage: /usr/bin/python3 dialog_test.py SOURCE-DIR PROGRAM   (inside tools/private-netns.sh, as root)
"""
import ctypes
import email
import email.policy
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from desktop import Desktop

HERE = os.path.dirname(os.path.abspath(__file__))

SKIP = 77
SILENT_SECONDS = 6
QUIET_DNS = "198.18.0.3"      # our DNS server for quiet.test (it refuses every other name)
SILENT_EXCHANGER = "198.18.0.14"
REFUSING_EXCHANGER = "198.18.0.15"  # refuses every recipient with 550 (aiosmtpd)
ACCEPTING_EXCHANGER = "198.18.0.12"  # the demo network's real SMTP server
DHCP_SERVER = "198.19.0.1"
CLOSED_EXCHANGER = ("198.18.0.16", "fd00:6775::16")  # both addresses with nothing listening: refused
CLIENT_IPV6, SERVER_IPV6 = "fd00:6775::2", "fd00:6775::1"  # unique local addresses on the demo's link
IDN_DOMAIN = "例子.测试"
IDN_A_LABELS = "xn--fsqu00a.xn--0zwm56d"


def sh(*argv, check=True, **kwargs):
    return subprocess.run(list(argv), check=check, **kwargs)


class Network:
    """The demo mail network, and beside it a DNS server for quiet.test (a silent exchanger first, then the
    real SMTP server), refuse.test (one exchanger, which refuses the recipient for good), closed.quiet.test
    (one exchanger whose IPv6 and IPv4 addresses both refuse the connection) and 例子.测试 in A-labels (an
    exchanger whose IPv6 address refuses and whose IPv4 address is the real SMTP server), logging every
    query; and a DHCP link whose lease dhclient holds with the files of Debian's ifupdown."""

    def __init__(self, source):
        self.source = source
        self.folder = tempfile.mkdtemp(prefix="kestrano-gui-net.")
        self.demo = os.path.join(self.folder, "demo")
        self.pid_files = []
        self.files = []

    def up(self):
        sh("bash", os.path.join(self.source, "tools/demo-network.sh"), "up", self.demo)
        with open(os.path.join(self.demo, "tag")) as f:
            tag = f.read().strip()
        self.srv, self.cli = tag + "-srv", tag + "-cli"
        self.dhcp_link = tag + "h"
        for address in (QUIET_DNS, SILENT_EXCHANGER, REFUSING_EXCHANGER, CLOSED_EXCHANGER[0]):
            sh("ip", "-n", self.srv, "addr", "add", address + "/24", "dev", tag + "s")
        for namespace, link, addresses in ((self.srv, tag + "s", (SERVER_IPV6, CLOSED_EXCHANGER[1])),
                                           (self.cli, tag + "c", (CLIENT_IPV6,))):
            for address in addresses:
                sh("ip", "-n", namespace, "addr", "add", address + "/64", "dev", link, "nodad")
        sh("ip", "-n", self.srv, "link", "add", tag + "d", "type", "veth", "peer", "name", self.dhcp_link,
           "netns", self.cli)
        sh("ip", "-n", self.srv, "addr", "add", DHCP_SERVER + "/24", "dev", tag + "d")
        sh("ip", "-n", self.srv, "link", "set", tag + "d", "up")
        sh("ip", "-n", self.cli, "link", "set", self.dhcp_link, "up")
        self._dnsmasq()
        self.silent_log = os.path.join(self.folder, "silent.log")
        self.silent = subprocess.Popen(["ip", "netns", "exec", self.srv, sys.executable,
                                        os.path.join(HERE, "silent_exchanger.py"), SILENT_EXCHANGER,
                                        str(SILENT_SECONDS), self.silent_log], stdin=subprocess.DEVNULL)
        refusing_ready = os.path.join(self.folder, "refusing.ready")
        self.refusing = subprocess.Popen(["ip", "netns", "exec", self.srv, sys.executable,
                                          os.path.join(HERE, "refusing_exchanger.py"), REFUSING_EXCHANGER,
                                          refusing_ready], stdin=subprocess.DEVNULL)
        DialogTest.wait_for(lambda: os.path.exists(self.silent_log) and os.path.exists(refusing_ready), 10,
                            "the silent and the refusing exchanger to listen")
        self._dhclient()

    def _dnsmasq(self):
        pid_file = os.path.join(self.folder, "dnsmasq.pid")
        self.pid_files.append(pid_file)
        self.query_log = os.path.join(self.folder, "queries.log")
        closed = "mx.closed.quiet.test"
        idn_exchanger = "mx." + IDN_A_LABELS
        sh("ip", "netns", "exec", self.srv, "dnsmasq", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
           "--no-poll", "--no-ping", "--pid-file=" + pid_file, "--listen-address=%s,%s" % (QUIET_DNS, DHCP_SERVER),
           "--bind-interfaces", "--local=/quiet.test/", "--local=/refuse.test/", "--local-ttl=300",
           "--mx-host=quiet.test,silent.quiet.test,10", "--mx-host=quiet.test,mx2.quiet.test,20",
           "--mx-host=refuse.test,mx.refuse.test,10", "--host-record=mx.refuse.test," + REFUSING_EXCHANGER,
           "--host-record=silent.quiet.test," + SILENT_EXCHANGER,
           "--host-record=mx2.quiet.test," + ACCEPTING_EXCHANGER,
           "--mx-host=closed.quiet.test,%s,10" % closed, "--host-record=%s,%s,%s" % ((closed,) + CLOSED_EXCHANGER),
           "--mx-host=%s,%s,10" % (IDN_A_LABELS, idn_exchanger),
           "--host-record=%s,%s,%s" % (idn_exchanger, ACCEPTING_EXCHANGER, CLOSED_EXCHANGER[1]),
           "--log-queries", "--log-facility=" + self.query_log,
           "--dhcp-range=198.19.0.100,198.19.0.150,255.255.255.0,2m", "--dhcp-authoritative",
           "--dhcp-leasefile=" + os.path.join(self.folder, "dnsmasq.leases"),
           "--dhcp-option=option:router," + DHCP_SERVER,
           "--dhcp-option=option:dns-server,%s,198.18.0.1" % QUIET_DNS)

    def _dhclient(self):
        # The files Debian's ifupdown gives dhclient, where the adapter code looks for them.
        pid_file = "/run/dhclient.%s.pid" % self.dhcp_link
        lease_file = "/var/lib/dhcp/dhclient.%s.leases" % self.dhcp_link
        self.pid_files.append(pid_file)
        self.files += [pid_file, lease_file]
        sh("ip", "netns", "exec", self.cli, "dhclient", "-4", "-pf", pid_file, "-lf", lease_file,
           self.dhcp_link, timeout=30)

    def down(self):
        for pid_file in self.pid_files:
            try:
                with open(pid_file) as f:
                    os.kill(int(f.read().strip()), 15)
            except (OSError, ValueError):
                pass
        for server in ("silent", "refusing"):
            if hasattr(self, server):
                getattr(self, server).terminate()
                getattr(self, server).wait()
        sh("bash", os.path.join(self.source, "tools/demo-network.sh"), "down", self.demo, check=False)
        for name in self.files:
            try:
                os.remove(name)
            except OSError:
                pass
        sh("rm", "-rf", self.folder)

    def silent_log_lines(self, line):
        with open(self.silent_log) as f:
            return sum(1 for logged in f if logged.rstrip("\n") == line)

    def silent_connections(self):
        return self.silent_log_lines("connect")

    def queries(self, marker):
        """The questions the DNS server logged ("query[MX] name"), once marker's MX, asked now with dig from
        the client namespace, has come: every query the program sent before it has come too."""
        sh("ip", "netns", "exec", self.cli, "dig", "+short", "+tries=1", "@" + QUIET_DNS, marker, "MX",
           stdout=subprocess.DEVNULL)
        questions = []
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and "query[MX] %s" % marker not in questions:
            with open(self.query_log, errors="replace") as f:
                questions = ["query[" + line.split(" query[", 1)[1].split(" from ")[0]
                             for line in f if " query[" in line]
            time.sleep(0.02)
        return questions

    def connections(self):
        path = os.path.join(self.demo, "connections.log")
        with open(path) as f:
            return len(f.readlines())

    def stored(self):
        mail = os.path.join(self.demo, "mail")
        return sorted(n for n in os.listdir(mail) if n.endswith(".eml")) if os.path.isdir(mail) else []


class Cover:
    """A white X window over a rectangle of the screen, mapped and unmapped again: what a window of another
    program does when it passes over the dialog. The dialog must paint what it uncovers."""

    def __init__(self, display):
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        pointer, window, number = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
        for name, result, arguments in (
                ("XOpenDisplay", pointer, [ctypes.c_char_p]), ("XDefaultScreen", number, [pointer]),
                ("XRootWindow", window, [pointer, number]), ("XWhitePixel", window, [pointer, number]),
                ("XCreateSimpleWindow", window, [pointer, window, number, number, ctypes.c_uint, ctypes.c_uint,
                                                 ctypes.c_uint, window, window]),
                ("XMapRaised", number, [pointer, window]), ("XUnmapWindow", number, [pointer, window]),
                ("XDestroyWindow", number, [pointer, window]), ("XSync", number, [pointer, number]),
                ("XCloseDisplay", number, [pointer])):
            getattr(x11, name).restype = result
            getattr(x11, name).argtypes = arguments
        self.x11 = x11
        self.display = display

    def pass_over(self, x, y, width, height, while_covered):
        """Maps the cover, calls while_covered (which waits until the screen shows it), and unmaps it."""
        dpy = self.x11.XOpenDisplay(self.display.encode())
        screen = self.x11.XDefaultScreen(dpy)
        white = self.x11.XWhitePixel(dpy, screen)
        window = self.x11.XCreateSimpleWindow(dpy, self.x11.XRootWindow(dpy, screen), x, y, width, height, 0,
                                              white, white)
        self.x11.XMapRaised(dpy, window)
        self.x11.XSync(dpy, 0)
        try:
            while_covered()
        finally:
            self.x11.XUnmapWindow(dpy, window)
            self.x11.XDestroyWindow(dpy, window)
            self.x11.XSync(dpy, 0)
            self.x11.XCloseDisplay(dpy)


class CloseBox:
    """The close box of a window as a window manager presses it: a WM_DELETE_WINDOW client message (ICCCM
    section 4.2.8.1) sent to the window."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                    ("pad", ctypes.c_long * 12)]  # the rest of an XEvent's 24 longs

    def __init__(self, display):
        self.x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                        ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = display

    def press(self, window):
        dpy = self.x11.XOpenDisplay(self.display.encode())
        event = self.ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = self.x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        self.x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        self.x11.XSync(dpy, 0)
        self.x11.XCloseDisplay(dpy)


class DialogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.network = Network(SOURCE)
        cls.desktop = Desktop()
        cls.program = None
        try:
            cls.network.up()
            cls.desktop.start()
            os.environ.update(cls.desktop.env)
            os.environ.pop("AT_SPI_BUS_ADDRESS", None)
            import gi
            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi, GLib
            cls.Atspi, cls.GLib = Atspi, GLib
            cls.program = subprocess.Popen(["ip", "netns", "exec", cls.network.cli, PROGRAM],
                                           env=cls.desktop.program_environment(), stdin=subprocess.DEVNULL,
                                           stdout=PROGRAM_LOG, stderr=subprocess.STDOUT)
            cls.dialog = cls.wait_for(lambda: cls.find_in_app("dialog", "Kestrano"), 15, "the dialog")
            cls.window_id = cls.desktop.run(["xdotool", "search", "--sync", "--name", "^Kestrano$"],
                                            capture_output=True, text=True, check=True).stdout.split()[0]
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.program and cls.program.poll() is None:
            cls.program.terminate()
            try:
                cls.program.wait(timeout=5)
            except subprocess.TimeoutExpired:
                cls.program.kill()
        cls.desktop.stop()
        cls.network.down()

    # The accessibility tree.
    @classmethod
    def app(cls):
        desktop = cls.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            child = desktop.get_child_at_index(i)
            if child is not None and child.get_name() == os.path.basename(PROGRAM):
                return child
        return None

    @classmethod
    def find(cls, root, role, name=None):
        stack = [root]
        while stack:
            node = stack.pop(0)
            try:
                if node is None:
                    continue
                if node.get_role_name() == role and (name is None or node.get_name() == name):
                    return node
                stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
            except cls.GLib.GError:
                continue  # an object that went away while we walked the tree (a refilled list, a closed box)
        return None

    @classmethod
    def find_in_app(cls, role, name=None):
        app = cls.app()
        return cls.find(app, role, name) if app else None

    @staticmethod
    def until(probe, seconds, interval=0.05):
        """What probe gives once it gives something, asked until seconds have passed; None if it never did."""
        deadline = time.monotonic() + seconds
        while True:
            found = probe()
            if found or time.monotonic() >= deadline:
                return found or None
            time.sleep(interval)

    @classmethod
    def wait_for(cls, probe, seconds, what):
        found = cls.until(probe, seconds)
        if not found:
            raise AssertionError("waited %s s for %s" % (seconds, what))
        return found

    def control(self, role, name):
        found = self.find(self.dialog, role, name)
        self.assertIsNotNone(found, "%s %r" % (role, name))
        return found

    def text_of(self, accessible):
        return accessible.get_text(0, accessible.get_character_count())

    def alert_texts(self, alert):
        texts = []
        stack = [alert]
        while stack:
            node = stack.pop()
            if node.get_role_name() == "label" and node.get_name():
                texts.append(node.get_name())
            stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
        return texts

    def close_alert(self, seconds, details=None):
        """Waits for the program's message box, closes it with its OK button, and gives its text; the text
        behind its "Show Details..." button goes into the list details, when given."""
        alert = self.wait_for(lambda: self.find_in_app("alert"), seconds, "a message box")
        texts = self.alert_texts(alert)
        if details is not None:
            details.append(self.alert_details(alert))
        self.find(alert, "push button", "OK").do_action(0)
        self.wait_for(lambda: self.find_in_app("alert") is None, 5, "the box to close")
        return texts

    def alert_details(self, alert):
        show = self.find(alert, "push button", "Show Details...")
        self.assertIsNotNone(show, "the box has no details")
        show.do_action(0)
        shown = self.wait_for(lambda: self.find(alert, "text"), 5, "the details to show")
        return self.text_of(shown)

    def wait_until_it_takes_keys(self, what, seconds=10):
        """Until a key reaches the To box: while a command runs the dialog drops every key but Esc, so a key
        taken shows that no command runs, and that the input sent before it has been dealt with."""
        to = self.control("text", "To")
        end = to.get_character_count()
        self.assertGreater(end, 0, "the To box is empty: End there would show nothing")
        self.desktop.run(["xdotool", "windowfocus", "--sync", self.window_id], check=True)
        to.grab_focus()
        # A dropped End is pressed again; one that comes late only moves the caret where it goes anyway.
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            to.set_caret_offset(0)
            self.desktop.run(["xdotool", "key", "End"], check=True)
            if self.until(lambda: to.get_caret_offset() == end, 0.5, 0.02):
                return
        raise AssertionError("waited %s s for the dialog to take a key: %s" % (seconds, what))

    def press_enter_in(self, box):
        self.desktop.run(["xdotool", "windowfocus", "--sync", self.window_id], check=True)
        box.grab_focus()
        self.desktop.run(["xdotool", "key", "Return"], check=True)

    def screenshot(self, path):
        self.desktop.run(["import", "-window", self.window_id, path], check=True)

    def steady_screenshot(self, path, seconds=10):
        """A screenshot of the window once it is painted: the later of two in a row that agree."""
        following = path + ".next.png"
        self.screenshot(path)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.screenshot(following)
            agree = self.differing_pixels(path, following) == 0
            os.replace(following, path)
            if agree:
                return
        raise AssertionError("no two screenshots of the window in a row agreed within %s s" % seconds)

    def differing_pixels(self, a, b):
        result = self.desktop.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
        return int(float(result.stderr.split()[0]))

    def white_share_of_screen(self, extents, path):
        """The share of white pixels in the rectangle extents of the screen, as the screen shows it."""
        self.desktop.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (
            extents.width, extents.height, extents.x, extents.y), path], check=True)
        result = self.desktop.run(["convert", path, "-fill", "black", "+opaque", "white", "-format",
                                   "%[fx:mean]", "info:"], capture_output=True, text=True, check=True)
        return float(result.stdout)

    def send_to(self, address):
        to = self.control("text", "To")
        to.set_text_contents(address)
        self.control("text", "From").set_text_contents("gui@sender.test")
        self.assertEqual(self.text_of(to), address)
        return to

    # The tests, in the order they run.
    def test_1_send_reaches_the_real_smtp_server(self):
        to = self.send_to("someone@kestrano.test")
        self.press_enter_in(to)
        self.assertEqual(self.close_alert(30), ["Send E-Mail successfully."])
        self.assertEqual(self.network.stored(), ["1.eml"])
        with open(os.path.join(self.network.demo, "mail", "1.eml"), "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.compat32)
        self.assertEqual(message["To"], '"Torvane" <someone@kestrano.test>')
        self.assertIn("<gui@sender.test>", message["From"])
        self.assertEqual(message["Subject"], "[%s] - Test [kestrano]" % socket.gethostname())
        self.assertEqual(message.get_payload(decode=True).decode("utf-8").rstrip("\r\n"),
                         "这封邮件是直接通过“Kestrano”传送的。")
        self.assertTrue(self.control("dialog", "Kestrano") is not None)  # the dialog stays open

    def test_2_the_window_answers_repaints_and_takes_no_click_while_an_exchanger_is_silent(self):
        to = self.send_to("someone@quiet.test")
        send = self.control("push button", "Send")
        report = self.control("text", "Adapter report")
        folder = tempfile.mkdtemp(prefix="kestrano-shots.")
        before, after = os.path.join(folder, "before.png"), os.path.join(folder, "after.png")
        self.steady_screenshot(before)
        extents = self.dialog.get_extents(self.Atspi.CoordType.SCREEN)
        button = send.get_extents(self.Atspi.CoordType.SCREEN)
        stored = len(self.network.stored())
        self.press_enter_in(to)
        self.wait_for(lambda: self.network.silent_connections() == 1, 10, "the silent exchanger's connection")

        slowest = 0.0
        for _ in range(20):
            started = time.monotonic()
            self.assertTrue(self.text_of(report).startswith("Adapter Index."))
            slowest = max(slowest, time.monotonic() - started)
            time.sleep(0.05)
        self.assertLess(slowest, 0.5, "an accessibility call took %.3f s" % slowest)

        covered = os.path.join(folder, "covered.png")
        Cover(self.desktop.env["DISPLAY"]).pass_over(
            extents.x, extents.y, extents.width, extents.height,
            lambda: self.wait_for(lambda: self.white_share_of_screen(extents, covered) > 0.99, 5,
                                  "the cover over the dialog on the screen"))
        tolerance = extents.width * extents.height // 100

        def repainted():
            self.screenshot(after)
            return self.differing_pixels(before, after) < tolerance

        self.until(repainted, 3)
        changed = self.differing_pixels(before, after)
        self.assertLess(changed, tolerance, "the uncovered dialog was not painted")
        self.assertIsNone(self.find_in_app("alert"), "the dialog was painted only once the command had ended")

        # A click on Send, and the accessibility press, while the command runs: neither may start another.
        self.desktop.run(["xdotool", "mousemove", str(button.x + button.width // 2),
                          str(button.y + button.height // 2), "click", "1"], check=True)
        send.do_action(0)
        self.assertIsNone(self.find_in_app("alert"))
        self.assertEqual(self.close_alert(SILENT_SECONDS + 30), ["Send E-Mail successfully."])
        # The clicks came before this key, so a second command they started would hold the dialog and drop it.
        self.wait_until_it_takes_keys("the first command over and no second one running")
        self.assertIsNone(self.find_in_app("alert"), "a second command ran after the first")
        self.assertEqual(len(self.network.stored()), stored + 1)
        self.assertEqual(self.network.silent_connections(), 1)

    def dump(self):
        stack = [(self.dialog, 0)]
        while stack:
            node, depth = stack.pop()
            print("  " * depth, node.get_role_name(), repr(node.get_name()))
            stack.extend((node.get_child_at_index(i), depth + 1) for i in range(node.get_child_count()))

    def choose_adapter(self, link):
        """Chooses link's entry by Down in the closed combo box; each entry chosen refreshes the report."""
        combo = self.control("combo box", None)  # Qt names a combo box by its current entry
        report = self.control("text", "Adapter report")
        for _ in range(8):
            self.wait_until_it_takes_keys("the refresh of the report over")  # a refresh drops keys and clicks
            shown = self.text_of(report)
            if "Adapter Name : %s\r\n" % link in shown or "Adapter Name : %s\n" % link in shown:
                return report
            self.focus_combo_box(combo)
            self.desktop.run(["xdotool", "key", "Down"], check=True)
            if not self.until(lambda: self.text_of(report) != shown, 5):
                break  # Down on the last entry chooses nothing new
        self.fail("no entry of the combo box is the DHCP adapter " + link)

    def focus_combo_box(self, combo):
        # A click gives the combo box the focus and opens its list; Esc closes the list, keeping the focus.
        expanded = self.Atspi.StateType.EXPANDED
        box = combo.get_extents(self.Atspi.CoordType.SCREEN)
        self.desktop.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                          "click", "1"], check=True)
        self.wait_for(lambda: combo.get_state_set().contains(expanded), 5, "the combo box's list to open")
        self.desktop.run(["xdotool", "key", "Escape"], check=True)  # to the open list, not to the dialog
        self.wait_for(lambda: not combo.get_state_set().contains(expanded), 5, "the combo box's list to close")

    def test_3_release_and_renew_change_the_report(self):
        link = self.network.dhcp_link
        report = self.choose_adapter(link)
        leased = self.text_of(report)
        self.assertIn("Dynamic Address (DHCP)", leased)
        self.assertIn("DHCP Server : " + DHCP_SERVER, leased)
        self.assertRegex(leased, r"IP\.1 : 198\.19\.0\.1\d\d\tSubnet : 255\.255\.255\.0")
        description = leased.split("\n")[1].rstrip("\r")

        self.control("push button", "Release").do_action(0)
        self.assertEqual(self.close_alert(35),
                         ["All address information for [ %s ] has been released." % description])
        released = self.text_of(report)
        self.assertIn("Adapter Name : " + link, released)
        self.assertNotRegex(released, r"IP\.1 : 198\.19\.0\.1\d\d")

        self.control("push button", "Renew").do_action(0)
        self.assertEqual(self.close_alert(35),
                         ["All address information for [ %s ] has been renewed." % description])
        renewed = self.text_of(report)
        self.assertIn("Adapter Name : " + link, renewed)
        self.assertRegex(renewed, r"IP\.1 : 198\.19\.0\.1\d\d\tSubnet : 255\.255\.255\.0")

    def details_of_failed_send(self, address):
        """Sends to address; the details of the "Send E-Mail failed." box that ends it."""
        self.press_enter_in(self.send_to(address))
        details = []
        self.assertEqual(self.close_alert(30, details), ["Send E-Mail failed."])
        return details

    def test_4_a_refused_send_tells_why_in_the_details_of_its_box(self):
        self.assertEqual(self.details_of_failed_send("someone@refuse.test"),
                         ["mx.refuse.test (%s): refused RCPT TO: 550 5.1.1 unknown user (permanent)\n"
                          % REFUSING_EXCHANGER])

    def test_4a_an_exchanger_that_refuses_at_each_address_names_each_in_the_details(self):
        self.assertEqual(self.details_of_failed_send("someone@closed.quiet.test"),
                         ["mx.closed.quiet.test (%s): could not be reached: %s: refused (Connection refused); "
                          "%s: refused (Connection refused) (temporary)\n"
                          % (CLOSED_EXCHANGER[0], CLOSED_EXCHANGER[1], CLOSED_EXCHANGER[0])])

    def test_5_esc_ends_the_wait_for_a_silent_exchanger_and_the_next_send_works(self):
        stored = len(self.network.stored())
        connections = self.network.silent_connections()
        to = self.send_to("someone@quiet.test")
        self.press_enter_in(to)
        self.wait_for(lambda: self.network.silent_connections() == connections + 1, 10,
                      "the silent exchanger's connection")
        self.desktop.run(["xdotool", "key", "Escape"], check=True)
        pressed = time.monotonic()
        alert = self.wait_for(lambda: self.find_in_app("alert"), 5, "the box after Esc")
        waited = time.monotonic() - pressed
        print("Esc to the box: %.0f ms" % (waited * 1000), file=sys.stderr)
        self.assertLess(waited, 1.0, "the command did not end within 1 s of Esc")
        self.assertEqual(self.alert_texts(alert), ["Send E-Mail failed."])
        self.assertEqual(self.alert_details(alert),
                         "silent.quiet.test (%s): was cancelled while waiting for its greeting\n" % SILENT_EXCHANGER)
        self.find(alert, "push button", "OK").do_action(0)
        self.wait_for(lambda: self.find_in_app("alert") is None, 5, "the box to close")
        self.wait_for(lambda: self.network.silent_log_lines("client closed") == 1, 5,
                      "the client to close its connection")
        self.assertEqual(len(self.network.stored()), stored, "the next exchanger was tried after Esc")
        self.assertIsNotNone(self.control("dialog", "Kestrano"), "Esc in the wait closed the dialog")

        to = self.send_to("someone@kestrano.test")
        self.press_enter_in(to)
        self.assertEqual(self.close_alert(30), ["Send E-Mail successfully."])
        self.assertEqual(len(self.network.stored()), stored + 1)

    def test_6_the_close_box_ends_the_wait_and_leaves_the_dialog_open(self):
        connections = self.network.silent_connections()
        to = self.send_to("someone@quiet.test")
        self.press_enter_in(to)
        self.wait_for(lambda: self.network.silent_connections() == connections + 1, 10,
                      "the silent exchanger's connection")
        CloseBox(self.desktop.env["DISPLAY"]).press(int(self.window_id))
        pressed = time.monotonic()
        alert = self.wait_for(lambda: self.find_in_app("alert"), 5, "the box after the close box")
        self.assertLess(time.monotonic() - pressed, 1.0, "the command did not end within 1 s of the close box")
        self.assertEqual(self.alert_texts(alert), ["Send E-Mail failed."])
        self.find(alert, "push button", "OK").do_action(0)
        self.wait_for(lambda: self.find_in_app("alert") is None, 5, "the box to close")
        self.assertIsNotNone(self.control("dialog", "Kestrano"), "the close box in the wait closed the dialog")
        self.assertIsNone(self.program.poll())

    def test_7_a_domain_typed_in_chinese_goes_to_its_a_labels(self):
        to = self.send_to("someone@")
        stored = len(self.network.stored())
        self.desktop.run(["xdotool", "windowfocus", "--sync", self.window_id], check=True)
        to.grab_focus()
        self.desktop.run(["xdotool", "key", "End"], check=True)
        # 100 ms a key: faster, xdotool may drop the first Chinese character.
        self.desktop.run(["xdotool", "type", "--delay", "100", IDN_DOMAIN], check=True)
        self.assertEqual(self.text_of(to), "someone@" + IDN_DOMAIN)
        self.desktop.run(["xdotool", "key", "Return"], check=True)
        self.assertEqual(self.close_alert(30), ["Send E-Mail successfully."])
        self.assertEqual(len(self.network.stored()), stored + 1)
        base = os.path.join(self.network.demo, "mail", str(stored + 1))
        with open(base + ".envelope") as f:
            self.assertEqual(f.read(), "gui@sender.test\nsomeone@%s\n" % IDN_A_LABELS)
        with open(base + ".eml", "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.compat32)
        self.assertEqual(message["To"], '"Torvane" <someone@%s>' % IDN_A_LABELS)
        self.assertIn("query[MX] " + IDN_A_LABELS, self.network.queries("marker.quiet.test"))

    def test_8_an_address_that_cannot_go_out_is_refused_with_no_dns_query(self):
        for address, reason in (
                ("someone@☃.测试",
                 'the domain of "someone@☃.测试" is not a valid domain name: string contains a disallowed character'),
                ("用户@" + IDN_DOMAIN,
                 'the local part of "用户@%s" is not ASCII: it needs SMTPUTF8 (RFC 6531), which this delivery does '
                 'not use' % IDN_DOMAIN)):
            asked = len(self.network.queries("before.quiet.test"))
            connections = self.network.connections()
            to = self.send_to(address)
            self.press_enter_in(self.control("text", "From"))  # Enter there sends too: the focus must move
            details = []
            self.assertEqual(self.close_alert(10, details), ["E-Mail address is illegal."])
            self.assertEqual(details, [reason])
            # With no window manager nothing activates the window again after the box: the focus it gives
            # back is the one the command set.
            self.desktop.run(["xdotool", "windowfocus", "--sync", self.window_id], check=True)
            self.wait_for(lambda: to.get_state_set().contains(self.Atspi.StateType.FOCUSED), 5,
                          "the focus on the To box")
            self.assertEqual(self.network.queries("after.quiet.test")[asked:], ["query[MX] after.quiet.test"])
            self.assertEqual(self.network.connections(), connections)

    def test_9_esc_ends_the_program(self):
        self.desktop.run(["xdotool", "windowfocus", "--sync", self.window_id], check=True)
        self.control("text", "To").grab_focus()
        self.desktop.run(["xdotool", "key", "Escape"], check=True)
        self.assertEqual(self.program.wait(timeout=10), 0)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    SOURCE, PROGRAM = sys.argv[1], os.path.abspath(sys.argv[2])
    if os.environ.get("KESTRANO_PRIVATE_NETNS") != "1" or os.geteuid() != 0:
        print("skipped: needs the private network namespace of tools/private-netns.sh, as root")
        sys.exit(SKIP)
    PROGRAM_LOG = tempfile.TemporaryFile()
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    PROGRAM_LOG.seek(0)
    output = PROGRAM_LOG.read().decode(errors="replace")
    if output.strip():
        print("what the program wrote:\n" + output)
    sys.exit(0 if result.wasSuccessful() else 1)
