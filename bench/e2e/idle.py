#!/usr/bin/env python3
"""What the real mirvo-recorder costs while it waits, and how long it takes to start.

    bench/e2e/idle.py --bin-dir build/bin [--seconds 60] [--starts 10]

Prints figures; asserts nothing about them. The app runs signed in (Control+Space
shortcut, onboarding done) on a private headless desktop, as the end-to-end tests run it:

- start-up: from the exec of the app to its "Pronto" status line (MIRVO_TRACE_STATUS=1
  writes each status on standard error, stamped when it arrives), over `--starts` fresh
  starts; median, minimum and maximum;
- idle: after the start has settled, over `--seconds`, the app's CPU share, and for every
  thread the wake-ups a second (context switches: each is one time the thread was put to
  sleep or pre-empted and later run again), from /proc/<pid>/task/*/status;
- resident memory (VmRSS) at the end of the idle period.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from harness import HOTKEY_LABEL, World  # noqa: E402


def cpu_seconds(path):
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime


def status_fields(path, keys):
    values = {}
    with open(path) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in keys:
                values[key] = int(rest.split()[0])
    return values


def threads(pid):
    """{tid: (name, switches, cpu seconds)} of every thread alive now."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(f"{base}/comm") as f:
                name = f.read().strip()
            s = status_fields(f"{base}/status",
                              ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"))
            cpu = cpu_seconds(f"{base}/stat")
        except OSError:
            continue  # ended meanwhile
        out[int(tid)] = (name, s["voluntary_ctxt_switches"] + s["nonvoluntary_ctxt_switches"], cpu)
    return out


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def stop_app(world):
    child = world.app
    if child is not None and child.poll() is None:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    world._children = [(n, c) for n, c in world._children if c is not child]
    world.app = None


def time_to_ready(world):
    t0 = time.time()
    world.start_app()
    _, t_ready, _ = world.wait_status(f"Pronto ({HOTKEY_LABEL})", 30)
    return (t_ready - t0) * 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin-dir", default=os.path.join(SOURCE_DIR, "build", "bin"))
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--starts", type=int, default=10)
    args = parser.parse_args()

    print(f"machine: {os.cpu_count()} cores, load average {load_average()}")
    with World(args.bin_dir, SOURCE_DIR) as world:
        world.start_platform()
        world.write_config(auth=world.signed_in_session())

        starts = []
        for _ in range(args.starts):
            starts.append(time_to_ready(world))
            time.sleep(0.5)  # whatever the start left running settles before the stop
            stop_app(world)
        if starts:
            print(f"exec to 'Pronto', median of {len(starts)}: {statistics.median(starts):.0f} ms"
                  f"  (min {min(starts):.0f}, max {max(starts):.0f}; "
                  f"all: {', '.join(f'{s:.0f}' for s in starts)})")

        time_to_ready(world)
        pid = world.app.pid
        time.sleep(3.0)  # start-up work settles before the idle period
        before, c0, w0 = threads(pid), cpu_seconds(f"/proc/{pid}/stat"), time.monotonic()
        time.sleep(args.seconds)
        after, c1, w1 = threads(pid), cpu_seconds(f"/proc/{pid}/stat"), time.monotonic()
        memory = status_fields(f"/proc/{pid}/status", ("VmRSS",))
        span = w1 - w0

        print(f"idle over {span:.0f} s (signed in, nothing happening), "
              f"load average now {load_average()}:")
        print(f"  CPU: {100.0 * (c1 - c0) / span:.3f} % of one core")
        total = 0.0
        rows = []
        for tid, (name, switches, cpu) in sorted(after.items()):
            was = before.get(tid)
            woke = (switches - was[1]) / span if was else float("nan")
            used = (cpu - was[2]) if was else float("nan")
            if was:
                total += woke
            rows.append((name, tid, woke, used, was is None))
        print(f"  wake-ups: {total:.2f} a second, all threads")
        for name, tid, woke, used, new in rows:
            note = "  (started during the period)" if new else ""
            print(f"    {name:<16} tid {tid:<8} {woke:7.2f}/s  cpu {used:.2f} s{note}")
        print(f"  resident memory: {memory['VmRSS'] / 1024:.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
