# -*- coding: utf-8 -*-
# Runs orvant-installer on the target and reads its report.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

KITS = ["cryptopro", "cryptopro-rutoken", "cryptopro-jacarta", "rutoken-full",
        "rutoken-plugin", "jacarta-full", "jacarta-web"]

# Exit codes of the program (orvant-installer(1)).
EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_NO_CONFIGURATION = 3
EXIT_NOT_ROOT = 4
EXIT_MISSING = 5
EXIT_LOCKED = 75


def run_program(module, command, kit, config_url=None, dry_run=False, executable=None):
    """Runs one command; returns (rc, report or None, stderr)."""
    program = executable or module.get_bin_path("orvant-installer", required=True,
                                                opt_dirs=["/usr/bin", "/usr/local/bin"])
    args = [program, command, "--kit", kit, "--json"]
    if dry_run:
        args.append("--dry-run")
    if config_url:
        args += ["--config-url", config_url]
    rc, out, err = module.run_command(args, check_rc=False)
    try:
        report = json.loads(out)
    except ValueError:
        report = None
    if not isinstance(report, dict) or report.get("schema") != "orvant-installer/report":
        report = None
    return rc, report, err


def failure_message(rc, report, err):
    """What to tell when a run did not give a usable report."""
    if report is not None:
        return report.get("msg") or "orvant-installer failed with exit code %d" % rc
    text = (err or "").strip()
    last = text.splitlines()[-1] if text else ""
    return last or "orvant-installer gave no report (exit code %d)" % rc
