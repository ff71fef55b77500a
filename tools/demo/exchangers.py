"""The mail exchangers of the demo network, in one process.

Usage: /usr/bin/python3 exchangers.py FOLDER REFUSING ACCEPTING UNUSED

REFUSING, ACCEPTING and UNUSED are IPv4 addresses; each gets a listener on port 25:
- REFUSING greets with 554 and closes: a mail exchanger that takes no mail;
- ACCEPTING is a real SMTP server (aiosmtpd) that stores message N as FOLDER/mail/N.eml (the data as
  the server took it, transparency removed) and FOLDER/mail/N.envelope (sender, then each recipient);
- UNUSED greets with 554 too; the demo's sender must never get as far as this one.
Every connection is logged to FOLDER/connections.log as "connect ADDRESS", in the order they come.
FOLDER/ready is written once all three listen.
"""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".envelope", "w") as f:
            f.write("\n".join([envelope.mail_from] + envelope.rcpt_tos) + "\n")
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        return "250 Message accepted for delivery"


def log_connection(folder, address):
    with open(os.path.join(folder, "connections.log"), "a") as f:
        f.write("connect " + address + "\n")


class LoggedSMTP(SMTP):
    def __init__(self, folder, address, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.log_folder = folder
        self.log_address = address

    def connection_made(self, transport):
        log_connection(self.log_folder, self.log_address)
        super().connection_made(transport)


def refuser(folder, address):
    async def refuse(reader, writer):
        log_connection(folder, address)
        writer.write(b"554 " + address.encode() + b" takes no mail here\r\n")
        await writer.drain()
        writer.close()

    return refuse


async def main(folder, refusing, accepting, unused):
    mail = os.path.join(folder, "mail")
    os.makedirs(mail, exist_ok=True)
    loop = asyncio.get_running_loop()
    store = Store(mail)
    await asyncio.start_server(refuser(folder, refusing), refusing, 25)
    await asyncio.start_server(refuser(folder, unused), unused, 25)
    await loop.create_server(
        lambda: LoggedSMTP(folder, accepting, store, hostname="mx.kestrano.test"), accepting, 25
    )
    with open(os.path.join(folder, "ready"), "w") as f:
        f.write("ready\n")
    await asyncio.Event().wait()


asyncio.run(main(*sys.argv[1:5]))
