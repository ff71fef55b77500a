"""A mail exchanger that takes each connection and says nothing, then closes it after SECONDS.

Usage: /usr/bin/python3 silent_exchanger.py ADDRESS SECONDS LOG
Each connection adds "connect" to LOG, and "client closed" when the client closes it first; LOG is
created once the listener is up.
"""
import socket
import sys
import threading

address, seconds, log = sys.argv[1], float(sys.argv[2]), sys.argv[3]
listener = socket.create_server((address, 25))
open(log, "w").close()


def note(line):
    with open(log, "a") as f:
        f.write(line + "\n")


def hold(peer):
    peer.settimeout(seconds)
    try:
        while peer.recv(4096):
            pass
        note("client closed")
    except OSError:
        pass  # our own time is up
    peer.close()


while True:
    peer, _ = listener.accept()
    note("connect")
    threading.Thread(target=hold, args=(peer,), daemon=True).start()
