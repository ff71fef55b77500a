"""Parses a stored message with Python's email package and prints what the tests check, one fact a line.

Usage: /usr/bin/python3 parse_message.py FILE
Lines: header=NAME (in order), subject_hex=, content_type=, charset=, boundary=, date_epoch=,
date_offset= (seconds east of UTC), message_id= (the Message-ID as the parser reads it, "None" without
one), received= (the first Received field, unfolded), encoding= (Content-Transfer-Encoding), body_hex= (the bytes after the header block), payload_hex=
(a single-part body decoded from its transfer encoding), text= (that payload decoded in its charset, as
hex of its UTF-8), defect= (one per defect). For a multipart message, for each part N (from 1) in order:
partN_type=, partN_charset=, partN_file= (the "file" parameter), partN_filename= (the file name, read
from Content-Disposition or the Content-Type's name), partN_encoding=, and its payload decoded into
FILE.partN; defects of the parts are listed among the message's. Names in the RFC 2231 form are decoded.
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
print("message_id=" + str(message["Message-ID"]))
print("received=" + " ".join(str(message["Received"]).split()))
print("encoding=" + str(message.get("Content-Transfer-Encoding")))
# The header block ends at an empty line; a Maildir stores the lines with LF alone.
end = min((raw.find(gap) + len(gap) for gap in (b"\r\n\r\n", b"\n\n") if gap in raw), default=len(raw))
print("body_hex=" + raw[end:].hex())
if not message.is_multipart():
    payload = message.get_payload(decode=True)
    print("payload_hex=" + payload.hex())
    charset = message.get_content_charset()
    try:
        print("text=" + payload.decode(charset or "ascii").encode("utf-8").hex())
    except (LookupError, UnicodeDecodeError) as e:
        print("text_error=" + type(e).__name__)
for defect in message.defects:
    print("defect=" + type(defect).__name__)
if message.is_multipart():
    for n, part in enumerate(message.get_payload(), 1):
        print("part%d_type=%s" % (n, part.get_content_type()))
        print("part%d_charset=%s" % (n, part.get_content_charset()))
        file = part.get_param("file")
        print("part%d_file=%s" % (n, None if file is None else email.utils.collapse_rfc2231_value(file)))
        print("part%d_filename=%s" % (n, part.get_filename()))
        print("part%d_encoding=%s" % (n, part.get("Content-Transfer-Encoding")))
        with open("%s.part%d" % (sys.argv[1], n), "wb") as f:
            f.write(part.get_payload(decode=True))
        for defect in part.defects:
            print("defect=" + type(defect).__name__)
