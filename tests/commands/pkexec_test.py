#!/usr/bin/env python3
"""The program started by an ordinary user through the real pkexec: it must
refuse every command and option other than the window's own.

pkexec_test.py PROGRAM LAUNCHER WORKDIR   (needs root; pkexec, polkitd, dbus-daemon, cc)

Starts a system bus and polkitd when none is running (and stops only those),
creates the account kavrel-pk and a polkit rule that lets it run pkexec
without an authentication agent, and removes both at the end. The window,
started from the user's desktop through LAUNCHER (the launcher built for
PROGRAM), must appear in the user's accessibility registry. Every start
through pkexec runs in a network namespace of its own: pkexec clears the
environment, so the loopback-only guard cannot reach the program there.
Exit 77: skipped."""

import json
import os
import pwd
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from scenario import Scenario, XServer, end_process, kill_group, poll, run  # noqa: E402

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
POLICY = os.path.join(SOURCE, "packaging", "linux", "ru.orvant.installer.policy")
POLKITD = "/usr/lib/polkit-1/polkitd"
BUS_SOCKET = "/run/dbus/system_bus_socket"
RULE = "/etc/polkit-1/rules.d/05-kavrel-pkexec-test.rules"
USER = "kavrel-pk"
EXEC_ACTION = "org.freedesktop.policykit.exec"
# The distribution's interpreter: the one running this test may live where
# the test account cannot reach it.
PYTHON = "/usr/bin/python3"
REFUSAL = ("orvant-installer: refused: started through pkexec, only DISPLAY=, XAUTHORITY= "
           "and --started-user are accepted")

# Run as root with: UID GID USER SECONDS COMMAND...  Takes a network namespace
# of its own (loopback only), becomes the user and starts COMMAND, so that
# pkexec's parent is the user's process, as under the launcher. The caller,
# root, ends the process group when the time is up: once pkexec has become
# root, the user cannot.
RELAY = r"""
import ctypes, fcntl, os, socket, struct, subprocess, sys
uid, gid, user, limit = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
libc = ctypes.CDLL(None, use_errno=True)
if libc.unshare(0x40000000) != 0:
    sys.exit("relay: unshare(CLONE_NEWNET): " + os.strerror(ctypes.get_errno()))
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    flags = struct.unpack("16sH22x", fcntl.ioctl(s, 0x8913, struct.pack("16sH22x", b"lo", 0)))[1]
    fcntl.ioctl(s, 0x8914, struct.pack("16sH22x", b"lo", flags | 1))
os.initgroups(user, gid)
os.setgid(gid)
os.setuid(uid)
child = subprocess.Popen(sys.argv[5:])
try:
    code = child.wait(timeout=limit)
except subprocess.TimeoutExpired:
    sys.exit("relay: no exit within %g s" % limit)
sys.exit(code if code >= 0 else 128 - code)
"""

# Run as the desktop user: the accessibility registry's applications as JSON
# (pid, and a tree of role, name, showing), as a screen reader sees them.
WALK = r"""
import json, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
def node(n, depth):
    item = {"role": n.get_role_name(), "name": n.get_name(),
            "showing": n.get_state_set().contains(Atspi.StateType.SHOWING), "children": []}
    for i in range(n.get_child_count() if depth < 30 else 0):
        child = n.get_child_at_index(i)
        if child is not None:
            item["children"].append(node(child, depth + 1))
    return item
desktop = Atspi.get_desktop(0)
apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
print(json.dumps([{"pid": a.get_process_id(), "tree": node(a, 0)} for a in apps if a is not None]))
"""
AT_SPI_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

EVIL_SOURCE = r"""
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void loaded(void) {
    int fd = open("%s", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        dprintf(fd, "uid=%%d euid=%%d\n", (int)getuid(), (int)geteuid());
        close(fd);
    }
}
"""


class SetupError(Exception):
    pass


def must(what, args, timeout=60, **kw):
    """Runs a setup step; a step that fails ends the setup."""
    try:
        result = run(args, check=False, timeout=timeout, **kw)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise SetupError("%s: %s" % (what, e))
    if result.returncode != 0:
        raise SetupError("%s: exit %d: %s" % (what, result.returncode,
                                              result.stdout.decode(errors="replace")))
    return result


def skip_reason():
    if os.geteuid() != 0:
        return "needs root"
    pkexec = shutil.which("pkexec")
    if not pkexec:
        return "pkexec is missing"
    if not os.access(POLKITD, os.X_OK):
        return POLKITD + " is missing"
    if not shutil.which("dbus-daemon"):
        return "dbus-daemon is missing"
    info = os.stat(pkexec)
    if info.st_uid != 0 or not info.st_mode & stat.S_ISUID:
        return pkexec + " is not setuid root"
    if os.statvfs(pkexec).f_flag & os.ST_NOSUID:
        return pkexec + " is on a file system mounted nosuid"
    return None


def bus_listening():
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(BUS_SOCKET)
            return True
        except OSError:
            return False


def polkit_on_bus():
    try:
        result = run(["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                      "string:org.freedesktop.PolicyKit1"], check=False, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return result.returncode == 0 and b"boolean true" in result.stdout


def program_action():
    """The program's own polkit action, as its package installs it."""
    return ElementTree.parse(POLICY).getroot().find("action").get("id")


def process_gone(proc):
    return proc.poll() is not None and not os.path.exists("/proc/%d" % proc.pid)


class Fixture:
    def __init__(self, scenario):
        self.scenario = scenario
        self.work = scenario.work
        self.bus = None
        self.polkitd = None
        self.made_run_dbus = False
        self.rule = False
        self.account = None
        self.copy_dir = None
        self.subject = None
        self.runtime_dir = None

    # --- setup ---------------------------------------------------------

    def create_account(self):
        if self._account_exists():
            must("removing a stale " + USER, ["userdel", "-r", USER])
        must("useradd", ["useradd", "-m", "-s", "/bin/sh", USER])
        self.account = pwd.getpwnam(USER)
        if not os.path.isdir(self.account.pw_dir):
            raise SetupError("useradd made no home " + self.account.pw_dir)

    def install_rule(self, actions):
        condition = " || ".join('action.id == "%s"' % a for a in actions)
        with open(RULE + ".tmp", "w") as out:
            out.write("// Written by the program's pkexec test, removed when it ends.\n"
                      "polkit.addRule(function(action, subject) {\n"
                      '    if (subject.user == "%s" && (%s))\n'
                      "        return polkit.Result.YES;\n"
                      "});\n" % (USER, condition))
        os.chmod(RULE + ".tmp", 0o644)
        self.rule = True
        os.replace(RULE + ".tmp", RULE)

    def start_bus(self):
        if bus_listening():
            print("NOTE: a system bus is already running; using it", flush=True)
            return
        if not os.path.isdir("/run/dbus"):
            os.makedirs("/run/dbus", 0o755)
            self.made_run_dbus = True
        log = open(os.path.join(self.work, "dbus-daemon.log"), "w")
        self.bus = subprocess.Popen(["dbus-daemon", "--system", "--nofork", "--nopidfile"],
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        if not poll(lambda: bus_listening() or self.bus.poll() is not None, 30, 0.2) or not bus_listening():
            raise SetupError("the system bus did not come up; see dbus-daemon.log")

    def start_polkitd(self):
        if polkit_on_bus():
            print("NOTE: polkitd is already running; using it", flush=True)
            return
        log = open(os.path.join(self.work, "polkitd.log"), "w")
        self.polkitd = subprocess.Popen([POLKITD, "--no-debug"], stdin=subprocess.DEVNULL,
                                        stdout=log, stderr=log)
        log.close()
        if not poll(lambda: polkit_on_bus() or self.polkitd.poll() is not None, 30, 0.2) or not polkit_on_bus():
            raise SetupError("org.freedesktop.PolicyKit1 did not appear on the bus; see polkitd.log")

    def wait_for_rule(self):
        """polkitd reads rules when it starts and again when the directory
        changes: ask it until the account is allowed to use pkexec."""
        self.subject = self.scenario.start(["sleep", "300"], user=self.account.pw_uid,
                                           group=self.account.pw_gid, extra_groups=[],
                                           stdout=subprocess.DEVNULL)
        with open("/proc/%d/stat" % self.subject.pid) as f:
            start = f.read().rsplit(")", 1)[1].split()[19]
        process = "%d,%s,%d" % (self.subject.pid, start, self.account.pw_uid)
        last = []

        def allowed():
            try:
                result = run(["pkcheck", "--action-id", EXEC_ACTION, "--process", process],
                             check=False, timeout=15)
            except (OSError, subprocess.TimeoutExpired) as e:
                last[:] = [str(e)]
                return False
            last[:] = ["exit %d: %s" % (result.returncode, result.stdout.decode(errors="replace"))]
            return result.returncode == 0

        ok = poll(allowed, 30, 0.5)
        end_process(self.subject, 15)
        self.subject = None
        if not ok:
            raise SetupError("polkit does not apply the test rule; pkcheck: " + "".join(last))

    def copy_program(self, program):
        self.copy_dir = tempfile.mkdtemp(prefix="kavrel-pkexec-")
        os.chmod(self.copy_dir, 0o755)
        copy = os.path.join(self.copy_dir, "orvant-installer")
        shutil.copyfile(program, copy)
        os.chmod(copy, 0o755)
        return copy

    def build_evil(self, marker):
        source = os.path.join(self.work, "evil.c")
        with open(source, "w") as out:
            out.write(EVIL_SOURCE % marker)
        library = os.path.join(self.account.pw_dir, "evil.so")
        must("cc", ["cc", "-shared", "-fPIC", "-o", library, source], timeout=120)
        os.chown(library, self.account.pw_uid, self.account.pw_gid)
        return library

    # --- as the user ---------------------------------------------------

    def user_env(self):
        return {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": self.account.pw_dir, "USER": USER,
                "LOGNAME": USER, "SHELL": "/bin/sh", "LANG": "C.UTF-8"}

    def as_user_env(self, args, env, timeout=60):
        return run(args, check=False, timeout=timeout, user=self.account.pw_uid,
                   group=self.account.pw_gid, extra_groups=[], cwd=self.account.pw_dir, env=env,
                   stderr=subprocess.PIPE)

    def as_user(self, args, timeout=60):
        return run(args, check=False, timeout=timeout, user=self.account.pw_uid,
                   group=self.account.pw_gid, extra_groups=[], cwd=self.account.pw_dir,
                   env=self.user_env())

    def start_as_user(self, args, env, **kw):
        """A process of the user's desktop, ended with the scenario."""
        return self.scenario.start(args, user=self.account.pw_uid, group=self.account.pw_gid,
                                   extra_groups=[], cwd=self.account.pw_dir, env=env, **kw)

    def desktop(self, x):
        """The user's side of a desktop on x: the authority file, the
        session bus in /run/user/UID and at-spi2-core's bus launcher, as a
        desktop session starts them. The user's environment."""
        uid, gid = self.account.pw_uid, self.account.pw_gid
        cookie = os.path.join(self.account.pw_dir, ".Xauthority")
        shutil.copyfile(x.auth, cookie)
        os.chown(cookie, uid, gid)
        os.chmod(cookie, 0o600)
        runtime = "/run/user/%d" % uid
        if not os.path.isdir(runtime):
            os.makedirs(runtime, 0o700)
            self.runtime_dir = runtime
        os.chown(runtime, uid, gid)
        os.chmod(runtime, 0o700)
        bus = os.path.join(runtime, "bus")
        env = dict(self.user_env(), DISPLAY=x.display, XAUTHORITY=cookie, XDG_RUNTIME_DIR=runtime,
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + bus)
        log = open(os.path.join(self.work, "user-session-bus.log"), "w")
        self.start_as_user(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--address=unix:path=" + bus], env, stdout=log, stderr=log)
        if not poll(lambda: os.path.exists(bus), 20, 0.1):
            raise SetupError("the user's session bus did not come up; see user-session-bus.log")
        log = open(os.path.join(self.work, "at-spi-bus-launcher.log"), "w")
        self.start_as_user([AT_SPI_LAUNCHER, "--launch-immediately"], env, stdout=log, stderr=log)

        def published():
            said = run(["xprop", "-root", "AT_SPI_BUS"], check=False, env=x.env).stdout
            return b"unix:" in said
        if not poll(published, 30, 0.2):
            raise SetupError("at-spi-bus-launcher published no AT_SPI_BUS on the display; "
                             "see at-spi-bus-launcher.log")
        return env

    def through_pkexec(self, args, limit=60):
        """(exit code, stdout, stderr) of `pkexec ARGS` started by the user."""
        # The relay's process group is ended with the run, as root: once
        # pkexec has become root, the user cannot end what it started.
        try:
            code, out, err = self.scenario.call(
                [PYTHON, "-c", RELAY, str(self.account.pw_uid), str(self.account.pw_gid), USER,
                 str(limit), shutil.which("pkexec")] + args,
                limit + 20, cwd=self.account.pw_dir, env=self.user_env())
        except TimeoutError:
            return None, "", "(no exit within %d s; ended)" % (limit + 20)
        return code, out.decode(errors="replace"), err.decode(errors="replace")

    # --- cleanup -------------------------------------------------------

    @staticmethod
    def _account_exists():
        try:
            pwd.getpwnam(USER)
            return True
        except KeyError:
            return False

    def cleanup(self, check):
        if self.subject:
            end_process(self.subject, 15)
        if self.rule:
            for path in (RULE, RULE + ".tmp"):
                if os.path.exists(path):
                    os.remove(path)
            check("cleanup: the polkit rule is gone", not os.path.exists(RULE) and not os.path.exists(RULE + ".tmp"))
        if self.polkitd:
            end_process(self.polkitd, 15)
            check("cleanup: the polkitd the test started has ended", process_gone(self.polkitd),
                  "pid %d" % self.polkitd.pid)
        if self.bus:
            end_process(self.bus, 15)
            # dbus-daemon leaves its socket behind.
            if os.path.exists(BUS_SOCKET) and not bus_listening():
                os.remove(BUS_SOCKET)
            check("cleanup: the system bus the test started has ended and its socket is gone",
                  process_gone(self.bus) and not os.path.exists(BUS_SOCKET), "pid %d" % self.bus.pid)
        if self.made_run_dbus:
            try:
                os.rmdir("/run/dbus")
            except OSError:
                pass
            check("cleanup: /run/dbus, made by the test, is gone", not os.path.exists("/run/dbus"))
        if self.runtime_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)
            check("cleanup: the user's runtime folder, made by the test, is gone",
                  not os.path.exists(self.runtime_dir))
        if self.account:
            try:
                said = run(["userdel", "-r", USER], check=False, timeout=60).stdout.decode(
                    errors="replace")
            except (OSError, subprocess.TimeoutExpired) as e:
                said = str(e)
            check("cleanup: the account %s and its home are gone" % USER,
                  not self._account_exists() and not os.path.exists(self.account.pw_dir), said)
        if self.copy_dir:
            shutil.rmtree(self.copy_dir, ignore_errors=True)
            check("cleanup: the program's copy is gone", not os.path.exists(self.copy_dir))


def hostile_start(check, fixture, name, args, marker=None):
    """With marker: ARGS name the user's library, which must stay unloaded."""
    code, out, err = fixture.through_pkexec(args)
    detail = "exit %s\nstdout: %s\nstderr: %s" % (code, out.strip(), err.strip())
    check(name + ": exit code 2", code == 2, detail)
    check(name + ": the refusal on standard error", REFUSAL in err.splitlines(), detail)
    if marker is None:
        return
    loaded = os.path.exists(marker)
    if loaded:
        with open(marker) as f:
            detail = "the library was loaded: " + f.read().strip()
        os.remove(marker)
    check(name + ": the user's library was not loaded", not loaded, detail if loaded else "")


def set_up(fixture, program):
    """(the program's copy, the marker file, the user's library)."""
    if not os.access(program, os.X_OK):
        raise SetupError("no program at " + program)
    if not os.access(PYTHON, os.X_OK):
        raise SetupError(PYTHON + " is missing")
    fixture.create_account()
    # Before polkitd starts, so that it reads the rule at once.
    fixture.install_rule([EXEC_ACTION, program_action()])
    fixture.start_bus()
    fixture.start_polkitd()
    fixture.wait_for_rule()
    copy = fixture.copy_program(program)
    marker = os.path.join(fixture.account.pw_dir, "evil-loaded")
    return copy, marker, fixture.build_evil(marker)


def refusals(check, fixture, copy, marker, evil):
    # The fixture's library does what the hostile starts must not let it do.
    loaded = fixture.as_user([PYTHON, "-c", "import ctypes, sys; ctypes.CDLL(sys.argv[1])", evil])
    text = open(marker).read().strip() if os.path.exists(marker) else ""
    uid = fixture.account.pw_uid
    check("evil.so leaves its marker when loaded directly by the user",
          loaded.returncode == 0 and text == "uid=%d euid=%d" % (uid, uid),
          "exit %d, marker %r: %s" % (loaded.returncode, text, loaded.stdout.decode(errors="replace")))
    if os.path.exists(marker):
        os.remove(marker)

    # pkexec works for the user, so the refusals below are the program's.
    code, out, err = fixture.through_pkexec(["/usr/bin/id", "-u"])
    check("pkexec /usr/bin/id -u as %s prints 0" % USER, code == 0 and out.strip() == "0",
          "exit %s, stdout %r, stderr %r" % (code, out, err))
    code, out, err = fixture.through_pkexec(["/usr/bin/printenv", "PKEXEC_UID"])
    check("pkexec passes PKEXEC_UID=%d" % uid, code == 0 and out.strip() == str(uid),
          "exit %s, stdout %r, stderr %r" % (code, out, err))

    hostile_start(check, fixture, "readiness-probe pkcs11 with the user's library",
                  [copy, "readiness-probe", "pkcs11", evil], marker)
    hostile_start(check, fixture, "apply with a configuration address of the user's",
                  [copy, "apply", "--kit", "cryptopro", "--config-url", "https://127.0.0.1:1/doc.json"])


def find_nodes(tree, role, name=None):
    found = [tree] if tree["role"] == role and (name is None or tree["name"] == name) else []
    for child in tree["children"]:
        found += find_nodes(child, role, name)
    return found


def accessible_window(check, fixture, launcher):
    """From the user's desktop through the launcher and pkexec, the window
    (root's) is in the user's accessibility registry with its texts, as a
    screen reader would find it."""
    x = XServer(fixture.work, keep_state=True)
    fixture.scenario.defer("stopping Xvfb", x.stop)
    env = fixture.desktop(x)
    copy = os.path.join(fixture.copy_dir, "orvant-installer-launcher")
    shutil.copyfile(launcher, copy)
    os.chmod(copy, 0o755)
    log = open(os.path.join(fixture.work, "launcher.log"), "w")
    relay = fixture.scenario.start([PYTHON, "-c", RELAY, str(fixture.account.pw_uid),
                                    str(fixture.account.pw_gid), USER, "120", copy],
                                   cwd=fixture.account.pw_dir, env=env, stdout=log, stderr=log)
    said = []

    def window():
        walked = fixture.as_user_env([PYTHON, "-c", WALK], env, timeout=60)
        said[:] = [walked.stdout.decode(errors="replace")]
        if walked.returncode != 0:
            return None
        for app in json.loads(walked.stdout):
            if find_nodes(app["tree"], "frame", "Кавриль"):
                return app
        return None
    app = poll(window, 60, 0.5)
    check("the window is in the user's accessibility registry", app is not None,
          "the registry's applications: " + (said[0] if said else "") + "\nlauncher: " +
          open(os.path.join(fixture.work, "launcher.log")).read())
    if app:
        owner = os.stat("/proc/%d" % app["pid"]).st_uid if os.path.exists(
            "/proc/%d" % app["pid"]) else None
        check("the application registered is root's (started through pkexec)", owner == 0,
              "pid %s owned by %s" % (app["pid"], owner))
        tree = app["tree"]
        step = [n for n in find_nodes(tree, "label") if n["name"].startswith("Шаг 1/2")]
        check("its step heading reads «Шаг 1/2: Проверка ПК» and is showing",
              any(n["showing"] and "Проверка ПК" in n["name"] for n in step), step)
        buttons = [n["name"] for n in find_nodes(tree, "push button") if n["showing"]]
        check("its shown buttons are named, «Запустить проверку» among them",
              "Запустить проверку" in buttons and all(buttons), buttons)
    kill_group(relay)
    check("the window ends with the launcher's process group", relay.poll() is not None)


def main():
    if len(sys.argv) != 4:
        print("usage: pkexec_test.py PROGRAM LAUNCHER WORKDIR")
        return 2
    reason = skip_reason()
    if reason:
        print("SKIP: " + reason)
        return 77
    program = os.path.abspath(sys.argv[1])
    launcher = os.path.abspath(sys.argv[2])
    with Scenario(sys.argv[3]) as scn:
        check = scn.check
        fixture = Fixture(scn)
        scn.defer("undoing the setup", lambda: fixture.cleanup(check))
        try:
            made = set_up(fixture, program)
        except SetupError as e:
            check("setup", False, e)
        else:
            check("setup", True)
            refusals(check, fixture, *made)
            try:
                accessible_window(check, fixture, launcher)
            except SetupError as e:
                check("the accessibility setup", False, e)
    return scn.result()


if __name__ == "__main__":
    sys.exit(main())
