"""The dialog's start-up under Xvfb beside the floor that Qt sets: exec to the window's first complete
paint (mapped, controls drawn, the adapter panel filled), and the idle window's peak resident memory, for
build/app/kestrano and build/bench/floor_dialog (a bare Qt dialog of the same controls), run in turns.

Usage: /usr/bin/python3 bench/dialog_startup.py BUILD-DIR [ROUNDS]   (inside tools/private-netns.sh)
Reports figures; asserts nothing.
"""
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from desktop import Desktop  # noqa: E402


def measure(timer, program, env):
    out = subprocess.run([timer, "Kestrano", program], env=env, capture_output=True, text=True, check=True)
    return {k: float(v) for k, v in (field.split("=") for field in out.stdout.split())}


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    timer = os.path.join(build, "bench", "first_paint")
    programs = {"kestrano": os.path.join(build, "app", "kestrano"),
                "floor": os.path.join(build, "bench", "floor_dialog")}
    desktop = Desktop(accessibility=False).start()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "AT_SPI", "QT_"))}
    env.update(desktop.env)
    env.update({"QT_QPA_PLATFORM": "xcb", "LANG": "C.UTF-8"})
    results = {name: [] for name in programs}
    try:
        for name, program in programs.items():  # one warm-up each: fonts and libraries into the page cache
            measure(timer, program, env)
        for _ in range(rounds):
            for name, program in programs.items():
                results[name].append(measure(timer, program, env))
    finally:
        desktop.stop()

    def median(name, key):
        return statistics.median(r[key] for r in results[name])

    print("%d rounds, medians (min-max)" % rounds)
    print("%-9s %12s %14s %18s %16s" % ("", "mapped ms", "first draw ms", "complete ms", "peak RSS MiB"))
    for name in programs:
        rows = results[name]
        print("%-9s %12.1f %14.1f %11.1f (%.0f-%.0f) %9.1f (%.1f-%.1f)" % (
            name, median(name, "map_ms"), median(name, "first_draw_ms"), median(name, "complete_ms"),
            min(r["complete_ms"] for r in rows), max(r["complete_ms"] for r in rows),
            median(name, "peak_rss_kib") / 1024, min(r["peak_rss_kib"] for r in rows) / 1024,
            max(r["peak_rss_kib"] for r in rows) / 1024))
    print("ratio kestrano/floor: first complete paint %.2f, peak RSS %.2f" % (
        median("kestrano", "complete_ms") / median("floor", "complete_ms"),
        median("kestrano", "peak_rss_kib") / median("floor", "peak_rss_kib")))


if __name__ == "__main__":
    main()
