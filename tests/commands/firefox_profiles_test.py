#!/usr/bin/env python3
"""The program's profile reader ("list-profiles", run as an ordinary user)
on the profiles a real Firefox ESR writes.

firefox_profiles_test.py PROGRAM WORKDIR   (needs root for the namespace; Debian's firefox-esr)

Headless Firefox ESR runs twice in a fresh home, in a network namespace of
the test's own with only loopback up, and changes nothing outside WORKDIR.
Its own files decide what is expected: the profiles of profiles.ini, and
in extensions.json the built-in theme (active) and a built-in theme it
ships turned off (userDisabled). Between the runs: no profile is written
after a mark, and after the second run one is, as the readiness check's
«перезапустите браузер» relies on. Exit 77: skipped."""

import configparser
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402
from netns import private_network  # noqa: E402

FIREFOX = "/usr/lib/firefox-esr/firefox-esr"
USER = "nobody"
ABSENT_ID = "plugin@orvant.example"
# Firefox writes sessionCheckpoints.json within seconds of its start.
START_WAIT = 90
PLACES = (".mozilla/firefox", ".config/mozilla/firefox")


def profiles_dir(home):
    return next((os.path.join(home, p) for p in PLACES
                 if os.path.isfile(os.path.join(home, p, "profiles.ini"))), None)


def mtime_msecs(path):
    try:
        return os.stat(path).st_mtime_ns // 1000000
    except OSError:
        return 0


def run_firefox(home, work, started):
    """Runs Firefox until started() holds (bounded), then closes it as a
    window manager's close would end it: SIGTERM, so it writes its files."""
    # Firefox refuses to run as root in a home another account owns: the
    # home is the reader's only while it reads.
    subprocess.run(["chown", "-R", "root", home], check=True, timeout=60)
    log = open(os.path.join(work, "firefox.log"), "ab")
    browser = subprocess.Popen([FIREFOX, "--headless", "--no-remote", "about:blank"],
                               env=dict(os.environ, HOME=home), stdout=log,
                               stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.monotonic() + START_WAIT
    ok = False
    try:
        while time.monotonic() < deadline and browser.poll() is None:
            if started():
                ok = True
                break
            time.sleep(0.5)
        # A moment for the start's other writes (extensions.json).
        time.sleep(2)
    finally:
        if browser.poll() is None:
            os.killpg(browser.pid, 15)
            try:
                browser.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(browser.pid, 9)
                browser.wait(10)
        log.close()
    return ok


def list_profiles(program, home, ext_id):
    subprocess.run(["chown", "-R", USER, home], check=True, timeout=60)
    result = subprocess.run(["sudo", "-u", USER, "--", program, "list-profiles", "firefox", home,
                             ext_id], timeout=60, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        return None, result.stderr.decode(errors="replace")
    return json.loads(result.stdout), ""


def main():
    program, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.geteuid() != 0:
        print("SKIP: needs root")
        return 77
    if not os.access(FIREFOX, os.X_OK):
        print("SKIP: Debian's firefox-esr is missing (scripts/setup.sh installs it)")
        return 77
    private_network()
    check = Checks()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chmod(work, 0o755)
    home = os.path.join(work, "home")
    os.makedirs(home)

    def checkpoint_written(since):
        def written():
            place = profiles_dir(home)
            if not place:
                return False
            return any(mtime_msecs(os.path.join(place, d, "sessionCheckpoints.json")) >= since
                       for d in os.listdir(place))
        return written

    def themes_listed():
        # The built-in themes join extensions.json some seconds after the
        # start, the ones not in use turned off.
        place = profiles_dir(home)
        for directory in os.listdir(place) if place else ():
            try:
                with open(os.path.join(place, directory, "extensions.json"),
                          encoding="utf-8") as f:
                    if any(a.get("userDisabled") for a in json.load(f)["addons"]):
                        return True
            except (OSError, ValueError, KeyError, TypeError):
                pass
        return False

    check("Firefox ran and wrote its profile", run_firefox(home, work, themes_listed))
    place = profiles_dir(home)
    check("Firefox wrote profiles.ini", place is not None)
    if place is None:
        return check.result()
    ini = configparser.ConfigParser(interpolation=None)
    ini.read(os.path.join(place, "profiles.ini"))
    expected = []
    for section in ini.sections():
        if section.startswith("Profile") and ini[section].get("Path"):
            path = ini[section]["Path"]
            relative = ini[section].get("IsRelative") == "1"
            expected.append((ini[section].get("Name", path),
                             os.path.join(place, path) if relative else path))
    used = [d for _, d in expected if os.path.isfile(os.path.join(d, "extensions.json"))]
    check("a profile has extensions.json", len(used) >= 1, expected)
    addons = {}
    if used:
        with open(os.path.join(used[0], "extensions.json"), encoding="utf-8") as f:
            addons = {a["id"]: a for a in json.load(f)["addons"]}
    active = next((i for i, a in addons.items() if a.get("active")), None)
    user_disabled = next((i for i, a in addons.items()
                          if not a.get("active") and a.get("userDisabled")), None)
    check("Firefox's own add-ons include an active and a user-disabled one",
          active and user_disabled, sorted(addons))

    for ext_id, state in ((active, "enabled"), (user_disabled, "disabled"), (ABSENT_ID, "absent")):
        if not ext_id:
            continue
        answer, error = list_profiles(program, home, ext_id)
        if answer is None:
            check("list-profiles ran as %s for %s" % (USER, ext_id), False, error)
            continue
        listed = [(p["name"], p["directory"]) for p in answer["profiles"]]
        check("%s: the profiles of profiles.ini, in %s" % (ext_id, place),
              answer["found"] and answer["directory"] == place and answer["error"] == ""
              and listed == expected, answer)
        states = {p["directory"]: p for p in answer["profiles"]}
        for directory in used[:1]:
            got = states.get(directory, {})
            check("%s: %s in the used profile" % (ext_id, state), got.get("state") == state, got)
            if state == "disabled":
                check("the reason names userDisabled", "userDisabled" in got.get("reason", ""),
                      got)

    # The helper behind «перезапустите браузер»: nothing written after a
    # mark until Firefox runs again.
    time.sleep(1.1)
    mark = time.time_ns() // 1000000
    before, error = list_profiles(program, home, ABSENT_ID)
    check("before the second run no profile is written after the mark",
          before is not None and all(p["written_msecs"] < mark for p in before["profiles"]),
          (mark, before or error))
    check("Firefox ran again", run_firefox(home, work, checkpoint_written(mark)))
    after, error = list_profiles(program, home, ABSENT_ID)
    check("after it the used profile is written after the mark",
          after is not None and any(p["written_msecs"] >= mark and p["directory"] in used
                                    for p in after["profiles"]),
          (mark, after or error))
    if check.failed == 0:
        shutil.rmtree(work, ignore_errors=True)
    return check.result()


if __name__ == "__main__":
    sys.exit(main())
