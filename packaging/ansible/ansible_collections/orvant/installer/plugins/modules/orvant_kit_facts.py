#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Orvant. All rights reserved; see LICENSE.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: orvant_kit_facts
short_description: The state of a crypto-provider kit as facts
description:
  - Runs C(orvant-installer check) on the target and sets
    C(ansible_facts.orvant_kit) from its report. Changes nothing.
  - Packages are keyed by their stable role word (the configuration
    document's packageTag, for example C(CryptoProCSP)), which stays the same
    when the document renames a package or its version changes; the display
    name is a field of each.
author:
  - Orvant (@orvant)
requirements:
  - orvant-installer 1.1.2 or later on the target
extends_documentation_fragment:
  - orvant.installer.program
options:
  config_url:
    description: An https address of the configuration document to check against.
    type: str
  lock_timeout:
    description:
      - Seconds to wait for another run of the program on the target to end,
        from 0 to 86400. With 0 the task fails at once when one is under way.
    type: int
    default: 0
attributes:
  check_mode:
    support: full
    description: It never changes anything.
  diff_mode:
    support: none
    description: Nothing changes, so there is nothing to compare.
  facts:
    support: full
    description: Sets C(ansible_facts.orvant_kit).
notes:
  - An incomplete kit is not a failure; the task fails only when the check
    cannot be made (no configuration document, not root, another run under way
    past I(lock_timeout)).
seealso:
  - module: orvant.installer.orvant_kit
'''

EXAMPLES = r'''
- name: Gather the kit's state
  orvant.installer.orvant_kit_facts:
    kit: cryptopro-rutoken
  become: true

- name: Tell which workstations are not ready
  ansible.builtin.debug:
    msg: "{{ inventory_hostname }}: {{ ansible_facts.orvant_kit.msg }}"
  when: not ansible_facts.orvant_kit.complete

- name: Act on one package by its role, whatever the document calls it
  ansible.builtin.debug:
    msg: "CryptoPro CSP {{ ansible_facts.orvant_kit.packages.CryptoProCSP.version }}"
  when: ansible_facts.orvant_kit.packages.CryptoProCSP.present
'''

RETURN = r'''
ansible_facts:
  description: Facts added.
  returned: always
  type: complex
  contains:
    orvant_kit:
      description: The kit's state.
      returned: always
      type: dict
      contains:
        kit:
          description: The kit word.
          type: str
          sample: cryptopro-rutoken
        complete:
          description: Whether nothing is missing.
          type: bool
        msg:
          description: The program's sentence about it.
          type: str
          sample: kit cryptopro-rutoken is complete
        packages:
          description:
            - The kit's packages keyed by role word (the document's
              packageTag). Each has C(name) (display name), C(version)
              (installed, or null), C(minimum_version), C(present) (installed
              in a sufficient version), C(mandatory) and C(action) (what apply
              would do - C(none), C(install), C(upgrade) or C(configure)).
          type: dict
          sample:
            CryptoProCSP:
              name: CryptoPro CSP
              version: 5.0.12000-6
              minimum_version: "5.0"
              present: true
              mandatory: true
              action: none
        root_certificates_missing:
          description: Thumbprints (or addresses, when unreadable) of root certificates not in the machine store.
          type: list
          elements: str
        trusted_sites:
          description: The plug-in's registered trusted sites; null when unreadable or not wanted.
          type: list
          elements: str
        repair:
          description:
            - C(needed) when an interrupted earlier run left the package
              database half done (apply finishes it), else C(none).
          type: str
          sample: none
        run_id:
          description: The program's run id, to find its log lines.
          type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orvant.installer.plugins.module_utils.orvant_report import (
    EXIT_MISSING, EXIT_OK, common_options, failure_result, run_program)

PRESENT = ("none", "configure")


def packages_by_role(module, packages):
    found = {}
    for pkg in packages:
        role = pkg.get("role")
        if role in found:
            module.warn("the configuration document lists role %s twice; the facts keep the first"
                        % role)
            continue
        found[role] = dict(name=pkg.get("name"), version=pkg.get("version_before"),
                           minimum_version=pkg.get("minimum_version"),
                           present=pkg.get("action") in PRESENT,
                           mandatory=pkg.get("mandatory"), action=pkg.get("action"))
    return found


def main():
    module = AnsibleModule(argument_spec=common_options(), supports_check_mode=True)
    rc, report, err = run_program(module, "check")
    if report is None or report.get("failed") or rc not in (EXIT_OK, EXIT_MISSING):
        module.fail_json(**failure_result(rc, report, err))
    facts = dict(
        kit=report.get("kit"),
        complete=bool(report.get("complete")),
        msg=report.get("msg"),
        packages=packages_by_role(module, report.get("packages", [])),
        root_certificates_missing=[c.get("thumbprint") or c.get("url")
                                   for c in report.get("root_certificates", [])
                                   if c.get("action") != "none"],
        trusted_sites=(report.get("trusted_sites") or {}).get("before"),
        repair=(report.get("repair") or {}).get("action", "none"),
        run_id=report.get("run_id"),
    )
    module.exit_json(changed=False, ansible_facts=dict(orvant_kit=facts))


if __name__ == "__main__":
    main()
