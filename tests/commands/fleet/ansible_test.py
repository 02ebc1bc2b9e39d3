#!/usr/bin/env python3
"""The Ansible collection with Debian's ansible-core: playbooks against
localhost running the real program (loopback build) against the loopback
services, installing real sample .deb packages. With systemd-nspawn and a
Debian root file system (made once with debootstrap, kept under
/var/cache), a second host in a container runs the same playbook.

ansible_test.py PROGRAM WORKDIR   (needs root; changes the system's packages:
run under the shared lock). Exit 77: skipped."""

import glob
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from fleet_support import (COLLECTIONS, KIT, PACKAGES, HeldLock, Scenario, World,  # noqa: E402
                           document, dpkg_log_since, dpkg_log_size, installed_version, purge, run,
                           validator)
from scenario import build_deb  # noqa: E402
import container  # noqa: E402


PLAY = """
- hosts: all
  gather_facts: false
  environment: "{{ orvant_env }}"
  tasks:
    - name: Apply the kit
      orvant.installer.orvant_kit:
        kit: "{{ orvant_kit }}"
        executable: "{{ orvant_program }}"
"""

ROLE_PLAY = """
- hosts: all
  gather_facts: false
  environment: "{{ orvant_env }}"
  roles:
    - role: orvant.installer.kit
      vars:
        orvant_installer_kit: "{{ orvant_kit }}"
        orvant_installer_install_package: false
        orvant_installer_executable: "{{ orvant_program }}"
  post_tasks:
    - name: Gather the kit's state
      orvant.installer.orvant_kit_facts:
        kit: "{{ orvant_kit }}"
        executable: "{{ orvant_program }}"
    - name: The kit is complete
      ansible.builtin.assert:
        that:
          - ansible_facts.orvant_kit.complete
          - ansible_facts.orvant_kit.packages | length == 5
    - name: Packages are found by their role word
      ansible.builtin.assert:
        that:
          - ansible_facts.orvant_kit.packages.CryptoProCSP.present
          - ansible_facts.orvant_kit.packages.CryptoProCSP.name == "КриптоПро CSP"
"""

# The program's own package from a file on the controller; what the role
# installs and what it runs are told apart by the extra variables.
ROLE_FILE_PLAY = """
- hosts: all
  gather_facts: false
  environment: "{{ orvant_env }}"
  roles:
    - role: orvant.installer.kit
      vars:
        orvant_installer_kit: "{{ orvant_kit }}"
        orvant_installer_package: "{{ orvant_package }}"
        orvant_installer_package_file: "{{ orvant_package_file }}"
        orvant_installer_executable: "{{ orvant_executable | default(orvant_program) }}"
"""

CHECKED_PLAY = """
- hosts: all
  gather_facts: false
  environment: "{{ orvant_env }}"
  tasks:
    - name: Check the kit
      orvant.installer.orvant_kit:
        kit: "{{ orvant_kit }}"
        state: checked
        executable: "{{ orvant_program }}"
      register: checked
    - name: Gather the kit's state
      orvant.installer.orvant_kit_facts:
        kit: "{{ orvant_kit }}"
        executable: "{{ orvant_program }}"
    - name: Act on the CSP by its role word
      ansible.builtin.debug:
        msg: "{{ ansible_facts.orvant_kit.packages.CryptoProCSP.name }} is missing"
      when: not ansible_facts.orvant_kit.packages.CryptoProCSP.present
"""

# What a mistaken task is told, in one line each.
MISTAKES_PLAY = """
- hosts: all
  gather_facts: false
  environment: "{{ orvant_env }}"
  tasks:
    - name: A plain http document
      orvant.installer.orvant_kit:
        kit: "{{ orvant_kit }}"
        executable: "{{ orvant_program }}"
        config_url: http://127.0.0.1/linux_deb_config.json
      ignore_errors: true
    - name: A program that is not there
      orvant.installer.orvant_kit:
        kit: "{{ orvant_kit }}"
        executable: /usr/lib/kavrel-test-absent/orvant-installer
      ignore_errors: true
    - name: A lock timeout past a day
      orvant.installer.orvant_kit_facts:
        kit: "{{ orvant_kit }}"
        executable: "{{ orvant_program }}"
        lock_timeout: 100000
      ignore_errors: true
    - name: A bundle that is not there
      orvant.installer.orvant_kit:
        kit: "{{ orvant_kit }}"
        executable: "{{ orvant_program }}"
        offline_source: /nonexistent/kavrel-test-bundle
      ignore_errors: true
"""

# The wait for the lock, set once for the collection's modules.
LOCK_PLAY = """
- hosts: all
  gather_facts: false
  environment: "{{ orvant_env }}"
  module_defaults:
    group/orvant.installer.all:
      lock_timeout: "{{ orvant_lock_timeout }}"
  tasks:
    - name: Apply the kit once the lock is free
      orvant.installer.orvant_kit:
        kit: "{{ orvant_kit }}"
        executable: "{{ orvant_program }}"
"""
# The collection README's example: the wait set for the group reaches the role.
ROLE_LOCK_PLAY = """
- hosts: all
  gather_facts: false
  environment: "{{ orvant_env }}"
  module_defaults:
    group/orvant.installer.all:
      lock_timeout: "{{ orvant_lock_timeout }}"
  roles:
    - role: orvant.installer.kit
      vars:
        orvant_installer_kit: "{{ orvant_kit }}"
        orvant_installer_install_package: false
        orvant_installer_executable: "{{ orvant_program }}"
"""
ROLES = ["CryptoProCSP", "CryptoProCadesPlugin", "RutokenDrivers", "RutokenPKCS", "RutokenControl"]
# The program's package as the role installs it from a file; it installs a
# text file only, the program that runs stays the build's.
PROGRAM_PACKAGE = "kavrel-sample-orvant-installer"
ABSENT = "/usr/lib/kavrel-test-absent/orvant-installer"


class Ansible:
    def __init__(self, work, world, hosts, host_vars):
        """hosts: inventory lines; host_vars: host name -> its variables."""
        self.work = work
        self.world = world
        self.record = os.path.join(work, "results.json")
        inventory = os.path.join(work, "inventory")
        shutil.rmtree(inventory, ignore_errors=True)
        os.makedirs(os.path.join(inventory, "group_vars"))
        os.makedirs(os.path.join(inventory, "host_vars"))
        self.inventory = os.path.join(inventory, "hosts.ini")
        with open(self.inventory, "w") as f:
            f.write("[workstations]\n")
            for line in hosts:
                f.write(line + "\n")
        env = dict((k, v) for k, v in world.env().items() if k.startswith("KAVREL_TEST_") or
                   k == "XDG_DATA_HOME")
        # JSON is YAML; host variables outrank the group's.
        with open(os.path.join(inventory, "group_vars", "all.yml"), "w") as f:
            json.dump({"orvant_env": env, "orvant_program": world.program, "orvant_kit": KIT}, f)
        for host, variables in host_vars.items():
            with open(os.path.join(inventory, "host_vars", host + ".yml"), "w") as f:
                json.dump(variables, f)

    def _args(self, text, options, limit):
        path = os.path.join(self.work, "play.yml")
        with open(path, "w") as f:
            f.write(text)
        env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS,
                   ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, "callback_plugins"),
                   ANSIBLE_CALLBACKS_ENABLED="record_results", RECORD_RESULTS=self.record,
                   ANSIBLE_NOCOLOR="1", ANSIBLE_HOST_KEY_CHECKING="False",
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.work, "tmp"),
                   ANSIBLE_RETRY_FILES_ENABLED="False")
        if os.path.exists(self.record):
            os.remove(self.record)
        args = ["ansible-playbook", "-i", self.inventory, path] + list(options)
        if limit:
            args += ["--limit", limit]
        return args, env

    def _recorded(self):
        recorded = {"results": [], "stats": {}}
        if os.path.exists(self.record):
            with open(self.record) as f:
                recorded = json.load(f)
        return recorded

    def playbook(self, text, *options, limit=None):
        """(exit code, screen output, recorded results) of one run."""
        args, env = self._args(text, options, limit)
        proc = run(args, env=env, check=False, timeout=900)
        return proc.returncode, proc.stdout.decode(), self._recorded()

    def start(self, scn, text, *options, limit=None):
        """A run in the background; finish() waits for it."""
        args, env = self._args(text, options, limit)
        return scn.start(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def finish(self, proc, timeout=900):
        out, _ = proc.communicate(timeout=timeout)
        return proc.returncode, out.decode(), self._recorded()


def extra(**variables):
    """ansible-playbook's -e with variables as JSON."""
    return ("-e", json.dumps(variables))


def staging_dirs():
    return set(glob.glob("/tmp/orvant-installer.*"))




def task(recorded, name, host="localhost"):
    for r in recorded["results"]:
        # A role's tasks are named "role : task".
        if (r["task"] == name or r["task"].endswith(" : " + name)) and r["host"] == host:
            return r
    return None


def main():
    if os.geteuid() != 0:
        print("SKIP: needs root")
        return 77
    if not shutil.which("ansible-playbook"):
        print("SKIP: ansible-core is not installed")
        return 77
    program = sys.argv[1]
    schema = validator()
    with Scenario(sys.argv[2]) as scn:
        check = scn.check
        work = scn.work
        scn.own_packages(PACKAGES + [PROGRAM_PACKAGE])
        world = World(scn, program)
        standins = world.standins
        hosts = ["localhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3"]
        host_vars = {}
        guest = container.Guest.start(work, world)
        if guest:
            scn.defer("stopping the container", guest.stop)
            hosts.append(guest.inventory_line())
            host_vars[guest.name] = guest.host_vars()
        else:
            print("NOTE: no second host: " + container.why_not())
        ansible = Ansible(work, world, hosts, host_vars)

        for module in ("orvant.installer.orvant_kit", "orvant.installer.orvant_kit_facts"):
            doc = run(["ansible-doc", module], check=False,
                      env=dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS))
            check("ansible-doc reads " + module,
                  doc.returncode == 0 and b"OPTIONS" in doc.stdout and b"RETURN VALUES" in doc.stdout,
                  doc.stdout[-500:])

        program_deb = build_deb(work, PROGRAM_PACKAGE)
        left_in_cache = "/var/cache/" + os.path.basename(program_deb)
        every_host = ["localhost"] + ([guest.name] if guest else [])

        # The role in check mode on a host without the program, from a package
        # file or from the repositories: it tells what it would do, copies
        # nothing and installs nothing.
        for source, would_install in ((program_deb, PROGRAM_PACKAGE + ".deb"),
                                      ("", PROGRAM_PACKAGE + " from the repositories")):
            route = "file" if source else "repositories"
            before = dpkg_log_size()
            staged = staging_dirs()
            rc, screen, recorded = ansible.playbook(
                ROLE_FILE_PLAY, "--check", "--diff",
                *extra(orvant_package=PROGRAM_PACKAGE, orvant_package_file=source,
                       orvant_executable=ABSENT))
            check("fresh host, role in check mode (%s): the play succeeds" % route,
                  rc == 0 and "has no attribute" not in screen, screen[-3000:])
            for host in every_host:
                would = task(recorded, "Install orvant-installer (check mode)", host)
                later = task(recorded,
                             "Apply kit %s once the program is installed (check mode)" % KIT, host)
                # A task skipped by its condition keeps its name untemplated.
                module = task(recorded, "Apply kit {{ orvant_installer_kit }}", host)
                check("fresh host, role in check mode (%s, %s): would install" % (route, host),
                      would and would["status"] == "ok" and would["result"].get("changed") is True and
                      would["result"].get("msg") == "would install " + would_install, would)
                check("fresh host, role in check mode (%s, %s): the kit is applied once the program"
                      " is there, reported as a change" % (route, host),
                      later and later["status"] == "ok" and later["result"].get("changed") is True and
                      module and module["status"] == "skipped", (later, module))
            check("fresh host, role in check mode (%s): nothing installed or left here" % route,
                  dpkg_log_since(before) == "" and installed_version(PROGRAM_PACKAGE) is None and
                  staging_dirs() == staged and not os.path.exists(left_in_cache),
                  (dpkg_log_since(before)[:300], staging_dirs() - staged))
            if guest:
                left = guest.ssh("sh", "-c",
                                 "ls -d /tmp/orvant-installer.* /var/cache/*.deb 2>/dev/null")
                check("fresh host, role in check mode (%s): nothing installed or left in the"
                      " container" % route,
                      guest.installed_versions([PROGRAM_PACKAGE]) == [None] and
                      left.stdout.strip() == b"", left.stdout)

        # state: checked on an incomplete kit succeeds and says so; facts are
        # keyed by the role word, whatever the document calls the package.
        for display in ("КриптоПро CSP", "КриптоПро CSP 5.0"):
            renamed = document(world.services.base)
            renamed["installationPackages"][0]["displayName"] = display
            world.services.publish(renamed)
            rc, screen, recorded = ansible.playbook(CHECKED_PLAY, limit="localhost")
            checked = task(recorded, "Check the kit")
            result = checked["result"] if checked else {}
            check("state checked, incomplete kit (%s): the task succeeds" % display,
                  rc == 0 and checked and checked["status"] == "ok", screen[-2000:])
            check("state checked, incomplete kit (%s): complete false, exit_code 5, no rc" % display,
                  result.get("complete") is False and result.get("exit_code") == 5 and
                  "rc" not in result and result.get("changed") is False and
                  result.get("report", {}).get("command") == "check",
                  dict((k, v) for k, v in result.items() if k != "report"))
            facts = task(recorded, "Gather the kit's state")
            state = facts["result"]["ansible_facts"]["orvant_kit"] if facts and \
                facts["status"] == "ok" else {}
            packages = state.get("packages", {})
            check("facts (%s): packages keyed by role word, the display name a field" % display,
                  sorted(packages) == sorted(ROLES) and
                  packages["CryptoProCSP"]["name"] == display and
                  packages["CryptoProCSP"]["present"] is False and
                  packages["CryptoProCSP"]["version"] is None and state.get("complete") is False,
                  state)
            acted = task(recorded, "Act on the CSP by its role word")
            check("facts (%s): a when: on the role word holds" % display,
                  acted and acted["status"] == "ok" and
                  acted["result"].get("msg") == display + " is missing", acted)
        world.publish()

        # A mistaken task is told why in one line.
        rc, screen, recorded = ansible.playbook(MISTAKES_PLAY, limit="localhost")
        http = task(recorded, "A plain http document")
        msg = http["result"].get("msg", "") if http else ""
        check("http document: the program's reason, not its pointer to --help",
              http and http["status"] == "failed" and
              msg.startswith("orvant-installer apply: --config-url must be an https:// address") and
              "--help" not in msg and http["result"].get("exit_code") == 2, http)
        absent = task(recorded, "A program that is not there")
        msg = absent["result"].get("msg", "") if absent else ""
        check("missing program: said so, without an errno",
              absent and absent["status"] == "failed" and
              msg.startswith("orvant-installer is not installed on the target: %s does not exist"
                             % ABSENT) and "Errno" not in msg, absent)
        day = task(recorded, "A lock timeout past a day")
        check("lock_timeout past a day: refused with the bounds",
              day and day["status"] == "failed" and
              day["result"].get("msg") == "lock_timeout must be from 0 to 86400 seconds, not 100000",
              day)
        bundle = task(recorded, "A bundle that is not there")
        msg = bundle["result"].get("msg", "") if bundle else ""
        check("offline_source: a missing bundle fails the task, naming its manifest",
              bundle and bundle["status"] == "failed" and
              msg.startswith("offline bundle refused: /nonexistent/kavrel-test-bundle/manifest.json"),
              bundle)

        # Check mode with diff on a clean machine: shows what would change, changes nothing.
        before = dpkg_log_size()
        rc, screen, recorded = ansible.playbook(PLAY, "--check", "--diff")
        result = task(recorded, "Apply the kit")
        check("check mode: the play succeeds", rc == 0, screen[-2000:])
        check("check mode: reported as changed (would change)",
              recorded["stats"].get("localhost", {}).get("changed") == 1, recorded["stats"])
        check("check mode: the program ran a dry run",
              result and result["result"].get("report", {}).get("dry_run") is True, result)
        check("check mode: diff shown, before and after",
              "--- before: kit cryptopro-rutoken" in screen and
              "+++ after: kit cryptopro-rutoken" in screen and
              "+trusted site https://a.example" in screen and
              "-package CryptoProCSP (КриптоПро CSP): absent" in screen and
              "+package CryptoProCSP (КриптоПро CSP): >= 1.0 (to install)" in screen, screen[-3000:])
        check("check mode: nothing installed or written",
              dpkg_log_since(before) == "" and standins.stored_certificates() == [] and
              standins.registered_sites() == [] and
              not any(c.startswith("-inst") for c in standins.calls("certmgr")))

        # First run changes, second changes nothing.
        rc, screen, recorded = ansible.playbook(PLAY)
        result = task(recorded, "Apply the kit")
        check("first run: ok", rc == 0, screen[-2000:])
        check("first run: changed", recorded["stats"].get("localhost", {}).get("changed") == 1,
              recorded["stats"])
        report = result and result["result"].get("report")
        check("first run: the task returns the program's report, valid by its schema",
              report is not None and not list(schema.iter_errors(report)), result)
        check("first run: packages installed",
              [installed_version(p) for p in PACKAGES] == ["1.0"] * 5)
        standins.clear_calls()
        before = dpkg_log_size()
        rc, screen, recorded = ansible.playbook(PLAY)
        stats = recorded["stats"].get("localhost", {})
        check("second run: ok with changed=0",
              rc == 0 and stats.get("ok") == 1 and stats.get("changed") == 0, (stats, screen[-1500:]))
        check("second run: no installer, no certmgr -inst, no cpconfig -add",
              dpkg_log_since(before) == "" and
              not any(c.startswith("-inst") for c in standins.calls("certmgr")) and
              not any("-add" in c for c in standins.calls("cpconfig")))

        # A package that cannot be fetched fails the task with the report's msg.
        check("failing package: the control panel purged first", not purge([PACKAGES[4]]))
        world.publish(missing=[PACKAGES[4]])
        rc, screen, recorded = ansible.playbook(PLAY)
        result = task(recorded, "Apply the kit")
        msg = result["result"].get("msg", "") if result else ""
        report = result["result"].get("report", {}) if result else {}
        check("failing package: the task fails", rc != 0 and result and result["status"] == "failed",
              screen[-2000:])
        check("failing package: msg is the report's",
              msg and msg == report.get("msg") and "Панель управления Рутокен" in msg and
              "download failed" in msg, msg)
        check("failing package: the play output names it", "Панель управления Рутокен" in screen)
        failed = result["result"] if result else {}
        check("failing package: the report once, a one-line msg, the exit code",
              screen.count('"root_certificates"') == 1 and "\n" not in msg and
              not any(key in failed for key in ("packages", "root_certificates", "trusted_sites")) and
              failed.get("exit_code") == 1 and failed.get("rc") == 1,
              (screen.count('"root_certificates"'), sorted(failed)))

        # The role installs nothing here (no package), applies, and facts follow.
        world.publish()
        rc, screen, recorded = ansible.playbook(ROLE_PLAY)
        applied = task(recorded, "Apply kit cryptopro-rutoken")
        facts = task(recorded, "Gather the kit's state")
        check("role: applies the kit from the inventory variable",
              rc == 0 and applied and applied["result"].get("changed") is True, screen[-2000:])
        check("role: facts report the kit complete",
              facts and facts["result"]["ansible_facts"]["orvant_kit"]["complete"] is True, facts)
        check("role: syntax of a role play with a package file",
              run(["ansible-playbook", "--syntax-check", "-i", ansible.inventory,
                   os.path.join(work, "play.yml")], check=False,
                  env=dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS)).returncode == 0)

        if guest:
            stats = recorded["stats"].get(guest.name, {})
            check("second host: the role ran there", stats.get("failures") == 0 and
                  stats.get("ok", 0) >= 3, recorded["stats"])
            check("second host: packages installed in the container",
                  guest.installed_versions(PACKAGES) == ["1.0"] * 5,
                  guest.installed_versions(PACKAGES))
            rc, screen, recorded = ansible.playbook(PLAY)
            check("both hosts: second run changed=0 everywhere",
                  rc == 0 and all(s.get("changed") == 0 for s in recorded["stats"].values()) and
                  len(recorded["stats"]) == 2, recorded["stats"])

        # The role installs the program's package from a file and leaves no
        # copy of it; a second run changes nothing.
        for attempt, changes in (("first", 1), ("second", 0)):
            rc, screen, recorded = ansible.playbook(
                ROLE_FILE_PLAY, *extra(orvant_package=PROGRAM_PACKAGE,
                                       orvant_package_file=program_deb), limit="localhost")
            installed = task(recorded, "Install the .deb")
            staging = task(recorded, "Make a private staging directory on the target")
            path = staging["result"].get("path") if staging else None
            check("role with a package file, %s run: ok, changed %d" % (attempt, changes),
                  rc == 0 and installed and installed["result"].get("changed") is bool(changes) and
                  recorded["stats"].get("localhost", {}).get("changed") == changes,
                  (recorded["stats"], screen[-2000:]))
            check("role with a package file, %s run: installed, no copy left" % attempt,
                  installed_version(PROGRAM_PACKAGE) == "1.0" and path and
                  path.startswith("/tmp/orvant-installer.") and not os.path.exists(path) and
                  not os.path.exists(left_in_cache), path)
        from_file = extra(orvant_package=PROGRAM_PACKAGE, orvant_package_file=program_deb)
        rc, screen, recorded = ansible.playbook(ROLE_FILE_PLAY, "--check", *from_file,
                                                limit="localhost")
        found = task(recorded, "Install orvant-installer (check mode)")
        applied = task(recorded, "Apply kit " + KIT)
        check("role in check mode, package installed: told, not changed; the kit checked by a dry run",
              rc == 0 and found and found["result"].get("changed") is False and
              found["result"].get("msg") ==
              "installed: 1.0, a real run compares it with %s.deb" % PROGRAM_PACKAGE and
              applied and applied["status"] == "ok" and
              applied["result"].get("report", {}).get("dry_run") is True,
              (found, applied and applied["status"]))

        # Another run holds the lock: lock_timeout (set for the collection's
        # group) waits for it; released during the wait, the run proceeds.
        world.log.clear()
        held = HeldLock()
        scn.defer("releasing the run lock", held.release)
        proc = ansible.start(scn, LOCK_PLAY, *extra(orvant_lock_timeout=300), limit="localhost")
        waited = world.log.appears("waiting up to 300 s for the run lock", 300)
        held.release()
        rc, screen, recorded = ansible.finish(proc)
        applied = task(recorded, "Apply the kit once the lock is free")
        check("lock_timeout: the program waited for the held lock", waited, world.log.lines()[-10:])
        check("lock_timeout: released during the wait, the run proceeds",
              rc == 0 and applied and applied["status"] == "ok" and
              applied["result"].get("exit_code") == 0, screen[-2000:])
        check("lock_timeout: the log tells it took the lock after waiting",
              any("took the run lock after waiting" in line for line in world.log.lines()))
        # Never released: refused at the end of the wait, not before.
        held = HeldLock()
        scn.defer("releasing the run lock", held.release)
        start = time.monotonic()
        rc, screen, recorded = ansible.playbook(LOCK_PLAY, *extra(orvant_lock_timeout=3),
                                                limit="localhost")
        elapsed = time.monotonic() - start
        held.release()
        refused = task(recorded, "Apply the kit once the lock is free")
        result = refused["result"] if refused else {}
        check("lock_timeout: never released, exit 75 naming the holder and the wait",
              rc != 0 and refused["status"] == "failed" and result.get("exit_code") == 75 and
              "process 4242" in result.get("msg", "") and "; waited " in result.get("msg", ""),
              result.get("msg"))
        check("lock_timeout: not given up before the wait was over", elapsed >= 3, elapsed)
        # The role under module_defaults waits as the bare module does.
        world.log.clear()
        held = HeldLock()
        scn.defer("releasing the run lock", held.release)
        proc = ansible.start(scn, ROLE_LOCK_PLAY, *extra(orvant_lock_timeout=300), limit="localhost")
        waited = world.log.appears("waiting up to 300 s for the run lock", 300)
        held.release()
        rc, screen, recorded = ansible.finish(proc)
        applied = task(recorded, "Apply kit cryptopro-rutoken")
        check("role under module_defaults: the program waited for the held lock", waited,
              world.log.lines()[-10:])
        check("role under module_defaults: released during the wait, the run proceeds",
              rc == 0 and applied and applied["status"] in ("ok", "changed") and
              applied["result"].get("exit_code") == 0, screen[-2000:])
    return scn.result()


if __name__ == "__main__":
    sys.exit(main())
