"""An aiosmtpd server on 127.0.0.1 that offers STARTTLS and AUTH LOGIN, the latter only inside TLS (its
default), for the tests of the command line's credentials.

Usage: /usr/bin/python3 aiosmtpd_tls_auth.py LOG CERT KEY USER PASSWORD
Prints the port it listens on, then serves until it is ended. Each event goes to LOG as a line:
"ehlo tls=BOOL", "auth MECHANISM LOGIN tls=BOOL ok=BOOL", "mail tls=BOOL authenticated=BOOL",
"data BYTES".
"""
import asyncio
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main(log_path, cert, key, user, password):
    log = open(log_path, "a", buffering=1)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data == (user.encode(), password.encode())
        login = auth_data.login.decode(errors="replace") if isinstance(auth_data, LoginPassword) else "?"
        log.write(f"auth {mechanism} {login} tls={session.ssl is not None} ok={ok}\n")
        return AuthResult(success=ok, handled=False)  # aiosmtpd answers 235 or 535 itself

    class Handler:
        async def handle_EHLO(self, server, session, envelope, hostname, responses):
            log.write(f"ehlo tls={session.ssl is not None}\n")
            session.host_name = hostname  # a hook of this form does it itself
            return responses

        async def handle_MAIL(self, server, session, envelope, address, options):
            log.write(f"mail tls={session.ssl is not None} authenticated={bool(session.authenticated)}\n")
            envelope.mail_from = address
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            log.write(f"data {len(envelope.content)}\n")
            return "250 Message accepted"

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            lambda: SMTP(Handler(), hostname="auth.test", tls_context=context, authenticator=authenticator),
            "127.0.0.1", 0)
        print(server.sockets[0].getsockname()[1], flush=True)
        await server.serve_forever()

    asyncio.run(serve())


main(*sys.argv[1:6])
