"""Parses a stored message with Python's email package and prints what the tests check, one fact a line.

Usage: /usr/bin/python3 parse_message.py FILE
Lines: header=NAME (in order), subject_hex=, content_type=, charset=, boundary=, date_epoch=,
date_offset= (seconds east of UTC), body_hex= (the bytes after the header block), defect= (one per defect).
"""
import email
import email.policy
import email.utils
import sys

with open(sys.argv[1], "rb") as f:
    raw = f.read()
message = email.message_from_bytes(raw, policy=email.policy.compat32)

for name in message.keys():
    print("header=" + name)
subject = [value for name, value in message.raw_items() if name == "Subject"][0]
print("subject_hex=" + subject.encode("ascii", "surrogateescape").hex())
print("content_type=" + message.get_content_type())
print("charset=" + str(message.get_content_charset()))
print("boundary=" + str(message.get_param("boundary")))
date = email.utils.parsedate_to_datetime(message["Date"])
print("date_epoch=%d" % int(date.timestamp()))
print("date_offset=%d" % int(date.utcoffset().total_seconds()))
print("body_hex=" + raw[raw.index(b"\r\n\r\n") + 4:].hex())
for defect in message.defects:
    print("defect=" + type(defect).__name__)
