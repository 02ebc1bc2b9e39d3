"""What tools/demo/run_demo.py takes from the scenario tests' support."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from scenario import (STANDINS, Program, Services, XServer, build_deb,  # noqa: E402
                      make_certificate, purge, wait_for)

__all__ = ["STANDINS", "Program", "Services", "XServer", "build_deb", "make_certificate",
           "wait_for", "shut_down"]


def shut_down(program, services, x, packages):
    """Ends what a demonstration started, whatever state it stopped in."""
    if program:
        program.kill()
    if services:
        services.stop()
    if x:
        x.stop()
    purge(packages)
