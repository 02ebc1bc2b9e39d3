#!/usr/bin/env python3
"""A real Chromium installs an extension pushed by policy, and the program's
profile reader ("list-profiles", run as an ordinary user) sees it.

chromium_extension_test.py PROGRAM WORKDIR   (needs root; Debian's chromium, openssl)

Builds a small extension (manifest v3, no permissions) with a fresh key,
packs it with Chromium itself, serves it with an update manifest from
127.0.0.1, and writes ExtensionInstallForcelist into a file of its own in
/etc/chromium/policies/managed/ (removed at the end, and checked gone).
Headless Chromium started with a fresh user-data directory under a private
home fetches and installs it. Everything runs in a network namespace of the
test's own with only the loopback interface up: Chromium's own calls home
reach nothing. Exit 77: skipped."""

import hashlib
import http.server
import json
import os
import pwd
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402
from netns import private_network  # noqa: E402

POLICY_DIR = "/etc/chromium/policies/managed"
BROWSER_CANDIDATES = ("/usr/lib/chromium/chromium", "/usr/bin/chromium")
USER = "nobody"
# Chromium writes Preferences some seconds after a change (its file writer
# batches them); the install itself takes a second or two on this machine.
INSTALL_WAIT = 120


def run(args, timeout=120, **kw):
    return subprocess.run(args, check=True, timeout=timeout, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, **kw)


def extension_id(key):
    """Chromium's id for a key: the SHA-256 of the public key's DER, its
    first 32 hex digits written with the letters a-p."""
    der = run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"]).stdout
    digest = hashlib.sha256(der).hexdigest()[:32]
    return "".join(chr(ord("a") + int(c, 16)) for c in digest)


class Server:
    """The update manifest and the package on 127.0.0.1, and who asked."""

    def __init__(self, root):
        self.requests = []
        requests = self.requests

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kw):
                super().__init__(*args, directory=root, **kw)

            def log_message(self, fmt, *args):
                requests.append(self.path)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def installed(preferences, ext_id):
    data = read_json(preferences) or {}
    return ext_id in data.get("extensions", {}).get("settings", {})


def list_profiles(program, home, ext_id, user=None):
    """The program's profile reader; as user through sudo when given."""
    command = [program, "list-profiles", "chromium", home, ext_id]
    if user:
        command = ["sudo", "-u", user, "--"] + command
    result = subprocess.run(command, timeout=60, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        return None, result.stderr.decode(errors="replace")
    return json.loads(result.stdout), ""


def main():
    program, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    browser = next((b for b in BROWSER_CANDIDATES if os.access(b, os.X_OK)), None)
    if os.geteuid() != 0:
        print("SKIP: needs root")
        return 77
    if not browser or not shutil.which("openssl"):
        print("SKIP: Debian's chromium or openssl is missing (scripts/setup.sh installs them)")
        return 77
    private_network()
    check = Checks()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chmod(work, 0o755)
    home = os.path.join(work, "home")
    user_data = os.path.join(home, ".config", "chromium")
    os.makedirs(os.path.join(home, ".config"))
    source = os.path.join(work, "extension")
    served = os.path.join(work, "served")
    os.makedirs(source)
    os.makedirs(served)

    key = os.path.join(work, "key.pem")
    run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
         "-out", key])
    ext_id = extension_id(key)
    server = Server(served)
    base = "http://127.0.0.1:%d" % server.port
    with open(os.path.join(source, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"manifest_version": 3, "name": "Orvant installer test extension",
                   "version": "1.0", "update_url": base + "/updates.xml"}, f)
    # Chromium packs next to the folder: extension.crx, signed with the key.
    packed = run([browser, "--headless=new", "--no-sandbox",
                  "--user-data-dir=" + os.path.join(work, "pack-profile"),
                  "--pack-extension=" + source, "--pack-extension-key=" + key], timeout=120)
    crx = source + ".crx"
    check("Chromium packed the extension", os.path.isfile(crx), packed.stdout[-2000:])
    shutil.copy(crx, os.path.join(served, "ext.crx"))
    with open(os.path.join(served, "updates.xml"), "w", encoding="utf-8") as f:
        f.write("<?xml version='1.0' encoding='UTF-8'?>\n"
                "<gupdate xmlns='http://www.google.com/update2/response' protocol='2.0'>\n"
                "  <app appid='%s'>\n"
                "    <updatecheck codebase='%s/ext.crx' version='1.0'/>\n"
                "  </app>\n"
                "</gupdate>\n" % (ext_id, base))

    made = [d for d in ("/etc/chromium", "/etc/chromium/policies", POLICY_DIR)
            if not os.path.isdir(d)]
    policy = os.path.join(POLICY_DIR, "kavrel-test-extension-%d.json" % os.getpid())
    browser_process = None
    try:
        os.makedirs(POLICY_DIR, mode=0o755, exist_ok=True)
        with open(policy, "w", encoding="utf-8") as f:
            json.dump({"ExtensionInstallForcelist": ["%s;%s/updates.xml" % (ext_id, base)]}, f)
        os.chmod(policy, 0o644)
        policy_msecs = os.stat(policy).st_mtime_ns // 1000000

        # Before any run: the browser's folder is not there.
        answer, error = list_profiles(program, home, ext_id)
        check("before the first run the browser is not found",
              answer is not None and not answer["found"] and not answer["profiles"],
              answer or error)

        # --disable-background-networking would also stop the extension
        # updater that fetches the policy's extensions: it is left out, and
        # the namespace keeps every other call at home.
        env = dict(os.environ, HOME=home)
        log = open(os.path.join(work, "chromium.log"), "wb")
        browser_process = subprocess.Popen(
            [browser, "--headless=new", "--no-sandbox", "--user-data-dir=" + user_data,
             "--no-first-run", "--no-default-browser-check", "--disable-sync",
             "about:blank"], env=env, stdout=log, stderr=subprocess.STDOUT,
            start_new_session=True)
        preferences = os.path.join(user_data, "Default", "Preferences")
        deadline = time.monotonic() + INSTALL_WAIT
        while time.monotonic() < deadline and not installed(preferences, ext_id):
            if browser_process.poll() is not None:
                break
            time.sleep(0.5)
        check("Chromium fetched the update manifest and the package",
              any(r.startswith("/updates.xml?") for r in server.requests)
              and "/ext.crx" in server.requests, server.requests)
        check("Chromium's Preferences lists the extension", installed(preferences, ext_id))
        # Closed as a user closes it: Chromium writes its files on the way out.
        os.killpg(browser_process.pid, 15)
        try:
            browser_process.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(browser_process.pid, 9)
            browser_process.wait(10)
        browser_process = None
        log.close()
        settings = (read_json(preferences) or {}).get("extensions", {}).get("settings", {})
        entry = settings.get(ext_id, {})
        print("NOTE: the entry Chromium wrote: " +
              json.dumps({k: v for k, v in entry.items() if k != "manifest"}), flush=True)

        # The reader as the desktop user it runs as in the program: the home
        # is theirs.
        run(["chown", "-R", USER, home])
        try:
            shown_user = pwd.getpwnam(USER).pw_name
        except KeyError:
            shown_user = None
        answer, error = list_profiles(program, home, ext_id, shown_user)
        check("the reader runs as an ordinary user", answer is not None, error)
        answer = answer or {"profiles": []}
        profiles = answer["profiles"]
        check("the real profile is listed from Local State",
              answer.get("found") and answer.get("error") == "" and answer.get("note") == ""
              and [p["directory"] for p in profiles] == [os.path.join(user_data, "Default")],
              answer)
        check("the extension is installed and enabled",
              len(profiles) == 1 and profiles[0]["state"] == "enabled", answer)
        check("the browser ran after the policy was written",
              len(profiles) == 1 and profiles[0]["written_msecs"] >= policy_msecs,
              (profiles, policy_msecs))
        other, error = list_profiles(program, home, "a" * 32, shown_user)
        check("another extension is absent from the same profile",
              other is not None and [p["state"] for p in other["profiles"]] == ["absent"],
              other or error)
    finally:
        if browser_process is not None:
            os.killpg(browser_process.pid, 9)
            browser_process.wait(10)
        server.stop()
        if os.path.exists(policy):
            os.remove(policy)
        for directory in reversed(made):
            try:
                os.rmdir(directory)
            except OSError:
                pass
    check("the test's policy file is gone", not os.path.exists(policy))
    check("no folder the test made is left in /etc",
          not any(os.path.isdir(d) for d in made), made)
    if check.failed == 0:
        shutil.rmtree(work, ignore_errors=True)
    return check.result()


if __name__ == "__main__":
    sys.exit(main())
