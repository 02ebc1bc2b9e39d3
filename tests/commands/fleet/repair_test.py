#!/usr/bin/env python3
"""The program alone killed while dpkg runs a slow postinst (an Ansible
time-out, a dropped session: dpkg lives on in its own process group): an
immediate retry waits for that dpkg, repairs nothing while it runs, then
completes without a failure.

A run cut off while dpkg configures a package, as by a power loss: the
program and dpkg are killed (SIGKILL) while the package's postinst runs.
check then says a repair is needed; the next apply finishes dpkg's work first,
says so in its report, completes the kit and exits 0; dpkg --audit is empty.
Killed once more, the window finishes it in its configuration and shows a row.

repair_test.py PROGRAM WORKDIR   (needs root; changes the system's packages:
run under the shared lock). Exit 77: skipped."""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_support import KIT, PACKAGES, Scenario, World, installed_version, parse  # noqa: E402
from scenario import (build_deb, dpkg_state, purge, run, skip_reason, wait_for,  # noqa: E402
                      waiting_postinst)


def main():
    reason = skip_reason(tools=("dpkg-deb", "Xvfb", "xdotool", "import", "xauth"))
    if reason:
        print("SKIP: " + reason)
        return 77
    program = sys.argv[1]
    scn = Scenario(sys.argv[2])
    check = scn.check
    with scn:
        scn.own_packages(PACKAGES)
        world = World(scn, program)
        started = scn.path("postinst-started")
        release = scn.path("postinst-release")
        # The crypto provider's package waits in its postinst until released.
        build_deb(world.services.root, PACKAGES[0], postinst=waiting_postinst(started, release))

        def killed_mid_postinst():
            """An apply killed, with dpkg, while the CSP's postinst waits."""
            for marker in (started, release):
                if os.path.exists(marker):
                    os.remove(marker)
            proc = world.start("apply", "--kit", KIT, "--json")
            wait_for("the postinst to start", lambda: os.path.exists(started) and
                     len(open(started).read().split()) == 2, timeout=120)
            script, dpkg = (int(pid) for pid in open(started).read().split())
            # Everything at once, as a power loss would: the program's group
            # and dpkg's (the runner starts each tool in a group of its own).
            for group in {os.getpgid(dpkg), os.getpgid(script), proc.pid}:
                try:
                    os.killpg(group, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            proc.wait(30)
            wait_for("dpkg to end", lambda: not os.path.exists("/proc/%d" % dpkg), timeout=30)

        def postinst_started():
            for marker in (started, release):
                if os.path.exists(marker):
                    os.remove(marker)
            proc = world.start("apply", "--kit", KIT, "--json")
            wait_for("the postinst to start", lambda: os.path.exists(started) and
                     len(open(started).read().split()) == 2, timeout=120)
            script, dpkg = (int(pid) for pid in open(started).read().split())
            return proc, dpkg

        # The program alone killed: its dpkg goes on in the postinst.
        proc, dpkg = postinst_started()
        group = os.getpgid(dpkg)
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(30)
        check("program killed: its dpkg lives on", os.path.exists("/proc/%d" % dpkg))
        world.log.clear()
        retry = world.start("apply", "--kit", KIT, "--json")
        check("retry: waits for the previous run's tool, found by its process group",
              world.log.appears("(process group %d) is still at work; waiting up to" % group, 120),
              world.log.lines()[-5:])
        check("retry: nothing repaired or installed while dpkg runs",
              retry.poll() is None and os.path.exists("/proc/%d" % dpkg) and
              not any("--configure" in line or "dpkg -i" in line for line in world.log.lines()),
              [line for line in world.log.lines() if "Repair" in line or "Installer" in line])
        open(release, "w").close()
        out, err = retry.communicate(timeout=600)
        report = parse(out)
        check("retry: exit 0", retry.returncode == 0,
              (retry.returncode, report and report["msg"], err.decode()[-500:]))
        if report:
            check("retry: complete and changed, no failure",
                  report["complete"] and report["changed"] and not report["failed"], report["msg"])
            check("retry: the report says whose tool it waited for, and no repair",
                  report["repair"]["action"] == "none" and
                  "for the previous run's" in (report["repair"]["msg"] or "") and
                  "(process group %d) to end" % group in report["msg"], report["repair"])
        log = "\n".join(world.log.lines())
        check("retry: no installation failed, no repair attempted",
              "installation failed" not in out.decode() + log and "--configure -a" not in log)
        check("retry: every package installed",
              [installed_version(p) for p in PACKAGES] == ["1.0"] * 5,
              [installed_version(p) for p in PACKAGES])
        check("retry: the tool's record is gone",
              not os.path.isdir("/run/orvant-installer") or
              not [n for n in os.listdir("/run/orvant-installer") if n.startswith("tool.")])
        check("killed with dpkg: the sample packages purged first", not purge(PACKAGES))

        killed_mid_postinst()
        state = dpkg_state(PACKAGES[0])
        check("killed: dpkg left the package half configured",
              state in ("half-configured", "unpacked"), state)
        audit = run(["dpkg", "--audit"], check=False).stdout.decode()
        check("killed: dpkg --audit reports it", PACKAGES[0] in audit, audit)

        rc, report, _, err = world.run("check", "--kit", KIT, "--json")
        check("check: exit 5, the repair named as needed",
              rc == 5 and report and report["repair"]["action"] == "needed", (rc, report and report["repair"], err[-300:]))
        check("check: changed nothing", dpkg_state(PACKAGES[0]) == state)

        open(release, "w").close()
        rc, report, _, err = world.run("apply", "--kit", KIT, "--json")
        check("apply: exit 0", rc == 0, (rc, report and report["msg"], err[-500:]))
        if report:
            check("apply: the repair is reported",
                  report["repair"]["action"] == "repaired" and
                  "interrupted installation was finished" in report["msg"],
                  (report["repair"], report["msg"]))
            check("apply: complete", report["complete"] and not report["failed"], report["msg"])
        check("apply: every package installed",
              [installed_version(p) for p in PACKAGES] == ["1.0"] * 5,
              [installed_version(p) for p in PACKAGES])
        audit = run(["dpkg", "--audit"], check=False).stdout.decode()
        check("apply: dpkg --audit is empty", audit.strip() == "", audit)
        log = "\n".join(world.log.lines())
        check("apply: the log says what was repaired",
              "Repair: an interrupted installation was finished (dpkg --configure -a" in log)

        # The window finishes it too, and shows a row for it.
        check("window: the sample packages purged first", not purge(PACKAGES))
        killed_mid_postinst()
        check("window: dpkg left the package half configured",
              dpkg_state(PACKAGES[0]) in ("half-configured", "unpacked"), dpkg_state(PACKAGES[0]))
        open(release, "w").close()
        scn.xserver()
        window = scn.program(program)
        window.click("Запустить проверку")
        wait_for("the check", lambda: "Перейти к настройке" in window.buttons(), 120)
        window.click("Перейти к настройке")
        wait_for("the configuration", lambda: "Завершить настройку" in window.buttons(), 300)
        scn.shot("window_repaired")
        labels = window.labels()
        check("window: the repair has its row", "Установили Пакеты прерванной установки" in labels,
              labels)
        # apply added the certificates already: the window finds them.
        check("window: certificates already in the store are found, not installed",
              "Нашли Корневые сертификаты" in labels, labels)
        check("window: every package installed",
              [installed_version(p) for p in PACKAGES] == ["1.0"] * 5)
        audit = run(["dpkg", "--audit"], check=False).stdout.decode()
        check("window: dpkg --audit is empty", audit.strip() == "", audit)
    return scn.result()


if __name__ == "__main__":
    sys.exit(main())
