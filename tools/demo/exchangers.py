"""The mail exchangers of the demo network, in one process.

Usage: /usr/bin/python3 exchangers.py FOLDER REFUSING ACCEPTING UNUSED

REFUSING, ACCEPTING and UNUSED are IPv4 addresses; each gets a listener on port 25:
- REFUSING greets with 554 and closes: a mail exchanger that takes no mail;
- ACCEPTING is a real SMTP server (aiosmtpd, on a loopback port behind a relay on ACCEPTING:25) that
  stores message N as FOLDER/mail/N.eml (the data as the server took it, transparency removed) and
  FOLDER/mail/N.envelope (sender, then each recipient);
- UNUSED greets with 554 too; the demo's sender must never get as far as this one.
Every connection is logged to FOLDER/connections.log as "connect ADDRESS", in the order they come, and
the lines of its dialogue to FOLDER/dialogue.log, once it has ended, as "ADDRESS -> LINE" (from the
client) or "ADDRESS <- LINE" (to the client), then "ADDRESS closed". FOLDER/ready is written once all
three listen.
"""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP

from message_store import Store


def log_connection(folder, address):
    with open(os.path.join(folder, "connections.log"), "a") as f:
        f.write("connect " + address + "\n")


class Dialogue:
    """The lines of one connection's dialogue, written to FOLDER/dialogue.log whole when it ends."""

    def __init__(self, folder, address):
        self.path = os.path.join(folder, "dialogue.log")
        self.prefix = address.encode() + b" "
        self.lines = []

    def log(self, arrow, line):
        self.lines.append(self.prefix + arrow + b" " + line + b"\n")

    def close(self):
        with open(self.path, "ab") as f:
            f.write(b"".join(self.lines) + self.prefix + b"closed\n")


def refuser(folder, address):
    async def refuse(reader, writer):
        log_connection(folder, address)
        dialogue = Dialogue(folder, address)
        greeting = b"554 " + address.encode() + b" takes no mail here"
        dialogue.log(b"<-", greeting)
        writer.write(greeting + b"\r\n")
        await writer.drain()
        writer.close()
        dialogue.close()

    return refuse


async def pump(source, sink, log):
    """Copies source to sink, logging each complete line; closes sink at the end."""
    pending = b""
    while True:
        data = await source.read(65536)
        if not data:
            break
        pending += data
        *lines, pending = pending.split(b"\r\n")
        for line in lines:
            log(line)
        sink.write(data)
        await sink.drain()
    sink.close()


def relay(folder, address, port):
    """The accepting exchanger's port 25: every byte passed to aiosmtpd and back, every line logged."""

    async def serve(client_reader, client_writer):
        log_connection(folder, address)
        dialogue = Dialogue(folder, address)
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", port)
        await asyncio.gather(
            pump(client_reader, server_writer, lambda line: dialogue.log(b"->", line)),
            pump(server_reader, client_writer, lambda line: dialogue.log(b"<-", line)),
        )
        dialogue.close()

    return serve


async def main(folder, refusing, accepting, unused):
    mail = os.path.join(folder, "mail")
    os.makedirs(mail, exist_ok=True)
    loop = asyncio.get_running_loop()
    store = Store(mail)
    smtp = await loop.create_server(lambda: SMTP(store, hostname="mx.kestrano.test"), "127.0.0.1", 0)
    await asyncio.start_server(refuser(folder, refusing), refusing, 25)
    await asyncio.start_server(refuser(folder, unused), unused, 25)
    await asyncio.start_server(relay(folder, accepting, smtp.sockets[0].getsockname()[1]), accepting, 25)
    with open(os.path.join(folder, "ready"), "w") as f:
        f.write("ready\n")
    await asyncio.Event().wait()


asyncio.run(main(*sys.argv[1:5]))
