"""Whole-process deliveries to one real SMTP server (aiosmtpd) on loopback, ours beside curl and swaks.

Run inside the private namespace, after the plain build:
    bash tools/private-netns.sh /usr/bin/python3 bench/smtp_delivery_bench.py [--runs N] [BUILD-DIR]

Three cases, each run N times in turns (ours, curl, swaks, ours, ...), medians reported:
  text    a 5 MiB text body. Ours composes it; curl uploads the same message prebuilt (the header block
          our client writes, with a Date of now, and the body); swaks sends the body with --body.
  attach  a short body and one attachment of 5 MiB random bytes. Ours encodes it; swaks --attach.
  cli     a 5 MiB text file with LF line ends, as a user has one: kestrano-cli send --body-file FILE
          beside curl -T FILE --crlf, which sends the same file, its line ends made CR LF.
Per client: CPU time (user + system), wall time, peak resident memory, and the same for a tiny message
(the idle size); then the ratios of ours to the others. The server's own CPU is not counted.
"""
import argparse
import email.utils
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BODY_BYTES = 5 << 20
SENDER = "sender@example.test"
RECIPIENT = "rcpt@example.test"


def serve():
    """The server side: aiosmtpd on 127.0.0.1, accepting and discarding every message."""
    import asyncio

    from aiosmtpd.smtp import SMTP

    class Discard:
        async def handle_DATA(self, server, session, envelope):
            return "250 accepted"

    async def main():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            lambda: SMTP(Discard(), hostname="bench.test", data_size_limit=64 << 20), "127.0.0.1", 0)
        print(server.sockets[0].getsockname()[1], flush=True)
        await server.serve_forever()

    asyncio.run(main())


def text_body(size, line_end=b"\r\n"):
    """Lines of 78 characters and line_end; every tenth begins with a period."""
    lines = []
    total = 0
    n = 0
    while total < size:
        n += 1
        line = chr(ord("a") + n % 26) * 78
        if n % 10 == 0:
            line = "." + line[1:]
        lines.append(line)
        total += 78 + len(line_end)
    return (line_end.decode().join(lines) + line_end.decode()).encode()[:size]


def prebuilt_message(body):
    """The message our client composes for body, as curl is to upload it."""
    header = ("Date: %s\r\nFrom: \"pc\" <%s>\r\nTo: \"Torvane\" <%s>\r\nSubject: [pc] - Test [bench]\r\n"
              "X-Mailer: Dovrin\r\nMIME-Version: 1.0\r\n"
              "Content-Type: text/plain;  boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n\r\n"
              % (email.utils.formatdate(localtime=True), SENDER, RECIPIENT))
    return header.encode() + body + b"\r\n"


def measure(launcher, argv):
    """CPU seconds, wall seconds and peak resident KiB of one run of argv; stops the bench if it fails."""
    child = subprocess.run([launcher] + argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    lines = child.stderr.decode(errors="replace").splitlines()
    if child.returncode != 0 or not lines:
        sys.exit("failed: %s\n%s" % (" ".join(argv), "\n".join(lines)))
    cpu, wall, peak = lines[-1].split()
    return float(cpu), float(wall), int(peak)


def clients(case, build, port, folder):
    """Name and command line of each client for the case, and the same for a tiny message (idle)."""
    ours = os.path.join(build, "bench", "smtp_deliver_client")
    cli = os.path.join(build, "cli", "kestrano-cli")
    paths = {name: os.path.join(folder, name) for name in
             ("body", "tiny", "message", "tiny-message", "file", "short", "lf-body", "lf-tiny")}
    body = text_body(BODY_BYTES)
    contents = {"body": body, "tiny": b"x\r\n", "message": prebuilt_message(body),
                "tiny-message": prebuilt_message(b"x\r\n"), "file": os.urandom(BODY_BYTES),
                "short": b"See the attachment.\r\n", "lf-body": text_body(BODY_BYTES, b"\n"),
                "lf-tiny": b"x\n"}
    for name, data in contents.items():
        with open(paths[name], "wb") as f:
            f.write(data)
    server = ["--server", "127.0.0.1", "--port", str(port), "--from", SENDER, "--to", RECIPIENT,
              "--silent", "2"]
    curl = ["curl", "-sS", "--url", "smtp://127.0.0.1:%d" % port, "--mail-from", SENDER, "--mail-rcpt",
            RECIPIENT, "--upload-file"]
    runs = {}
    if case == "cli":
        send = [cli, "send", "--to", RECIPIENT, "--from", SENDER, "--server", "127.0.0.1", "--port", str(port),
                "--body-file"]
        runs["kestrano"] = (send + [paths["lf-body"]], send + [paths["lf-tiny"]])
        runs["curl"] = (curl + [paths["lf-body"], "--crlf"], curl + [paths["lf-tiny"], "--crlf"])
    elif case == "text":
        runs["kestrano"] = ([ours, str(port), paths["body"]], [ours, str(port), paths["tiny"]])
        runs["curl"] = (curl + [paths["message"]], curl + [paths["tiny-message"]])
        if shutil.which("swaks"):
            runs["swaks"] = (["swaks"] + server + ["--body", "@" + paths["body"]],
                             ["swaks"] + server + ["--body", "@" + paths["tiny"]])
    else:
        runs["kestrano"] = ([ours, str(port), paths["short"], paths["file"]],
                            [ours, str(port), paths["short"], paths["tiny"]])
        if shutil.which("swaks"):
            runs["swaks"] = (["swaks"] + server + ["--body", "@" + paths["short"], "--attach", "@" + paths["file"]],
                             ["swaks"] + server + ["--body", "@" + paths["short"], "--attach", "@" + paths["tiny"]])
    return runs


def profile(case, build, port):
    """Where our client's CPU time goes: perf samples over five runs of the large case. Build with
    -DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer for whole call chains."""
    folder = tempfile.mkdtemp(prefix="kestrano-bench.")
    try:
        big, _ = clients(case, build, port, folder)["kestrano"]
        data = os.path.join(folder, "perf.data")
        loop = "for i in 1 2 3 4 5; do \"$@\" || exit 1; done"
        subprocess.run(["perf", "record", "-q", "-F", "20000", "-g", "-o", data, "--", "sh", "-c", loop, "sh"]
                       + big, check=True, stdout=subprocess.DEVNULL)

        def report(*options):
            text = subprocess.run(["perf", "report", "-i", data, "--stdio", "--comm", "smtp_deliver_cl", "-g",
                                   "none"] + list(options), check=True, capture_output=True, text=True).stdout
            return "\n".join(line.rstrip() for line in text.splitlines() if line and not line.startswith("#"))

        print("== profile of kestrano, %s case (perf, 5 runs)" % case)
        print("-- the client's own functions, time with their callees (kernel and libc) included")
        inclusive = report("--children", "--sort", "dso,symbol", "--percent-limit", "1")
        print("\n".join(line for line in inclusive.splitlines()
                        if "smtp_deliver_client" in line or line.endswith(("] read", "] __send", "] __munmap"))))
        print("-- self time by symbol")
        print(report("--no-children", "--sort", "dso,symbol", "--percent-limit", "2"))
    finally:
        shutil.rmtree(folder)


def run_case(case, build, port, count):
    launcher = os.path.join(build, "bench", "process_usage")
    folder = tempfile.mkdtemp(prefix="kestrano-bench.")
    try:
        runs = clients(case, build, port, folder)
        figures = {name: {"big": [], "idle": []} for name in runs}
        for _ in range(count):
            for name, (big, idle) in runs.items():
                figures[name]["big"].append(measure(launcher, big))
                figures[name]["idle"].append(measure(launcher, idle))
    finally:
        shutil.rmtree(folder)
    print("== %s: %s, %d runs each, medians" % (
        case, {"text": "5 MiB text body", "attach": "one 5 MiB attachment",
               "cli": "5 MiB text file, kestrano-cli send --body-file"}[case], count))
    print("%-10s %10s %10s %12s %12s %14s" % ("client", "CPU ms", "wall ms", "peak MiB", "idle MiB",
                                              "above idle MiB"))
    medians = {}
    for name, f in figures.items():
        cpu = statistics.median(r[0] for r in f["big"]) * 1000
        wall = statistics.median(r[1] for r in f["big"]) * 1000
        peak = statistics.median(r[2] for r in f["big"]) / 1024
        idle = statistics.median(r[2] for r in f["idle"]) / 1024
        medians[name] = (cpu, wall, peak, idle)
        print("%-10s %10.1f %10.1f %12.2f %12.2f %14.2f" % (name, cpu, wall, peak, idle, peak - idle))
    ours = medians["kestrano"]
    print("kestrano above idle: %.3f x the 5 MiB" % ((ours[2] - ours[3]) / 5))
    for name, theirs in medians.items():
        if name != "kestrano":
            print("kestrano / %s: CPU %.2f, wall %.2f, peak %.2f" % (
                name, ours[0] / theirs[0], ours[1] / theirs[1], ours[2] / theirs[2]))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--serve":
        serve()
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--case", choices=["text", "attach", "cli", "all"], default="all")
    parser.add_argument("--profile", action="store_true", help="also profile our client with perf")
    parser.add_argument("build", nargs="?", default="build")
    args = parser.parse_args()
    if os.environ.get("KESTRANO_PRIVATE_NETNS") != "1":
        sys.exit("smtp_delivery_bench: run me through tools/private-netns.sh")
    server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve"], stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline())
        for case in (["text", "attach", "cli"] if args.case == "all" else [args.case]):
            run_case(case, os.path.abspath(args.build), port, args.runs)
            if args.profile:
                profile(case, os.path.abspath(args.build), port)
    finally:
        server.terminate()
        server.wait()


main()
