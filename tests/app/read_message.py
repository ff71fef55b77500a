"""Reads a stored message with Python's email package and prints what the tests check, one fact a line.

Usage: /usr/bin/python3 read_message.py FILE
Lines: from=, to=, subject= (the header values as parsed), body_hex= (the bytes after the header
block, as stored: the parser itself turns line ends into LF), defect= (one per defect the parser found).
"""
import email
import email.policy
import sys

with open(sys.argv[1], "rb") as f:
    raw = f.read()
message = email.message_from_bytes(raw, policy=email.policy.compat32)
for name in ("From", "To", "Subject"):
    print(name.lower() + "=" + str(message[name]))
print("body_hex=" + raw[raw.index(b"\r\n\r\n") + 4 :].hex())
for defect in message.defects:
    print("defect=" + type(defect).__name__)
