#!/usr/bin/env python3
"""What the log service costs a run (prints figures; passes or fails
nothing). As root, a no-op "check" of a configured five-package kit on the
loopback services, with the log service:

  off          log_upload = off in the settings file;
  answering    the loopback service;
  refused      a port nobody listens on (connection refused);
  silent       a service that takes the request and never answers.

Each figure is the median wall time of ROUNDS runs and its difference from
"off". Usage: [ROUNDS=5] bench/log_service_bench.py [BUILD_DIR]"""

import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "commands", "fleet"))
from fleet_support import KIT, PACKAGES, World, purge  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    if os.geteuid() != 0:
        sys.exit("needs root: it installs sample packages")
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    program = os.path.join(build, "tools", "loopback", "orvant-installer-loopback")
    rounds = int(os.environ.get("ROUNDS", "5"))
    work = tempfile.mkdtemp(prefix="kavrel-log-bench-")
    world = World(work, program)
    try:
        settings = os.path.join(work, "settings.conf")
        env = dict(world.env(), KAVREL_TEST_SETTINGS=settings)
        subprocess.run([program, "apply", "--kit", KIT], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cases = [
            ("off", "log_upload = off\n", world.services.base),
            ("answering", "", world.services.base),
            ("refused", "", "https://127.0.0.1:%d" % free_port()),
            ("silent", "", world.services.base + "/stall"),
        ]
        medians = {}
        for name, text, log_url in cases:
            with open(settings, "w") as out:
                out.write(text)
            times = []
            for _ in range(rounds):
                start = time.perf_counter()
                proc = subprocess.run([program, "check", "--kit", KIT],
                                      env=dict(env, KAVREL_TEST_LOG_URL=log_url),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                times.append(time.perf_counter() - start)
                if proc.returncode != 0:
                    sys.exit("check failed (%d) with the log service %s" % (proc.returncode, name))
            medians[name] = statistics.median(times)
            against = medians[name] - medians.get("off", medians[name])
            print("%-10s %6.2f s  (%+.2f s against off)" % (name, medians[name], against))
    finally:
        world.stop()
        purge(PACKAGES)


if __name__ == "__main__":
    main()
