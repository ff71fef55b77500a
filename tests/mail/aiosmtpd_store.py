"""An aiosmtpd server on 127.0.0.1 that stores what it receives.

Usage: /usr/bin/python3 aiosmtpd_store.py FOLDER
Prints the port it listens on, then serves until it is ended. Message N is stored as FOLDER/N.eml (the
data as the server took it, transparency removed) and FOLDER/N.envelope (sender, then each recipient).
"""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "demo"))
from message_store import Store  # noqa: E402


async def main(folder):
    loop = asyncio.get_running_loop()
    store = Store(folder)
    server = await loop.create_server(lambda: SMTP(store, hostname="store.test"), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


asyncio.run(main(sys.argv[1]))
