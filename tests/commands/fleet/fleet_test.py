#!/usr/bin/env python3
"""Fleet mode through the real program: "check" and "apply" as root against
the loopback HTTPS services, installing real sample .deb packages, with the
crypto provider's stand-ins. Every report is validated against the schema.

fleet_test.py PROGRAM WORKDIR   (needs root; changes the system's packages:
run under the shared lock). Exit 77: skipped."""

import fcntl
import os
import pty
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_support import (KIT, LOCK, PACKAGES, HeldLock, Scenario, World, dpkg_log_since,  # noqa: E402
                           dpkg_log_size, installed_version, parse, purge, run, run_log,
                           validator)


def actions(report, key="packages"):
    return [entry["action"] for entry in report[key]]


def main():
    if os.geteuid() != 0:
        print("SKIP: needs root")
        return 77
    program = sys.argv[1]
    schema = validator()
    scn = Scenario(sys.argv[2])
    check = scn.check

    def valid(name, report):
        errors = [e.message for e in schema.iter_errors(report)] if report else ["no report"]
        check(name + ": report matches the schema", not errors, errors[:3])

    def one_report(name, out, report):
        check(name + ": standard output is the report alone",
              report is not None and out.count("\n") == 1 and out.endswith("\n"), out[:300])

    with scn:
        scn.own_packages(PACKAGES)
        world = World(scn, program)
        standins = world.standins

        # Bad input: nothing runs, the words are listed.
        rc, report, out, err = world.run("check", "--kit", "cryptopro-foo")
        check("unknown kit: usage error 2", rc == 2, rc)
        check("unknown kit: valid kits listed",
              "unknown kit" in err and "kits: cryptopro, cryptopro-rutoken, cryptopro-jacarta, "
              "rutoken-full, rutoken-plugin, jacarta-full, jacarta-web" in err, err)
        check("unknown kit: nothing on standard output", out == "", out)
        rc, _, out, err = world.run("verify", "--kit", KIT)
        check("unknown command: usage error 2 listing the commands",
              rc == 2 and "check, apply" in err, (rc, err))
        rc, _, _, err = world.run("apply", "--kit", KIT, "--force")
        check("unknown option: usage error 2 listing the options",
              rc == 2 and "--dry-run, --config-url" in err, (rc, err))
        rc, _, _, err = world.run("check", "--kit", KIT, "--config-url", "http://127.0.0.1/c.json")
        check("plain http configuration address: usage error 2",
              rc == 2 and "https://" in err, (rc, err))
        rc, _, out, _ = world.run("--help")
        check("--help: the program's usage with its commands, exit 0",
              rc == 0 and out.startswith("Usage: orvant-installer") and "  check " in out and
              "  apply " in out, (rc, out))
        rc, _, out, _ = world.run("check", "--help")
        check("check --help: usage on standard output, exit 0",
              rc == 0 and out.startswith("Usage: orvant-installer check"), (rc, out))
        nobody_data = scn.path("data-nobody")
        rc, _, out, err = world.run("apply", "--kit", KIT, "--json", data=nobody_data,
                                    prefix=["setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"])
        check("not root: exit 4 with a plain message", rc == 4 and "must run as root" in err,
              (rc, err))
        check("not root: nothing done (no data directory)", not os.path.exists(nobody_data))

        # A clean machine, but for a CSP older than the kit's minimum.
        run(["dpkg", "-i", world.old_csp])
        before = dpkg_log_size()
        rc, report, out, err = world.run("check", "--kit", KIT, "--json")
        check("check, clean: exit 5", rc == 5, (rc, err))
        one_report("check", out, report)
        valid("check", report)
        if report:
            check("check, clean: the old CSP to upgrade, every other package to install",
                  actions(report) == ["upgrade"] + ["install"] * 4, actions(report))
            check("check, clean: the old CSP's version is reported",
                  report["packages"][0]["version_before"] == "0.9", report["packages"][0])
            check("check, clean: both certificates missing",
                  actions(report, "root_certificates") == ["add"] * 2, report["root_certificates"])
            check("check, clean: sites to register",
                  report["trusted_sites"]["action"] == "configure" and
                  report["trusted_sites"]["before"] == [], report["trusted_sites"])
            check("check: not changed, not failed, not complete",
                  (report["changed"], report["failed"], report["complete"]) == (False, False, False))
            check("check: msg names what is missing", "5 packages missing" in report["msg"],
                  report["msg"])
            check("check: kit and sha256 of the document",
                  report["kit"] == KIT and len(report["config_sha256"] or "") == 64, report)
        check("check: progress as plain lines on standard error",
              "[2/8] КриптоПро CSP: missing (needs 1.0), has 0.9" in err and "\r" not in err, err)
        check("check installs nothing", dpkg_log_since(before) == "")

        # On a terminal the step's line is rewritten in place.
        master, slave = pty.openpty()
        proc = world.start("check", "--kit", KIT, "--json", stderr=slave)
        os.close(slave)
        tty = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            tty += chunk
        proc.communicate(timeout=120)
        os.close(master)
        check("on a terminal the progress line is rewritten", b"\r\x1b[K[2/8]" in tty, tty[:300])

        # A dry run changes nothing but says what would change.
        standins.clear_calls()
        before = dpkg_log_size()
        rc, report, out, err = world.run("apply", "--kit", KIT, "--dry-run", "--json")
        check("dry run: exit 0", rc == 0, (rc, err))
        valid("dry run", report)
        if report:
            check("dry run: changed (would change), dry_run true",
                  report["changed"] is True and report["dry_run"] is True, report["msg"])
            check("dry run: msg says what apply would do",
                  report["msg"].startswith("dry run: apply would change"), report["msg"])
        check("dry run: no package installed",
              dpkg_log_since(before) == "" and installed_version(PACKAGES[1]) is None)
        check("dry run: no certmgr -inst, no cpconfig -add",
              not any(c.startswith("-inst") for c in standins.calls("certmgr")) and
              not any("-add" in c for c in standins.calls("cpconfig")),
              standins.calls("certmgr") + standins.calls("cpconfig"))
        check("dry run: stores and sites untouched",
              standins.stored_certificates() == [] and standins.registered_sites() == [])

        # A site someone else registered: the plug-in's list is shared.
        with open(standins.sites_path(), "w") as sites:
            sites.write("https://intranet.local\n")

        # apply installs what is missing and upgrades the old CSP.
        world.log.clear()
        rc, report, out, err = world.run("apply", "--kit", KIT, "--json")
        check("apply: exit 0", rc == 0, (rc, err, report and report["msg"]))
        lines = world.log.lines()

        def first(test):
            return next((i for i, line in enumerate(lines) if test(line)), None)
        fetched = first(lambda line: "DownloadFile " in line and PACKAGES[1] + ".deb " in line and
                        line.endswith(": start"))
        installed = first(lambda line: "Installer: packages installed successful" in line)
        check("apply: the plug-in's file is fetched while the CSP installs",
              None not in (fetched, installed) and fetched < installed, (fetched, installed))
        check("apply: each package file is fetched once",
              all(sum(1 for line in lines if "DownloadFile " in line and name + ".deb " in line and
                      line.endswith(": start")) == 1 for name in PACKAGES))
        check("apply: the control panel's file goes to dpkg -i (nothing it needs is missing)",
              any("every dependency of %s.deb is installed: dpkg -i" % PACKAGES[4] in line for line in lines))
        one_report("apply", out, report)
        valid("apply", report)
        if report:
            check("apply: changed, complete, not failed",
                  (report["changed"], report["complete"], report["failed"]) == (True, True, False),
                  report["msg"])
            check("apply: the CSP upgraded, every other package installed",
                  actions(report) == ["upgrade"] + ["install"] * 4, actions(report))
            csp = report["packages"][0]
            check("apply: CSP 0.9 -> 1.0",
                  (csp["version_before"], csp["version_after"]) == ("0.9", "1.0"), csp)
            check("apply: certificates added with thumbprint and subject",
                  actions(report, "root_certificates") == ["add"] * 2 and
                  report["root_certificates"][0]["subject"] == "CN=root-one",
                  report["root_certificates"])
            check("apply: sites before and after, the foreign one kept",
                  report["trusted_sites"]["before"] == ["https://intranet.local"] and
                  report["trusted_sites"]["after"] == ["https://a.example", "https://b.example",
                                                       "https://intranet.local"],
                  report["trusted_sites"])
        check("apply: dpkg sees all five",
              [installed_version(p) for p in PACKAGES] == ["1.0"] * 5)
        check("apply: two certificates in the store", len(standins.stored_certificates()) == 2)
        check("apply: sites registered, the foreign one kept",
              standins.registered_sites() == ["https://a.example", "https://b.example",
                                              "https://intranet.local"],
              standins.registered_sites())

        # A second apply changes nothing and runs no installer.
        standins.clear_calls()
        before = dpkg_log_size()
        rc, report, out, err = world.run("apply", "--kit", KIT, "--json")
        check("second apply: exit 0", rc == 0, (rc, err))
        valid("second apply", report)
        if report:
            check("second apply: changed false", report["changed"] is False, report["msg"])
            check("second apply: nothing done",
                  actions(report) == ["none"] * 5 and
                  actions(report, "root_certificates") == ["none"] * 2 and
                  report["trusted_sites"]["action"] == "none", report)
            check("second apply: msg", "already configured" in report["msg"], report["msg"])
            text = run_log(report)
            check("second apply: no installer in the log",
                  bool(text) and "Installing: " not in text and "Installer: " not in text,
                  text[-2000:])
            check("second apply: skips are logged",
                  "already in the machine root store" in text and
                  "already registered, not written again" in text)
        check("second apply: dpkg not run to install", dpkg_log_since(before) == "",
              dpkg_log_since(before)[:500])
        check("second apply: no certmgr -inst",
              not any(c.startswith("-inst") for c in standins.calls("certmgr")),
              standins.calls("certmgr"))
        check("second apply: no cpconfig -add",
              not any("-add" in c for c in standins.calls("cpconfig")),
              standins.calls("cpconfig"))
        rc, report, _, _ = world.run("check", "--kit", KIT, "--json")
        check("check on a configured machine: exit 0, complete",
              rc == 0 and report and report["complete"] is True, (rc, report and report["msg"]))

        # Human-readable report without --json.
        rc, _, out, _ = world.run("check", "--kit", KIT)
        check("without --json: a readable report", rc == 0 and out.startswith(
            "kit cryptopro-rutoken is complete\npackages:\n"), out[:200])

        # The configuration service down, or without the document.
        rc, report, out, err = world.run("apply", "--kit", KIT, "--json", "--config-url",
                                         "https://127.0.0.1:9/api/x.json")
        valid("service down", report)
        print("service down: " + (report["msg"] if report else "-"))
        check("service down: exit 3 with the reason",
              rc == 3 and report and "could not be downloaded" in report["msg"] and
              report["msg"].count(":") >= 2 and report["failed"], (rc, report and report["msg"]))
        world.services.withdraw()
        rc, report, _, _ = world.run("check", "--kit", KIT, "--json")
        check("no document: exit 3", rc == 3 and report and report["failed"], (rc, report))
        world.publish()

        # Another run holds the lock: refused at once, nothing done.
        with open(LOCK, "a+") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            held.seek(0)
            held.truncate()
            held.write("4242\n")
            held.flush()
            rc, report, _, err = world.run("apply", "--kit", KIT, "--json")
        valid("lock held", report)
        check("lock held: exit 75, failed, the holder named",
              rc == 75 and report and report["failed"] and "process 4242" in report["msg"],
              (rc, report and report["msg"], err))

        # --lock-timeout: a lock never released is given up at the end of the
        # wait, not before; one released during the wait lets the run proceed.
        held = HeldLock()
        scn.defer("releasing the run lock", held.release)
        start = time.monotonic()
        rc, report, _, err = world.run("check", "--kit", KIT, "--json", "--lock-timeout", "2")
        elapsed = time.monotonic() - start
        valid("lock held past the wait", report)
        waited = re.search(r"; waited (\d+) s;", report["msg"]) if report else None
        check("lock held past --lock-timeout: exit 75, the holder and the wait named",
              rc == 75 and report and report["failed"] and "process 4242" in report["msg"] and
              waited and int(waited.group(1)) >= 2, (rc, report and report["msg"]))
        check("lock held past --lock-timeout: not given up before the wait was over",
              elapsed >= 2, elapsed)
        check("lock held past --lock-timeout: standard error says it waits",
              "waiting up to 2 s for the run lock: another orvant-installer run (process 4242)" in err,
              err)
        world.log.clear()
        proc = world.start("check", "--kit", KIT, "--json", "--lock-timeout", "300")
        waiting = world.log.appears("waiting up to 300 s for the run lock", 120)
        held.release()
        out, err = proc.communicate(timeout=300)
        report = parse(out)
        valid("lock released during the wait", report)
        check("lock released during --lock-timeout: the run proceeds, complete",
              waiting and proc.returncode == 0 and report and not report["failed"] and
              report["complete"] is True, (proc.returncode, report and report["msg"], err.decode()[-500:]))
        check("lock released during --lock-timeout: the log says it waited",
              world.log.appears("took the run lock after waiting", 5))
        rc, _, _, err = world.run("apply", "--kit", KIT, "--lock-timeout", "86401")
        check("--lock-timeout past a day: usage error 2 naming the bounds",
              rc == 2 and "--lock-timeout must be a whole number of seconds from 0 to 86400" in err,
              (rc, err))

        # SIGTERM during the first download: that package finishes, nothing
        # else starts, the report says so.
        check("SIGTERM: the sample packages purged first", not purge(PACKAGES))
        world.reset_crypto()
        world.publish(delay=2500)
        # Only this run's log may answer: earlier ones installed the CSP too.
        world.log.clear()
        proc = world.start("apply", "--kit", KIT, "--json")
        check("SIGTERM: sent while the first package installs",
              world.log.appears('Installing: "КриптоПро CSP 1.0": start', 60))
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=120)
        report = parse(out)
        valid("interrupted", report)
        check("SIGTERM: exit 1", proc.returncode == 1, (proc.returncode, err.decode()[-500:]))
        if report:
            check("SIGTERM: failed, msg names the signal",
                  report["failed"] and report["msg"].startswith("interrupted by SIGTERM"),
                  report["msg"])
            check("SIGTERM: the package under way finished, the rest not started",
                  actions(report) == ["install"] + ["skipped"] * 4 and
                  actions(report, "root_certificates") == ["skipped"] * 2, actions(report))
        check("SIGTERM: only the first package installed",
              [installed_version(p) for p in PACKAGES] == ["1.0", None, None, None, None])
        check("SIGTERM: no certificate added", standins.stored_certificates() == [])
    return scn.result()


if __name__ == "__main__":
    sys.exit(main())
