# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Orvant. All rights reserved; see LICENSE.
# Runs orvant-installer on the target and reads its report.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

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

# The program's own bound for --lock-timeout: a day.
LOCK_TIMEOUT_MAX = 86400
SEARCH_DIRS = ["/usr/bin", "/usr/local/bin"]


def common_options():
    """Options every module of the collection takes."""
    return dict(
        kit=dict(type="str", required=True, choices=KITS),
        config_url=dict(type="str"),
        executable=dict(type="path"),
        lock_timeout=dict(type="int", default=0),
        offline_source=dict(type="path"),
    )


def find_program(module, executable):
    """The program's path on the target; fails the task with the reason when
    it is not there, rather than with the operating system's errno."""
    hint = "install the orvant-installer package there (the role orvant.installer.kit does)"
    if executable:
        if not os.path.exists(executable):
            module.fail_json(msg="orvant-installer is not installed on the target: %s does not "
                                 "exist; %s" % (executable, hint))
        if os.path.isdir(executable) or not os.access(executable, os.X_OK):
            module.fail_json(msg="%s on the target is not an executable program" % executable)
        return executable
    program = module.get_bin_path("orvant-installer", required=False, opt_dirs=SEARCH_DIRS)
    if not program:
        module.fail_json(msg="orvant-installer is not installed on the target (not on the "
                             "search path, nor in %s); %s" % (", ".join(SEARCH_DIRS), hint))
    return program


def check_lock_timeout(module, seconds):
    if seconds < 0 or seconds > LOCK_TIMEOUT_MAX:
        module.fail_json(msg="lock_timeout must be from 0 to %d seconds, not %d"
                             % (LOCK_TIMEOUT_MAX, seconds))


def run_program(module, command, dry_run=False):
    """Runs one command with the module's options; returns (rc, report or
    None, stderr)."""
    p = module.params
    check_lock_timeout(module, p["lock_timeout"])
    args = [find_program(module, p["executable"]), command, "--kit", p["kit"], "--json"]
    if dry_run:
        args.append("--dry-run")
    if p["config_url"]:
        args += ["--config-url", p["config_url"]]
    if p["lock_timeout"]:
        args += ["--lock-timeout", str(p["lock_timeout"])]
    if p["offline_source"]:
        args += ["--from", p["offline_source"]]
    rc, out, err = module.run_command(args, check_rc=False)
    try:
        report = json.loads(out)
    except ValueError:
        report = None
    if not isinstance(report, dict) or report.get("schema") != "orvant-installer/report":
        report = None
    return rc, report, err


def _lines(text):
    return [line.strip() for line in (text or "").splitlines() if line.strip()]


def failure_message(rc, report, err):
    """One line that says why a run failed. A report carries its own; a
    usage error's reason is the program's first line on standard error (the
    last only points at --help)."""
    if report is not None and report.get("msg"):
        return report["msg"]
    lines = _lines(err)
    if rc == EXIT_USAGE and lines:
        return lines[0]
    if rc == EXIT_NOT_ROOT:
        return (lines[0] if lines else "orvant-installer must run as root") + \
            " (set become: true on the task or play)"
    if rc < 0:
        return "orvant-installer was killed by signal %d before it gave a report" % -rc
    if lines:
        return "orvant-installer ended with exit code %d without a report: %s" % (rc, lines[-1])
    return "orvant-installer ended with exit code %d without a report" % rc


def failure_result(rc, report, err):
    """What a failed task returns: a short msg, the exit code and the report
    once; standard error only when there is no report to tell the story."""
    result = dict(msg=failure_message(rc, report, err), rc=rc, exit_code=rc)
    if report is not None:
        result["report"] = report
    elif err:
        result["stderr"] = err
    return result
