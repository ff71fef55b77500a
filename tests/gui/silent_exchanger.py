"""A mail exchanger that takes each connection and says nothing, then closes it after SECONDS.

Usage: /usr/bin/python3 silent_exchanger.py ADDRESS SECONDS LOG
Each connection adds a line to LOG; LOG is created once the listener is up.
"""
import socket
import sys
import threading

address, seconds, log = sys.argv[1], float(sys.argv[2]), sys.argv[3]
listener = socket.create_server((address, 25))
open(log, "w").close()
while True:
    peer, _ = listener.accept()
    with open(log, "a") as f:
        f.write("connect\n")
    threading.Timer(seconds, peer.close).start()
