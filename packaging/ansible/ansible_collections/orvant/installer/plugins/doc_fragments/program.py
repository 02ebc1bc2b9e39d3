# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Orvant. All rights reserved; see LICENSE.
from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    # The options every module of the collection takes, as common_options()
    # in module_utils/orvant_report.py declares them.
    DOCUMENTATION = r'''
options:
  kit:
    description:
      - The kit, by its stable word.
    type: str
    required: true
    choices:
      - cryptopro
      - cryptopro-rutoken
      - cryptopro-jacarta
      - rutoken-full
      - rutoken-plugin
      - jacarta-full
      - jacarta-web
  executable:
    description:
      - Path of the program on the target. By default C(orvant-installer) on the
        search path, in C(/usr/bin) or in C(/usr/local/bin).
    type: path
  offline_source:
    description:
      - A bundle directory on the target, made by C(orvant-installer bundle),
        to take the document and every file from instead of the network (a
        closed segment). A bundle that fails its check fails the task with
        the file named, and nothing is installed from it.
    type: path
'''
