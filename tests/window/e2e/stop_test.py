#!/usr/bin/env python3
"""Closing the window during a configuration and answering «Да», as a person
would with the title bar's button: the real program as root in a real X
window against loopback HTTPS services, installing real .deb packages.

1. During a slow download: the program exits within about a second (3 s
   allowed; the figure is printed), nothing is installed, no partial file is
   left in its Downloads folder and no process of its own is left running.
2. While a package's postinst runs: the window stays, says «Завершаем текущую
   установку…» with every button disabled and ignores a second close; once
   the postinst ends it closes by itself, the package is installed and the
   next one was never started.
3. A configuration that fails: the message names the failed row, says that
   «Изменить» retries, and «Показать журнал» opens this run's log.

stop_test.py PROGRAM XCLOSE WORKDIR   (needs root, Xvfb, xdotool, ImageMagick;
changes the system's packages: run under the shared lock)
Screenshots are left in WORKDIR/screens. Exit 77: skipped."""

import datetime
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "commands", "fleet"))
from fleet_support import PACKAGES, World  # noqa: E402
from scenario import (Scenario, build_deb, dpkg_state, purge, skip_reason, wait_for,  # noqa: E402
                      waiting_postinst)

WINDOW = "Кавриль"
QUESTION = "orvant-installer"
STOPPING = "Завершаем текущую установку…"
FAILED = "Не удалось настроить компьютер"
RETRY = "Нажмите «Изменить», чтобы попробовать снова."
STEP = "InstallingAndConfiguringPackages: "
CLOSED = "MainWindow: the user closed the program during configuration"
# The slow download's delay (ms): far longer than the stop may take.
DOWNLOAD_DELAY = 30000
# "Within about a second", with room for a loaded machine.
EXIT_BOUND = 3.0


def session_members(sid):
    """Live processes of that session: the program's children keep its
    session though each runs in a process group of its own."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: fields follow the last ")".
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append((int(entry), stat[stat.index("(") + 1:stat.rindex(")")]))
    return found


def running_copies(binary):
    """Processes running the program's binary, wherever they are."""
    real = os.path.realpath(binary)
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == real:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def downloads_folder(program):
    return os.path.join(program.data, "Kavrel", "Downloads")


def downloads(program):
    folder = downloads_folder(program)
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def part_files(program):
    return [n for n in downloads(program) if n.endswith(".part")]


def open_in_downloads(program):
    """Files the program holds open in its Downloads folder: a download's
    partial file may have no name there yet (O_TMPFILE)."""
    folder = downloads_folder(program) + "/"
    found = []
    fds = "/proc/%d/fd" % program.proc.pid
    try:
        for fd in os.listdir(fds):
            try:
                target = os.readlink(os.path.join(fds, fd))
            except OSError:
                continue
            if target.startswith(folder):
                found.append(target[len(folder):])
    except OSError:
        pass
    return found


def refreshed(program, times=3, timeout=10):
    """Waits until the window's dump has been written anew times over: what
    the window does with an event shows by then."""
    def stamp():
        try:
            s = os.stat(program.dump)
            return (s.st_ino, s.st_mtime_ns)
        except OSError:
            return None
    seen = [stamp()]

    def changed():
        now = stamp()
        if now != seen[-1]:
            seen.append(now)
        return len(seen) > times
    wait_for("the window's dump to be refreshed", changed, timeout, 0.02)


def main_window(program):
    return program.window(WINDOW) or {}


def to_configuration(program):
    program.click("Запустить проверку")
    wait_for("the check", lambda: "Перейти к настройке" in program.buttons(), 120)
    program.click("Перейти к настройке")


def ask_to_close(scn, xclose, program):
    """The title bar's close button; the question must come."""
    scn.x.player.close_window(xclose, WINDOW)
    wait_for("the close question", lambda: program.window(QUESTION), 30)


def logged_at(program, ending):
    """When the program logged the first line with that ending (seconds
    since the epoch), or None."""
    for line in program.log.lines():
        if line.endswith(ending):
            stamp = re.match(r"\[(\d+ \w+ [\d:]+):(\d+) (\d+)\]", line)
            if stamp:
                moment = datetime.datetime.strptime(stamp.group(1) + " " + stamp.group(3),
                                                    "%d %B %H:%M:%S %Y")
                return moment.timestamp() + int(stamp.group(2)) / 1000.0
    return None


def uploads(world, text):
    """How many log lines containing text the log service has received."""
    return sum(1 for p in world.services.puts() if p["path"] == "/signlog/" and text in p["body"])


def stop_during_download(scn, world, binary, xclose):
    check = scn.check
    world.publish(delay=DOWNLOAD_DELAY)
    sent = uploads(world, CLOSED)
    program = scn.program(binary, scn.path("download"))
    to_configuration(program)
    # The download is under way: its step has started and its partial file is open.
    wait_for("the first package's download", lambda: program.log.appears(
        "/files/%s.deb?delay=%d " % (PACKAGES[0], DOWNLOAD_DELAY), 0) and
        open_in_downloads(program), 60)
    print("NOTE: open in Downloads during the download: %s; listed: %s"
          % (open_in_downloads(program), downloads(program)), flush=True)
    ask_to_close(scn, xclose, program)
    program.click("Да", title=QUESTION)
    asked = time.monotonic()
    try:
        code = program.proc.wait(EXIT_BOUND)
    except subprocess.TimeoutExpired:
        code = None
    took = time.monotonic() - asked
    ended = time.time()
    closed = logged_at(program, CLOSED)
    print("MEASURE: during a download, exit %.2f s after the click on «Да» returned, %s s after "
          "the program logged it" % (took, "%.3f" % (ended - closed) if closed else "?"), flush=True)
    check("download: the program exits within %g s of «Да»" % EXIT_BOUND, code is not None,
          "still running after %.2f s" % took)
    if code is None:
        code = program.wait_exit(60)
    check("download: exit code 0", code == 0, code)
    left = session_members(program.proc.pid)
    check("download: no process of the program's is left", not left, left)
    copies = running_copies(binary)
    check("download: no copy of the program runs", not copies, copies)
    check("download: no partial file left", not part_files(program), downloads(program))
    check("download: no package file in Downloads",
          not [n for n in downloads(program) if n.endswith(".deb")], downloads(program))
    states = {p: dpkg_state(p) for p in PACKAGES}
    check("download: no sample package installed", not any(states.values()), states)
    log = program.log.lines()
    check("download: the log says the download was stopped",
          any("stopped by the user" in line for line in log))
    check("download: the log says the step was stopped",
          any(line.endswith("MainWindow: the step under way is stopped; the window closes")
              for line in log))
    check("download: no other package was started", program.log.count(STEP + "start") == 1,
          program.log.count(STEP + "start"))
    check("download: the close was sent to the log service", uploads(world, CLOSED) == sent + 1)


def stop_during_tool(scn, world, binary, xclose):
    check = scn.check
    # On its own, whatever the first part left.
    left = purge(PACKAGES)
    check("tool: the sample packages purged first", not left, left)
    started = scn.path("postinst-started")
    release = scn.path("postinst-release")
    # The crypto provider's package waits in its postinst until released.
    build_deb(world.services.root, PACKAGES[0], postinst=waiting_postinst(started, release))
    world.publish()
    sent = uploads(world, CLOSED)
    program = scn.program(binary, scn.path("tool"))
    to_configuration(program)
    wait_for("the postinst to start", lambda: os.path.exists(started) and
             len(open(started).read().split()) == 2, 120)
    script, dpkg = (int(pid) for pid in open(started).read().split())
    ask_to_close(scn, xclose, program)
    program.click("Да", title=QUESTION)
    wait_for("the stopping state", lambda: STOPPING in program.labels(), 10)
    refreshed(program)
    scn.shot("stop_01_finishing_installation")
    window = main_window(program)
    buttons = [(b["text"].strip(), b["enabled"]) for b in window.get("buttons", [])]
    check("tool: the window stays after «Да»", program.proc.poll() is None)
    check("tool: «Завершаем текущую установку…» shown", STOPPING in program.labels(),
          program.labels())
    check("tool: the window has buttons, all disabled",
          buttons and not any(enabled for _, enabled in buttons), buttons)
    check("tool: the stop and «Изменить» are among them",
          {"Остановить настройку", "Изменить"} <= {t for t, _ in buttons}, buttons)
    check("tool: the log says a package tool is running", program.log.appears(
        "MainWindow: a package tool is running: the window closes once it has finished", 5))

    # A second close is ignored: no question, the window stays.
    scn.x.player.close_window(xclose, WINDOW)
    refreshed(program)
    check("tool: a second close asks nothing", not program.window(QUESTION))
    check("tool: a second close leaves the window", program.proc.poll() is None and
          STOPPING in program.labels())
    check("tool: the postinst is still waiting", os.path.exists("/proc/%d" % script))

    open(release, "w").close()
    released = time.monotonic()
    code = program.wait_exit(120)
    print("MEASURE: exit %.2f s after the postinst was released" % (time.monotonic() - released),
          flush=True)
    check("tool: exit code 0 once the tool ended", code == 0, code)
    check("tool: dpkg has ended", not os.path.exists("/proc/%d" % dpkg))
    left = session_members(program.proc.pid)
    check("tool: no process of the program's is left", not left, left)
    check("tool: the package under way is installed", dpkg_state(PACKAGES[0]) == "installed",
          dpkg_state(PACKAGES[0]))
    states = {p: dpkg_state(p) for p in PACKAGES[1:]}
    check("tool: no other package installed", not any(states.values()), states)
    check("tool: the next package was not started", program.log.count(STEP + "start") == 1,
          program.log.count(STEP + "start"))
    check("tool: no package file left in Downloads",
          not [n for n in downloads(program) if n.endswith(".deb") or n.endswith(".part")],
          downloads(program))
    check("tool: the close was sent to the log service", uploads(world, CLOSED) == sent + 1)


def failure_screen(scn, world, binary):
    check = scn.check
    world.publish(missing=[PACKAGES[4]])
    program = scn.program(binary, scn.path("failure"))
    to_configuration(program)
    wait_for("the failure", lambda: FAILED in program.labels(), 300)
    wait_for("the log button", lambda: any(
        b["text"] == "Показать журнал" and b["enabled"] for b in main_window(program)["buttons"]),
        30)
    refreshed(program)
    scn.shot("stop_02_failure")
    labels = program.labels()
    details = [text for text in labels if RETRY in text]
    check("failure: the retry advice is shown", details, labels)
    check("failure: the details name the failed row and a reason",
          details and any(line.startswith("«Панель управления Рутокен»: ") and
                          len(line) > len("«Панель управления Рутокен»: ")
                          for line in details[0].split("\n")), details)
    check("failure: only the failed row is named",
          details and "«КриптоПро CSP»" not in details[0], details)
    program.click("Показать журнал")
    wait_for("the log viewer", lambda: program.window("Журнал"), 30)
    refreshed(program)
    scn.shot("stop_03_log_viewer")
    viewer = program.window("Журнал")
    check("failure: the log viewer has its close button",
          any(b["text"] == "Закрыть" for b in viewer.get("buttons", [])), viewer)
    check("failure: the log viewer's text has the focus",
          program.focus("Журнал") == "Журнал этого запуска", program.focus("Журнал"))
    program.click("Закрыть", title="Журнал")
    wait_for("the log viewer to close", lambda: not program.window("Журнал"), 30)
    program.click("Завершить настройку")
    code = program.wait_exit(60)
    check("failure: «Завершить настройку» ends with 0", code == 0, code)


def main():
    reason = skip_reason(tools=("Xvfb", "xdotool", "import", "xauth", "dpkg-deb"))
    if reason:
        print("SKIP: " + reason)
        return 77
    binary, xclose = sys.argv[1], sys.argv[2]
    with Scenario(sys.argv[3]) as scn:
        scn.own_packages(PACKAGES)
        scn.xserver()
        world = World(scn, binary)
        stop_during_download(scn, world, binary, xclose)
        stop_during_tool(scn, world, binary, xclose)
        failure_screen(scn, world, binary)
    print("Screenshots: " + scn.path("screens"))
    return scn.result()


if __name__ == "__main__":
    sys.exit(main())
