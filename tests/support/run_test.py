#!/usr/bin/env python3
"""Runs one test command for CTest.

- Gives the test a file of its own in KAVREL_TEST_LOOPBACK_ONLY: test builds
  of the program name there every host other than this machine they were
  asked to reach (and refuse it). Any name in it fails the test.
- A QtTest suite that skipped cases and failed none exits 77, which CTest
  reports as skipped instead of passed.
"""
import os
import subprocess
import sys
import tempfile
import threading

SKIPPED = 77


def main():
    command = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="kavrel-run-test-") as scratch:
        record = os.path.join(scratch, "non-loopback-hosts")
        env = dict(os.environ, KAVREL_TEST_LOOPBACK_ONLY=record)
        skipped = []
        test = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)

        def relay():
            for raw in test.stdout:
                sys.stdout.buffer.write(raw)
                sys.stdout.flush()
                if raw.startswith(b"SKIP   : "):
                    skipped.append(raw.decode("utf-8", "replace").strip())

        reader = threading.Thread(target=relay, daemon=True)
        reader.start()
        rc = test.wait()
        # A process the test left behind may hold the output open: the test
        # has ended all the same.
        reader.join(5)
        if reader.is_alive():
            print("NOTE: a process the test started still holds its output", flush=True)
        if os.path.exists(record):
            with open(record, encoding="utf-8", errors="replace") as f:
                hosts = f.read().strip()
            if hosts:
                print("FAIL: the test reached beyond this machine:\n" + hosts, flush=True)
                return 1
    if rc == 0 and skipped:
        print("%d case(s) skipped; reported as skipped" % len(skipped), flush=True)
        return SKIPPED
    return rc if rc >= 0 else 128 - rc


if __name__ == "__main__":
    sys.exit(main())
