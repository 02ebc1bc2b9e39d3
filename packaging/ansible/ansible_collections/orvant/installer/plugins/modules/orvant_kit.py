#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: Orvant
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: orvant_kit
short_description: Install and configure a crypto-provider kit with orvant-installer
version_added: "1.1.2"
description:
  - Runs C(orvant-installer apply) on the target, which downloads the maker's
    configuration document, installs the packages of the kit that are missing
    or too old, registers the CryptoPro browser plug-in's trusted sites and adds
    the document's root certificates to the machine root store.
  - What is already in place is left alone, so a second run reports
    C(changed=false).
  - With I(state=checked) runs C(orvant-installer check) instead, which changes
    nothing and tells in C(complete) whether the kit is complete.
  - Needs root on the target (C(become=true)) and C(orvant-installer) installed
    there; the role C(orvant.installer.kit) installs it.
author:
  - Orvant (support@orvant.ru)
options:
  kit:
    description:
      - The kit, by its stable word.
    type: str
    required: true
    choices: [cryptopro, cryptopro-rutoken, cryptopro-jacarta, rutoken-full,
              rutoken-plugin, jacarta-full, jacarta-web]
  state:
    description:
      - C(present) installs and configures what is missing.
      - C(checked) only checks and never changes the target; the task fails
        only when the check itself cannot be made.
    type: str
    default: present
    choices: [present, checked]
  config_url:
    description:
      - An https address of the configuration document to use instead of the
        configuration service's own. A build with the maker's public key still
        requires the document's signature at I(config_url).sig.
    type: str
  executable:
    description:
      - Path of the program on the target. By default C(orvant-installer) on the
        search path.
    type: path
attributes:
  check_mode:
    support: full
    description: Runs C(apply --dry-run); C(changed) then tells whether apply would change anything.
  diff_mode:
    support: full
    description: Package versions, root certificates and trusted sites before and after.
notes:
  - Two runs on one machine never overlap; a run that finds another one under
    way fails at once with a message naming it (program exit code 75).
seealso:
  - module: orvant.installer.orvant_kit_facts
'''

EXAMPLES = r'''
- name: Configure the workstation for CryptoPro CSP with Rutoken
  orvant.installer.orvant_kit:
    kit: cryptopro-rutoken
  become: true

- name: Only check the kit, for monitoring
  orvant.installer.orvant_kit:
    kit: jacarta-web
    state: checked
  become: true
  register: kit_state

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
rc:
  description: The program's exit code (0 success, 1 a step failed, 2 usage, 3 no configuration, 4 not root, 5 check found something missing, 75 another run under way).
  returned: always
  type: int
  sample: 0
complete:
  description: Every package present in a sufficient version, every root certificate in the store and the trusted sites registered (after the run; as found for I(state=checked) and check mode).
  returned: when the program gave a report
  type: bool
  sample: true
packages:
  description: One entry per package of the kit.
  returned: when the program gave a report
  type: list
  elements: dict
  contains:
    role: {description: The package's role (packageTag), type: str, sample: CryptoProCSP}
    name: {description: Display name, type: str}
    packages: {description: The package manager's names, type: list, elements: str}
    mandatory: {description: Whether a failure of this package fails the run, type: bool}
    minimum_version: {description: Lowest version accepted, type: str}
    version_before: {description: Installed version before the run, or null, type: str}
    version_after: {description: Installed version after the run, or null, type: str}
    action: {description: "none, install, upgrade, configure, failed or skipped (check mode: what apply would do)", type: str}
    reason: {description: Why it failed, with the tool's last error lines, type: str}
root_certificates:
  description: One entry per root certificate of the document.
  returned: when the program gave a report
  type: list
  elements: dict
  contains:
    url: {description: Where it is downloaded from, type: str}
    thumbprint: {description: SHA-1 thumbprint, lower-case hex, type: str}
    subject: {description: Subject as the crypto provider prints it, type: str}
    expires: {description: End of validity as the crypto provider prints it, type: str}
    action: {description: "none, add, failed or skipped", type: str}
    reason: {description: Why it failed, type: str}
trusted_sites:
  description: The browser plug-in's trusted sites.
  returned: when the program gave a report
  type: dict
  contains:
    wanted: {description: The sites the kit registers, type: list, elements: str}
    before: {description: Registered before the run, or null when unreadable or not wanted, type: list, elements: str}
    after: {description: Registered after the run, type: list, elements: str}
    action: {description: "none, configure, failed or skipped", type: str}
report:
  description: The program's whole report (schema orvant-installer/report, version 1), as documented in the program's README.
  returned: when the program gave a report
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orvant.installer.plugins.module_utils.orvant_report import (
    EXIT_MISSING, EXIT_OK, KITS, failure_message, run_program)


def state_of(report, when):
    """Versions, certificates and sites as they were (before) or are, or
    would be in check mode (after): one line each, so that the diff reads
    as plain text."""
    lines = []
    for p in report.get("packages", []):
        version = p.get("version_" + when)
        if when == "after" and report.get("dry_run") and p.get("action") in ("install", "upgrade"):
            version = ">= %s (to install)" % (p.get("minimum_version") or "any version")
        lines.append("package %s (%s): %s" % (p.get("role"), p.get("name"), version or "absent"))
    for c in report.get("root_certificates", []):
        if c.get("action") == "none" or (when == "after" and c.get("action") == "add"):
            lines.append("root certificate %s %s" % (c.get("thumbprint"), c.get("subject")))
    for site in report.get("trusted_sites", {}).get(when) or []:
        lines.append("trusted site %s" % site)
    return "".join(line + "\n" for line in lines)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            kit=dict(type="str", required=True, choices=KITS),
            state=dict(type="str", default="present", choices=["present", "checked"]),
            config_url=dict(type="str"),
            executable=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    p = module.params
    command = "check" if p["state"] == "checked" else "apply"
    dry_run = command == "apply" and module.check_mode
    rc, report, err = run_program(module, command, p["kit"], p["config_url"], dry_run,
                                  p["executable"])
    result = dict(changed=False, rc=rc, msg=failure_message(rc, report, err))
    if report is not None:
        result.update(report=report, complete=report.get("complete"),
                      packages=report.get("packages"),
                      root_certificates=report.get("root_certificates"),
                      trusted_sites=report.get("trusted_sites"))
    good = rc == EXIT_OK or (command == "check" and rc == EXIT_MISSING)
    if report is None or report.get("failed") or not good:
        if err and report is None:
            result["stderr"] = err
        module.fail_json(**result)
    result["changed"] = bool(report.get("changed"))
    if module._diff:
        result["diff"] = dict(before=state_of(report, "before"), after=state_of(report, "after"),
                              before_header="kit %s" % p["kit"], after_header="kit %s" % p["kit"])
    module.exit_json(**result)


if __name__ == "__main__":
    main()
