"""A screenshot of the real dialog under Xvfb for the README: the program in the demo mail network, the
DHCP adapter chosen in the panel, a recipient typed in.

Usage: /usr/bin/python3 screenshot.py SOURCE-DIR PROGRAM OUTPUT.png   (inside tools/private-netns.sh)
"""
import os
import sys

import dialog_test


class Shot(dialog_test.DialogTest):
    def runTest(self):
        report = self.choose_adapter(self.network.dhcp_link)
        self.send_to("someone@kestrano.test")
        self.desktop.run(["xdotool", "mousemove", "0", "0"], check=True)
        report.grab_focus()
        self.steady_screenshot(OUTPUT)


if __name__ == "__main__":
    dialog_test.SOURCE, program, OUTPUT = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    dialog_test.PROGRAM = os.path.abspath(program)
    dialog_test.PROGRAM_LOG = None
    Shot.setUpClass()
    try:
        Shot().runTest()
    finally:
        Shot.tearDownClass()
    print("kestrano: wrote " + OUTPUT)
