"""A mail exchanger of the IPv6 test network: aiosmtpd on port 25 of each address given, of either family.

Usage: /usr/bin/python3 ipv6_exchanger.py FOLDER ADDRESS...
Goes into the background once every address listens (the first process exits 0 then; 1 when one could
not be bound) and writes its pid to FOLDER/exchanger.pid. Message N is stored as the demo's exchanger
stores it (FOLDER/mail/N.eml and N.envelope, tools/demo/message_store.py) and FOLDER/mail/N.session: the
client's address as the server saw it, the address it reached, then the name it gave with HELO.
"""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "demo"))
import message_store  # noqa: E402


class Store(message_store.Store):
    """The demo's store, and beside each message how its session came."""

    async def handle_DATA(self, server, session, envelope):
        reply = await super().handle_DATA(server, session, envelope)
        local = server.transport.get_extra_info("sockname")[0]
        with open(os.path.join(self.folder, str(self.count) + ".session"), "w") as f:
            f.write("\n".join([session.peer[0], local, session.host_name or ""]) + "\n")
        return reply


async def serve(folder, addresses, ready):
    mail = os.path.join(folder, "mail")
    os.makedirs(mail, exist_ok=True)
    loop = asyncio.get_running_loop()
    store = Store(mail)
    for address in addresses:
        await loop.create_server(lambda: SMTP(store, hostname="mx.kestrano.test"), address, 25)
    os.write(ready, b"ok")
    os.close(ready)
    await asyncio.Event().wait()


def main(folder, addresses):
    readable, ready = os.pipe()
    if os.fork() > 0:
        os.close(ready)
        sys.exit(0 if os.read(readable, 2) == b"ok" else 1)
    os.close(readable)
    os.setsid()
    with open(os.path.join(folder, "exchanger.pid"), "w") as f:
        f.write(str(os.getpid()) + "\n")
    log = os.open(os.path.join(folder, "exchanger.log"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    null = os.open(os.devnull, os.O_RDONLY)
    os.dup2(null, 0)
    os.dup2(log, 1)
    os.dup2(log, 2)
    asyncio.run(serve(folder, addresses, ready))


main(sys.argv[1], sys.argv[2:])
