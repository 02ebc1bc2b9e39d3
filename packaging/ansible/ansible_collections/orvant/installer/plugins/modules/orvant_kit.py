#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Orvant. All rights reserved; see LICENSE.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: orvant_kit
short_description: Install and configure a crypto-provider kit with orvant-installer
description:
  - Runs C(orvant-installer apply) on the target, which downloads the maker's
    configuration document, installs the packages of the kit that are missing
    or too old, registers the CryptoPro browser plug-in's trusted sites, adds
    the document's root certificates to the machine root store and its
    intermediate certificates to the intermediate store.
  - What is already in place is left alone, so a second run reports
    C(changed=false); a package installed, a site registered or a root or
    intermediate certificate added is a change.
  - With I(state=checked) runs C(orvant-installer check) instead, which changes
    nothing and tells in C(complete) whether the kit is complete.
  - Needs root on the target (C(become=true)) and C(orvant-installer) installed
    there; the role C(orvant.installer.kit) installs it.
author:
  - Orvant (@orvant)
requirements:
  - orvant-installer 1.1.2 or later on the target
extends_documentation_fragment:
  - orvant.installer.program
options:
  state:
    description:
      - C(present) installs and configures what is missing.
      - C(checked) only checks and never changes the target. An incomplete kit
        is not a failure (C(complete) is false, C(exit_code) is 5); the task
        fails only when the check itself cannot be made.
    type: str
    default: present
    choices:
      - present
      - checked
  config_url:
    description:
      - An https address of the configuration document to use instead of the
        configuration service's own. A build with the maker's public key still
        requires the document's signature at I(config_url) with C(.sig) added.
    type: str
  lock_timeout:
    description:
      - Seconds to wait for another run of the program on the target (the
        window's configuration, another play) to end, from 0 to 86400.
      - With 0 a run that finds another one under way fails at once.
      - The same wait is given to another package manager holding its locks
        (apt, dpkg, rpm, pacman); a package tool that a killed earlier run
        left at work is waited for at least 120 seconds.
    type: int
    default: 0
attributes:
  check_mode:
    support: full
    description: Runs C(apply --dry-run); C(changed) then tells whether apply would change anything.
  diff_mode:
    support: full
    description: Package versions, root and intermediate certificates, trusted sites and an unfinished installation, before and after.
notes:
  - Two runs on one machine never overlap. A run that finds another one under
    way waits up to I(lock_timeout) seconds, then fails with a message naming
    it (program exit code 75).
  - The task's result carries the program's report once, in C(report); a
    failure's C(msg) is the report's one sentence.
seealso:
  - module: orvant.installer.orvant_kit_facts
'''

EXAMPLES = r'''
- name: Configure the workstation for CryptoPro CSP with Rutoken
  orvant.installer.orvant_kit:
    kit: cryptopro-rutoken
  become: true

- name: Wait up to ten minutes for a run already under way
  orvant.installer.orvant_kit:
    kit: cryptopro-rutoken
    lock_timeout: 600
  become: true

- name: Only check the kit, for monitoring
  orvant.installer.orvant_kit:
    kit: jacarta-web
    state: checked
  become: true
  register: kit_state

- name: Tell which workstations miss something
  ansible.builtin.debug:
    msg: "{{ kit_state.msg }}"
  when: not kit_state.complete

- name: Configure a workstation in a closed segment from a bundle copied there
  orvant.installer.orvant_kit:
    kit: cryptopro-rutoken
    offline_source: /srv/orvant-bundle
  become: true

- name: Use a document from the organisation's own mirror
  orvant.installer.orvant_kit:
    kit: cryptopro
    config_url: https://mirror.example.org/linux_deb_config.json
  become: true
'''

RETURN = r'''
msg:
  description: One English sentence from the program, what happened or why it failed.
  returned: always
  type: str
  sample: kit cryptopro-rutoken already configured, nothing changed
exit_code:
  description:
    - The program's exit code. 0 success, 1 a step failed or the run was
      interrupted, 2 usage error, 3 no configuration, 4 not root, 5 the check
      found something missing, 75 another run held the lock.
    - With I(state=checked), 5 is a success of the task.
  returned: when the program ran
  type: int
  sample: 0
rc:
  description:
    - The program's exit code, as C(exit_code).
    - Only on failure, because Ansible fails a task whose result has a
      non-zero C(rc).
  returned: failure
  type: int
  sample: 1
stderr:
  description: What the program wrote on standard error, when it gave no report.
  returned: failure, when the program gave no report
  type: str
  sample: "orvant-installer apply: must run as root (administrator rights)"
complete:
  description:
    - Every package present in a sufficient version, every root and
      intermediate certificate in its store and the trusted sites registered.
    - After the run; as found for I(state=checked) and check mode.
  returned: success
  type: bool
  sample: true
report:
  description:
    - The program's whole report (schema C(orvant-installer/report), version
      1), as the program's README and C(/usr/share/orvant-installer/report.schema.json)
      document it. The keys below are the ones automation reads most.
  returned: when the program gave a report
  type: dict
  contains:
    changed:
      description:
        - Whether the run changed the target (check mode, whether it would).
        - Finishing an installation an interrupted run left half done is a change.
      type: bool
    failed:
      description: Whether the run failed.
      type: bool
    msg:
      description: The same sentence as C(msg).
      type: str
    dry_run:
      description: True for check mode and I(state=checked); actions are then what apply would do.
      type: bool
    run_id:
      description: The run's id, as in the program's log lines.
      type: str
    log_file:
      description: The program's log file of this run on the target.
      type: str
    packages:
      description: One entry per package of the kit.
      type: list
      elements: dict
      contains:
        role:
          description: The package's stable role word (the document's packageTag).
          type: str
          sample: CryptoProCSP
        name:
          description: Display name, as the window shows it.
          type: str
          sample: CryptoPro CSP
        packages:
          description: The package manager's names.
          type: list
          elements: str
        mandatory:
          description: Whether a failure of this package fails the run.
          type: bool
        minimum_version:
          description: Lowest version accepted; null when any version is.
          type: str
        version_before:
          description: Installed version before the run; null when not installed.
          type: str
        version_after:
          description: Installed version after the run; null when not installed.
          type: str
        action:
          description:
            - What was done, or in check mode what apply would do.
            - One of C(none), C(install), C(upgrade), C(configure), C(failed), C(skipped).
          type: str
        reason:
          description: Why it failed, with the tool's last error lines; null otherwise.
          type: str
        details:
          description: The step's own error lines, oldest first.
          type: list
          elements: str
    root_certificates:
      description: One entry per root certificate of the document.
      type: list
      elements: dict
      contains:
        url:
          description: Where it is downloaded from.
          type: str
        thumbprint:
          description: SHA-1 thumbprint in lower-case hex; null when it could not be read.
          type: str
        subject:
          description: Subject as the crypto provider prints it.
          type: str
        expires:
          description: End of validity as the crypto provider prints it.
          type: str
        action:
          description: One of C(none), C(add), C(failed), C(skipped).
          type: str
        reason:
          description: Why it failed; null otherwise.
          type: str
    intermediate_certificates:
      description:
        - One entry per intermediate certificate of the document
          (C(machineIntermediateCertsToAdd)), for the intermediate store;
          empty for kits without the crypto provider.
        - A pinned file whose sha256 differs is not added (C(failed)).
      type: list
      elements: dict
      contains:
        url:
          description: Where it is downloaded from.
          type: str
        thumbprint:
          description: SHA-1 thumbprint in lower-case hex; null when it could not be read.
          type: str
        subject:
          description: Subject as the crypto provider prints it.
          type: str
        expires:
          description: End of validity as the crypto provider prints it.
          type: str
        action:
          description: One of C(none), C(add), C(failed), C(skipped).
          type: str
        reason:
          description: Why it failed; null otherwise.
          type: str
    trusted_sites:
      description: The browser plug-in's trusted sites.
      type: dict
      contains:
        wanted:
          description: The sites the kit registers.
          type: list
          elements: str
        before:
          description: Registered before the run; null when unreadable or not wanted.
          type: list
          elements: str
        after:
          description: Registered after the run; null when unreadable or not wanted.
          type: list
          elements: str
        action:
          description: One of C(none), C(configure), C(failed), C(skipped).
          type: str
        reason:
          description: Why it failed; null otherwise.
          type: str
    extension_policy:
      description:
        - The plug-ins' browser extensions forced by the browsers' enterprise
          policy (the document's C(browserExtensions)).
        - A written policy file is a change.
      type: dict
      contains:
        action:
          description:
            - C(none), C(add) (a policy file written; in check mode to write),
              C(failed) or C(skipped) (the document names no extension for the
              kit, or the plug-in is not installed).
          type: str
        browsers:
          description: One entry per policy file the program writes.
          type: list
          elements: dict
          contains:
            browser:
              description: C(chrome), C(chromium) or C(firefox).
              type: str
            name:
              description: The browsers that read the file.
              type: str
            file:
              description: The policy file.
              type: str
            action:
              description: One of C(none), C(add), C(failed).
              type: str
            reason:
              description: Why it failed; null otherwise.
              type: str
            notes:
              description: The organisation sets the same policy elsewhere.
              type: list
              elements: str
        unreached:
          description: Browsers the program does not write for, with what to do instead.
          type: list
          elements: dict
          contains:
            browser:
              description: For example C(chromium-snap), C(yandex), C(firefox-flatpak).
              type: str
            name:
              description: The browser's name.
              type: str
            msg:
              description: What the administrator does instead.
              type: str
        reason:
          description: Why it failed; null otherwise.
          type: str
    repair:
      description: What an interrupted earlier run left half done, found before anything is installed.
      type: dict
      contains:
        action:
          description:
            - C(none), C(needed) (found by a check or a dry run), C(repaired),
              C(failed) (the repair failed; nothing was installed) or
              C(blocked) (nothing was installed, because of a stale lock, exit
              code 1, or a package manager still at work after I(lock_timeout),
              exit code 75).
          type: str
        msg:
          description:
            - One sentence about it, with how long the run waited for a
              package manager at work; null when there was nothing to say.
          type: str
        details:
          description: The package tools' own lines.
          type: list
          elements: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orvant.installer.plugins.module_utils.orvant_report import (
    EXIT_MISSING, EXIT_OK, common_options, failure_result, run_program)

# A half-done installation stays in the "after" state only when it was not
# (or would not be) finished.
REPAIR_LEFT = ("failed", "blocked")


def state_of(report, when):
    """Versions, certificates, sites and an unfinished installation as they
    were (before) or are, or would be in check mode (after): one line each,
    so that the diff reads as plain text."""
    lines = []
    repair = report.get("repair") or {}
    action = repair.get("action", "none")
    if action != "none" and (when == "before" or action in REPAIR_LEFT):
        lines.append("unfinished installation: %s" % (repair.get("msg") or action))
    for p in report.get("packages", []):
        version = p.get("version_" + when)
        if when == "after" and report.get("dry_run") and p.get("action") in ("install", "upgrade"):
            version = ">= %s (to install)" % (p.get("minimum_version") or "any version")
        lines.append("package %s (%s): %s" % (p.get("role"), p.get("name"), version or "absent"))
    for key, word in (("root_certificates", "root"), ("intermediate_certificates", "intermediate")):
        for c in report.get(key, []):
            if c.get("action") == "none" or (when == "after" and c.get("action") == "add"):
                lines.append("%s certificate %s %s" % (word, c.get("thumbprint"), c.get("subject")))
    for site in (report.get("trusted_sites") or {}).get(when) or []:
        lines.append("trusted site %s" % site)
    for b in (report.get("extension_policy") or {}).get("browsers") or []:
        if b.get("action") == "none" or (when == "after" and b.get("action") == "add"):
            lines.append("extension policy %s %s" % (b.get("browser"), b.get("file")))
    return "".join(line + "\n" for line in lines)


def main():
    options = common_options()
    options.update(state=dict(type="str", default="present", choices=["present", "checked"]))
    module = AnsibleModule(argument_spec=options, supports_check_mode=True)
    checking = module.params["state"] == "checked"
    command = "check" if checking else "apply"
    rc, report, err = run_program(module, command, dry_run=not checking and module.check_mode)
    good = rc == EXIT_OK or (checking and rc == EXIT_MISSING)
    if report is None or report.get("failed") or not good:
        module.fail_json(**failure_result(rc, report, err))
    result = dict(changed=bool(report.get("changed")), msg=report.get("msg"), exit_code=rc,
                  complete=bool(report.get("complete")), report=report)
    if module._diff:
        kit = "kit %s" % module.params["kit"]
        result["diff"] = dict(before=state_of(report, "before"), after=state_of(report, "after"),
                              before_header=kit, after_header=kit)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
