"""Pieces shared by the end-to-end run and the demonstration: a private X
server with an authority file, the loopback HTTPS services, tiny .deb
packages, certificates, and the program driven through its window dump."""

import json
import os
import pwd
import secrets
import shutil
import subprocess
import sys
import time

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
STANDINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standins")
SIGN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sign-config.sh")


def run(args, **kw):
    kw.setdefault("check", True)
    kw.setdefault("timeout", 120)
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.STDOUT)
    return subprocess.run(args, **kw)


def wait_for(what, predicate, timeout=60.0, interval=0.1):
    """Polls predicate until it returns something true; raises on time-out."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


class XServer:
    """Xvfb on a free display, with a cookie in its own authority file."""

    def __init__(self, work, size="1024x768x24"):
        # Absolute: the program refuses an authority file given relative.
        self.auth = os.path.join(os.path.abspath(work), "Xauthority")
        for n in range(120, 400):
            if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
                break
        self.display = ":%d" % n
        open(self.auth, "w").close()
        run(["xauth", "-f", self.auth, "add", self.display, ".", secrets.token_hex(16)])
        self.proc = subprocess.Popen(["Xvfb", self.display, "-screen", "0", size, "-nolisten", "tcp",
                                      "-auth", self.auth],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("Xvfb", lambda: os.path.exists("/tmp/.X11-unix/X%d" % n), 20)
        self.env = dict(os.environ, DISPLAY=self.display, XAUTHORITY=self.auth)

    def screenshot(self, path):
        run(["import", "-window", "root", path], env=self.env)

    def click(self, x, y):
        # Away first: a button that appears under a resting pointer gets no
        # enter event, and Qt then ignores the press.
        run(["xdotool", "mousemove", "0", "0", "sleep", "0.1", "mousemove", str(x), str(y),
             "sleep", "0.2", "click", "1"], env=self.env)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Services:
    """The loopback HTTPS server: configuration service, log service and the
    download host all in one."""

    def __init__(self, work):
        self.root = os.path.join(work, "www")
        self.record = os.path.join(work, "puts.jsonl")
        os.makedirs(self.root, exist_ok=True)
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(FIXTURES, "https_server.py"), "--certs",
             os.path.join(work, "certs"), "--root", self.root, "--record", self.record,
             "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ports = json.loads(self.proc.stdout.readline())
        self.base = "https://127.0.0.1:%d" % ports["https"]
        self.ca = ports["ca"]
        # Documents are published signed, as the maker's pipeline does.
        self.key = os.path.join(work, "maker.pem")
        run([SIGN, "--new-key", self.key])
        self.public_key = run([SIGN, "--public-key", self.key]).stdout.decode().strip()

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
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def build_deb(directory, name, version="1.0"):
    """A harmless package that installs one text file under /opt/kavrel-sample;
    served as /files/NAME.deb when built in the server's root."""
    tree = os.path.join(directory, name + "-tree")
    os.makedirs(os.path.join(tree, "DEBIAN"), exist_ok=True)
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


def make_certificate(directory, name):
    key = os.path.join(directory, name + ".key")
    cert = os.path.join(directory, name + ".cer")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=" + name])
    os.remove(key)
    return cert


def purge(packages):
    installed = [p for p in packages
                 if run(["dpkg-query", "-W", "-f", "${Status}", p], check=False).stdout.startswith(
                     b"install ok installed")]
    if installed:
        run(["dpkg", "--purge"] + installed, check=False)


class Program:
    """The program started as root on the X server, read through its dump."""

    def __init__(self, binary, x, services, work, user, crypto_dir, extra_env=None):
        # Absolute: XDG_DATA_HOME must be, and the program ignores a relative one.
        work = os.path.abspath(work)
        self.dump = os.path.join(work, "dump.json")
        self.data = os.path.join(work, "data")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
        if isinstance(x, XServer):
            # As in a desktop session, the cookie file is the starting user's own.
            os.chown(x.auth, pwd.getpwnam(user).pw_uid, -1)
        env.update(XDG_DATA_HOME=self.data, KAVREL_TEST_CONFIG_URL=services.base,
                   KAVREL_TEST_LOG_URL=services.base, KAVREL_TEST_CA=services.ca,
                   KAVREL_TEST_PUBLIC_KEY=services.public_key,
                   KAVREL_TEST_DUMP=self.dump,
                   KAVREL_TEST_CPCONFIG=os.path.join(crypto_dir, "cpconfig"),
                   KAVREL_TEST_CERTMGR=os.path.join(crypto_dir, "certmgr"))
        env.update(extra_env or {})
        self.proc = subprocess.Popen([binary, "DISPLAY=" + x.display, "XAUTHORITY=" + x.auth,
                                      "--started-user", user], env=env,
                                     stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "program.err"), "w"))
        self.x = x
        wait_for("the window", lambda: self.window("Кавриль"), 30)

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

    def labels(self, title="Кавриль", area=None):
        """Visible texts; with area, only those inside that frame of the form."""
        w = self.window(title)
        return [l["text"] for l in w["labels"] if area is None or l.get("area") == area] if w else []

    def focus(self, title="Кавриль"):
        """The focused widget's accessible name, or None."""
        w = self.window(title)
        return ((w or {}).get("focus") or {}).get("name")

    BOTTOM = ("Возобновить настройку", "Остановить настройку", "Запустить проверку заново",
              "Завершить настройку", "Перейти к настройке", "Запустить проверку")

    def buttons(self, title="Кавриль"):
        """The visible buttons of the bottom row, left to right."""
        w = self.window(title)
        found = [b["text"].strip() for b in (w or {}).get("buttons", [])]
        return [t for t in found if t in self.BOTTOM]

    def window_id(self, title="Кавриль"):
        """The X window of that title (xdotool matches its UTF-8 name)."""
        out = run(["xdotool", "search", "--name", "^%s$" % title], env=self.x.env).stdout
        return out.decode().split()[0]

    def focus_window(self, title="Кавриль"):
        """Gives the window the keyboard, as a window manager would (no click)."""
        run(["xdotool", "search", "--name", "^%s$" % title, "windowfocus", "--sync"],
            env=self.x.env)

    def key(self, *keys):
        """Key presses on the focused window, as a keyboard user types them."""
        run(["xdotool", "key", "--delay", "120"] + list(keys), env=self.x.env)

    def tab_to(self, name, limit=30, key="Tab"):
        """Presses Tab until the focus is on the widget of that accessible name."""
        for _ in range(limit):
            time.sleep(0.35)  # the dump is written every 150 ms
            if self.focus() == name:
                return
            self.key(key)
        raise TimeoutError("focus never reached %r (last: %r)" % (name, self.focus()))

    def click(self, text, title="Кавриль", timeout=30):
        def find():
            w = self.window(title)
            for b in (w or {}).get("buttons", []):
                if b["text"].strip() == text and b["enabled"]:
                    return b
            return None
        b = wait_for("button " + text, find, timeout)
        self.x.click(b["x"], b["y"])

    def log_lines(self):
        logs = os.path.join(self.data, "Kavrel", "Logs")
        lines = []
        if os.path.isdir(logs):
            for name in sorted(os.listdir(logs)):
                with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
                    lines += f.read().splitlines()
        return lines

    def count(self, text):
        return sum(1 for line in self.log_lines() if line.endswith(text))

    def wait_exit(self, timeout=60):
        return self.proc.wait(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)



def shut_down(program, services, x, packages):
    """Ends what a run started, whatever state it stopped in."""
    if program:
        program.kill()
    if services:
        services.stop()
    if x:
        x.stop()
    purge(packages)
