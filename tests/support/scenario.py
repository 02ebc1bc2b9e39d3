"""The temporary world of one scenario test: a private work folder, the
loopback HTTPS services, a private X server when asked, the crypto
provider's stand-ins, sample .deb packages, the program's environment and
processes, its log, and the PASS/FAIL tally. Whatever a scenario started is
ended when it closes, however it stopped.

    with Scenario(work) as scn:
        services = scn.serve()
        ...
    return scn.result()
"""

import json
import os
import pwd
import secrets
import select
import shutil
import signal
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
FIXTURES = os.path.join(TESTS, "fixtures")
STANDINS = os.path.join(TESTS, "standins")
SIGN = os.path.join(TESTS, "..", "tools", "sign-config.sh")

sys.path.insert(0, HERE)
from checks import Checks  # noqa: E402
from event_player import EventPlayer  # noqa: E402

WINDOW = "Кавриль"


# --- commands and waits ----------------------------------------------------

def run(args, **kw):
    """subprocess.run that fails on a non-zero exit and waits at most 120 s
    unless told otherwise; output captured, standard error with it."""
    kw.setdefault("check", True)
    kw.setdefault("timeout", 120)
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.STDOUT)
    return subprocess.run(args, **kw)


def poll(predicate, timeout, interval=0.1):
    """predicate's first true value within timeout seconds, else None."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(interval)


def wait_for(what, predicate, timeout=60.0, interval=0.1):
    """As poll, but a time-out is an error naming what was awaited."""
    value = poll(predicate, timeout, interval)
    if not value:
        raise TimeoutError("timed out waiting for " + what)
    return value


def end_process(proc, grace=10):
    """SIGTERM, then SIGKILL after grace seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)


def kill_group(proc):
    """Kills the process group proc leads (started with start_new_session),
    with whatever it left running there, and reaps proc."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    if proc.returncode is None:
        proc.wait(10)


def skip_reason(root=True, tools=()):
    """Why this machine cannot run the scenario, or None."""
    if root and os.geteuid() != 0:
        return "needs root"
    for tool in tools:
        if not shutil.which(tool):
            return "%s is missing" % tool
    return None


# --- fixtures --------------------------------------------------------------

class XServer:
    """Xvfb on a free display, with a cookie in its own authority file, and
    an event player for it."""

    def __init__(self, work, size="1024x768x24", start_timeout=20, keep_state=False):
        # Absolute: the program refuses an authority file given relative.
        self.auth = os.path.join(os.path.abspath(work), "Xauthority")
        cookie = secrets.token_hex(16)
        open(self.auth, "w").close()
        # The server takes every cookie in the file, whatever display it
        # names; clients look theirs up by host and display, known only
        # once the server has chosen it. No client matches this host.
        run(["xauth", "-f", self.auth, "add", "kavrel-xvfb-cookie/unix:0", ".", cookie])
        # Xvfb picks a free display itself: a number chosen here could be
        # taken by another test's server starting at the same moment.
        chosen, told = os.pipe()
        try:
            # keep_state: a desktop's server keeps the root window's
            # properties (the accessibility bus's address) when its last
            # client leaves; Xvfb resets them unless told.
            self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(told), "-screen", "0", size,
                                          "-nolisten", "tcp", "-auth", self.auth]
                                         + (["-noreset"] if keep_state else []),
                                         pass_fds=(told,), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        except BaseException:
            os.close(chosen)
            raise
        finally:
            os.close(told)
        try:
            number = b""
            with os.fdopen(chosen, "rb", buffering=0) as pipe:
                end = time.monotonic() + start_timeout
                while not number.endswith(b"\n"):
                    left = end - time.monotonic()
                    if left <= 0 or not select.select([pipe], [], [], left)[0]:
                        raise TimeoutError("Xvfb named no display within %d s" % start_timeout)
                    chunk = pipe.read(16)
                    if not chunk:
                        raise RuntimeError("Xvfb ended before it named its display")
                    number += chunk
            self.display = ":%d" % int(number)
            run(["xauth", "-f", self.auth, "add", self.display, ".", cookie])
        except BaseException:
            self.stop()
            raise
        self.env = dict(os.environ, DISPLAY=self.display, XAUTHORITY=self.auth)
        self.player = EventPlayer(self.env)

    def screenshot(self, path):
        self.player.screenshot(path)

    def stop(self):
        end_process(self.proc)


class Services:
    """The loopback HTTPS server: configuration service, log service and the
    download host all in one."""

    def __init__(self, work, start_timeout=30, listen="127.0.0.1"):
        self.root = os.path.join(work, "www")
        self.record = os.path.join(work, "puts.jsonl")
        os.makedirs(self.root, exist_ok=True)
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(FIXTURES, "https_server.py"), "--certs",
             os.path.join(work, "certs"), "--root", self.root, "--record", self.record,
             "--listen", listen, "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            # It prints its ports once it listens.
            if not select.select([self.proc.stdout], [], [], start_timeout)[0]:
                raise TimeoutError("the HTTPS fixture server did not listen within %d s" % start_timeout)
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("the HTTPS fixture server ended before it listened")
            ports = json.loads(line)
            self.base = "https://%s:%d" % (listen, ports["https"])
            self.ca = ports["ca"]
            # Documents are published signed, as the maker's pipeline does.
            self.key = os.path.join(work, "maker.pem")
            run([SIGN, "--new-key", self.key])
            self.public_key = run([SIGN, "--public-key", self.key]).stdout.decode().strip()
        except BaseException:
            self.stop()
            raise

    def document_path(self):
        return os.path.join(self.root, "api/resources/download/linux_deb_config.json")

    def publish(self, document):
        path = self.document_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + ".tmp", "w") as out:
            json.dump(document, out, ensure_ascii=False, indent=1)
        run([SIGN, self.key, path + ".tmp"])
        os.replace(path + ".tmp.sig", path + ".sig")
        os.replace(path + ".tmp", path)

    def withdraw(self):
        for path in (self.document_path(), self.document_path() + ".sig"):
            if os.path.exists(path):
                os.remove(path)

    def puts(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)


class Standins:
    """The crypto provider's stand-ins in a private folder, and what they
    recorded: their calls, the machine root store and the trusted sites."""

    def __init__(self, directory):
        self.dir = directory
        shutil.copytree(STANDINS, directory)

    def calls(self, tool):
        path = os.path.join(self.dir, tool + ".calls")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def clear_calls(self):
        for tool in ("certmgr", "cpconfig"):
            path = os.path.join(self.dir, tool + ".calls")
            if os.path.exists(path):
                os.remove(path)

    def stored_certificates(self):
        store = os.path.join(self.dir, "stores", "mRoot")
        return sorted(os.listdir(store)) if os.path.isdir(store) else []

    def sites_path(self):
        return os.path.join(self.dir, "cpconfig.trustedsites")

    def registered_sites(self):
        if not os.path.exists(self.sites_path()):
            return []
        with open(self.sites_path()) as f:
            return f.read().split()

    def reset(self):
        shutil.rmtree(os.path.join(self.dir, "stores"), ignore_errors=True)
        if os.path.exists(self.sites_path()):
            os.remove(self.sites_path())
        self.clear_calls()


def build_deb(directory, name, version="1.0", postinst=None):
    """A harmless package that installs one text file under /opt/kavrel-sample;
    served as /files/NAME.deb when built in the server's root. postinst: the
    text of a maintainer script to run when it is configured."""
    tree = os.path.join(directory, name + "-tree")
    os.makedirs(os.path.join(tree, "DEBIAN"), exist_ok=True)
    if postinst:
        script = os.path.join(tree, "DEBIAN", "postinst")
        with open(script, "w") as f:
            f.write(postinst)
        os.chmod(script, 0o755)
    os.makedirs(os.path.join(tree, "opt/kavrel-sample"), exist_ok=True)
    with open(os.path.join(tree, "DEBIAN/control"), "w") as c:
        c.write("Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: Kavrel tests <tests@localhost>\n"
                "Description: sample package for the setup assistant's tests\n" % (name, version))
    with open(os.path.join(tree, "opt/kavrel-sample", name + ".txt"), "w") as f:
        f.write("installed by %s\n" % name)
    out = os.path.join(directory, name + ".deb")
    run(["dpkg-deb", "--root-owner-group", "--build", tree, out])
    shutil.rmtree(tree)
    return out


def waiting_postinst(started, release):
    """A postinst that writes "PID PPID" to started, then waits until release
    exists (two minutes at most, so that nothing waits for ever)."""
    return ("#!/bin/sh\n"
            "echo \"$$ $PPID\" > %s\n"
            "i=0\n"
            "while [ ! -e %s ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n"
            "exit 0\n") % (started, release)


def make_certificate(directory, name):
    key = os.path.join(directory, name + ".key")
    cert = os.path.join(directory, name + ".cer")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=" + name])
    os.remove(key)
    return cert


def dpkg_state(name):
    """The package's state in dpkg's records ("installed", "config-files",
    ...), or None when nothing of it is left."""
    found = run(["dpkg-query", "-W", "-f", "${Status}", name], check=False)
    words = found.stdout.decode(errors="replace").split() if found.returncode == 0 else []
    # The state, not the wanted action: a failed purge reads "purge ok installed".
    return words[-1] if words and words[-1] != "not-installed" else None


def purge(packages):
    """Purges what dpkg still has of packages; those it still has afterwards
    (none when the purge worked)."""
    present = [p for p in packages if dpkg_state(p)]
    if present:
        # Another package manager's lock is waited for (a minute at most).
        deadline = time.monotonic() + 60
        while True:
            done = run(["dpkg", "--purge"] + present, check=False)
            if done.returncode == 0 or b"lock" not in (done.stdout or b"") or \
                    time.monotonic() > deadline:
                break
            time.sleep(1)
    return [p for p in present if dpkg_state(p)]


# --- the program -----------------------------------------------------------

def program_env(services, crypto, data, **extra):
    """The program's environment: the loopback services and their CA, the
    signing key, the stand-ins and a private data folder; no display."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
    env.update(XDG_DATA_HOME=data, KAVREL_TEST_CONFIG_URL=services.base,
               KAVREL_TEST_LOG_URL=services.base, KAVREL_TEST_CA=services.ca,
               KAVREL_TEST_PUBLIC_KEY=services.public_key,
               KAVREL_TEST_CPCONFIG=os.path.join(crypto, "cpconfig"),
               KAVREL_TEST_CERTMGR=os.path.join(crypto, "certmgr"))
    env.update(extra)
    return env


class ProgramLog:
    """The log files the program writes under its data folder."""

    def __init__(self, data):
        self.dir = os.path.join(data, "Kavrel", "Logs")

    def lines(self):
        lines = []
        if os.path.isdir(self.dir):
            for name in sorted(os.listdir(self.dir)):
                with open(os.path.join(self.dir, name), encoding="utf-8", errors="replace") as f:
                    lines += f.read().splitlines()
        return lines

    def count(self, ending):
        """Lines that end with ending (a step record's tail)."""
        return sum(1 for line in self.lines() if line.endswith(ending))

    def appears(self, text, timeout):
        """Whether a line containing text shows up within timeout seconds."""
        return bool(poll(lambda: any(text in line for line in self.lines()), timeout))

    def clear(self):
        """Only later runs' lines will answer."""
        if os.path.isdir(self.dir):
            for name in os.listdir(self.dir):
                os.remove(os.path.join(self.dir, name))


class Program:
    """The program started as root on an X display, read through its window
    dump and driven with an event player. x needs display and auth."""

    BOTTOM = ("Возобновить настройку", "Остановить настройку", "Запустить проверку заново",
              "Завершить настройку", "Перейти к настройке", "Запустить проверку")

    def __init__(self, binary, x, services, work, user, crypto, extra_env=None, popen=subprocess.Popen,
                 extra_args=()):
        # Absolute: XDG_DATA_HOME must be, and the program ignores a relative one.
        work = os.path.abspath(work)
        os.makedirs(work, exist_ok=True)
        self.dump = os.path.join(work, "dump.json")
        self.data = os.path.join(work, "data")
        self.log = ProgramLog(self.data)
        if isinstance(x, XServer):
            # As in a desktop session, the cookie file is the starting user's own.
            os.chown(x.auth, pwd.getpwnam(user).pw_uid, -1)
        env = program_env(services, crypto, self.data, KAVREL_TEST_DUMP=self.dump, **(extra_env or {}))
        self.player = getattr(x, "player", None) or EventPlayer(
            dict(os.environ, DISPLAY=x.display, XAUTHORITY=x.auth))
        with open(os.path.join(work, "program.err"), "w") as err:
            self.proc = popen([binary, "DISPLAY=" + x.display, "XAUTHORITY=" + x.auth] +
                              list(extra_args) + ["--started-user", user], env=env,
                              stdout=subprocess.DEVNULL, stderr=err)

        def shown():
            if self.proc.poll() is not None:
                raise RuntimeError("the program ended (exit %d) before its window appeared; see %s"
                                   % (self.proc.returncode, os.path.join(work, "program.err")))
            return self.window(WINDOW)
        wait_for("the window", shown, 30)

    # --- what the window shows (its dump, written every 150 ms) ---------

    def windows(self):
        try:
            with open(self.dump) as f:
                return json.load(f)["windows"]
        except (OSError, ValueError):
            return []

    def window(self, title):
        for w in self.windows():
            if w["title"] == title:
                return w
        return None

    def labels(self, title=WINDOW, area=None):
        """Visible texts; with area, only those inside that frame of the form."""
        w = self.window(title)
        return [l["text"] for l in w["labels"] if area is None or l.get("area") == area] if w else []

    def focus(self, title=WINDOW):
        """The focused widget's accessible name, or None."""
        w = self.window(title)
        return ((w or {}).get("focus") or {}).get("name")

    def buttons(self, title=WINDOW):
        """The visible buttons of the bottom row, left to right."""
        w = self.window(title)
        found = [b["text"].strip() for b in (w or {}).get("buttons", [])]
        return [t for t in found if t in self.BOTTOM]

    # --- acting on it ---------------------------------------------------

    def click(self, text, title=WINDOW, timeout=30):
        """Clicks the enabled button of that text once the window shows it."""
        def find():
            w = self.window(title)
            for b in (w or {}).get("buttons", []):
                if b["text"].strip() == text and b["enabled"]:
                    return b
            return None
        b = wait_for("button " + text, find, timeout)
        self.player.click_at(b["x"], b["y"])

    def tab_to(self, name, limit=30, key="Tab"):
        """Presses Tab until the focus is on the widget of that accessible name."""
        # Settle longer than the dump's 150 ms period before each look.
        self.player.press_until(lambda: self.focus() == name, key, limit, 0.35,
                                lambda: "focus on %r (last: %r)" % (name, self.focus()))

    def focus_reaches(self, name, timeout=30):
        """Whether the focus is on that widget within timeout seconds."""
        return bool(poll(lambda: self.focus() == name, timeout))

    def wait_focus(self, name, timeout=30):
        if not self.focus_reaches(name, timeout):
            raise TimeoutError("focus never reached %r (last: %r)" % (name, self.focus()))

    def wait_exit(self, timeout=60):
        return self.proc.wait(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)


# --- the scenario ----------------------------------------------------------

class Scenario:
    """Owns a test's temporary world under work (emptied first). Used as a
    context manager, an exception in its body is one failed check and ends
    the body; cleanup always runs, last started first."""

    def __init__(self, work):
        self.work = os.path.abspath(work)
        self.check = Checks()
        self.services = None
        self.x = None
        self.standins = None
        self._cleanups = []
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if kind is not None and issubclass(kind, Exception):
            traceback.print_exception(kind, error, trace)
            self.check("scenario ran to its end", False)
        self.close()
        return kind is not None and issubclass(kind, Exception)

    def defer(self, what, cleanup):
        """cleanup() runs when the scenario closes; an error in it is a failed check."""
        self._cleanups.append((what, cleanup))

    def close(self):
        while self._cleanups:
            what, cleanup = self._cleanups.pop()
            try:
                cleanup()
            except Exception as error:  # the others must run all the same
                traceback.print_exc()
                self.check("cleanup: " + what, False, error)

    def result(self):
        """Prints the tally; the exit code of the run."""
        return self.check.result()

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    # --- fixtures -------------------------------------------------------

    def serve(self, listen="127.0.0.1"):
        """The loopback HTTPS services (files under services.root)."""
        self.services = Services(self.work, listen=listen)
        self.defer("stopping the HTTPS services", self.services.stop)
        return self.services

    def xserver(self, size="1024x768x24", keep_state=False):
        self.x = XServer(self.work, size, keep_state=keep_state)
        self.defer("stopping Xvfb", self.x.stop)
        return self.x

    def use_standins(self):
        self.standins = Standins(self.path("crypto"))
        return self.standins

    def own_packages(self, packages):
        """Sample packages the scenario installs: purged now and at its end,
        and the machine must show them gone both times."""
        left = purge(packages)
        if left:
            raise RuntimeError("dpkg could not purge %s before the run" % left)

        def purged():
            left = purge(packages)
            self.check("cleanup: the sample packages are purged", not left, left)
        self.defer("purging the sample packages", purged)

    # --- processes ------------------------------------------------------

    def start(self, args, **kw):
        """Popen in a process group of its own, killed with whatever it
        left there when the scenario closes (if not reaped by then)."""
        kw.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(args, start_new_session=True, **kw)

        def ended():
            if proc.returncode is None:
                kill_group(proc)
        self.defer("ending %s" % os.path.basename(str(args[0])), ended)
        return proc

    def call(self, args, timeout, **kw):
        """(exit code, stdout, stderr) as bytes of a run bounded by timeout;
        on time-out the process group is killed and TimeoutError raised."""
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        proc = self.start(args, **kw)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            kill_group(proc)
            proc.communicate(timeout=10)
            raise TimeoutError("no exit within %g s: %s" % (timeout, " ".join(map(str, args))))
        # A privileged child may outlive its parent: end it with the run.
        kill_group(proc)
        return proc.returncode, out, err

    def program(self, binary, run_dir=None, user="nobody", extra_env=None, extra_args=()):
        """The program in its window on this scenario's X server; extra_args
        go before --started-user, as the launcher puts them."""
        return Program(binary, self.x, self.services, run_dir or self.work, user,
                       self.standins.dir, extra_env, popen=self.start, extra_args=extra_args)

    def shot(self, name):
        """A screenshot of the X server as screens/NAME.png."""
        os.makedirs(self.path("screens"), exist_ok=True)
        self.x.player.screenshot(self.path("screens", name + ".png"))
