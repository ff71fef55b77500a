"""A mail exchanger (aiosmtpd) that refuses every recipient for good: "550 5.1.1 unknown user".

Usage: /usr/bin/python3 refusing_exchanger.py ADDRESS READY
READY is created once the server listens on ADDRESS port 25.
"""
import asyncio
import sys

from aiosmtpd.smtp import SMTP


class RefuseEveryRecipient:
    async def handle_RCPT(self, server, session, envelope, address, options):
        return "550 5.1.1 unknown user"


async def main(address, ready):
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(RefuseEveryRecipient(), hostname="refusing.test"), address, 25)
    open(ready, "w").close()
    async with server:
        await server.serve_forever()


asyncio.run(main(sys.argv[1], sys.argv[2]))
