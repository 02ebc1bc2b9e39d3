#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: Orvant
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: orvant_kit_facts
short_description: The state of a crypto-provider kit as facts
version_added: "1.1.2"
description:
  - Runs C(orvant-installer check) on the target and sets
    C(ansible_facts.orvant_kit) from its report. Changes nothing.
author:
  - Orvant (support@orvant.ru)
options:
  kit:
    description: The kit, by its stable word.
    type: str
    required: true
    choices: [cryptopro, cryptopro-rutoken, cryptopro-jacarta, rutoken-full,
              rutoken-plugin, jacarta-full, jacarta-web]
  config_url:
    description: An https address of the configuration document to check against.
    type: str
  executable:
    description: Path of the program on the target.
    type: path
attributes:
  check_mode:
    support: full
    description: It never changes anything.
  facts:
    support: full
    description: Sets C(ansible_facts.orvant_kit).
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
        kit: {description: The kit word, type: str}
        complete: {description: Whether nothing is missing, type: bool}
        msg: {description: The program's sentence about it, type: str}
        packages:
          description: By display name, the role, installed version (or null) and whether it is present in a sufficient version.
          type: dict
        root_certificates_missing: {description: Thumbprints of root certificates not in the machine store, type: list, elements: str}
        trusted_sites: {description: The plug-in's registered trusted sites, or null, type: list, elements: str}
        run_id: {description: The program's run id, to find its log lines, type: str}
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orvant.installer.plugins.module_utils.orvant_report import (
    EXIT_MISSING, EXIT_OK, KITS, failure_message, run_program)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            kit=dict(type="str", required=True, choices=KITS),
            config_url=dict(type="str"),
            executable=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    p = module.params
    rc, report, err = run_program(module, "check", p["kit"], p["config_url"], False,
                                  p["executable"])
    if report is None or report.get("failed") or rc not in (EXIT_OK, EXIT_MISSING):
        module.fail_json(msg=failure_message(rc, report, err), rc=rc)
    facts = dict(
        kit=report.get("kit"),
        complete=report.get("complete"),
        msg=report.get("msg"),
        packages=dict((pkg["name"], dict(role=pkg["role"], version=pkg["version_before"],
                                         present=pkg["action"] in ("none", "configure")))
                      for pkg in report.get("packages", [])),
        root_certificates_missing=[c["thumbprint"] for c in report.get("root_certificates", [])
                                   if c["action"] != "none"],
        trusted_sites=report.get("trusted_sites", {}).get("before"),
        run_id=report.get("run_id"),
    )
    module.exit_json(changed=False, ansible_facts=dict(orvant_kit=facts))


if __name__ == "__main__":
    main()
