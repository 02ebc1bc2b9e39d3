#!/usr/bin/env python3
"""The Ansible collection with Debian's ansible-core: playbooks against
localhost running the real program (loopback build) against the loopback
services, installing real sample .deb packages. With systemd-nspawn and a
Debian root file system (made once with debootstrap, kept under
/var/cache), a second host in a container runs the same playbook.

ansible_test.py PROGRAM WORKDIR   (needs root; changes the system's packages:
run under the shared lock). Exit 77: skipped."""

import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from fleet_support import (COLLECTIONS, KIT, PACKAGES, Scenario, World,  # noqa: E402
                           dpkg_log_since, dpkg_log_size, installed_version, purge, run,
                           validator)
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
"""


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

    def playbook(self, text, *options, limit=None):
        """(exit code, screen output, recorded results) of one run."""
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
        proc = run(args, env=env, check=False, timeout=900)
        recorded = {"results": [], "stats": {}}
        if os.path.exists(self.record):
            with open(self.record) as f:
                recorded = json.load(f)
        return proc.returncode, proc.stdout.decode(), recorded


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
        scn.own_packages(PACKAGES)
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
    return scn.result()


if __name__ == "__main__":
    sys.exit(main())
