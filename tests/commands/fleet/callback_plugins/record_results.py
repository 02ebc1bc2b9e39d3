# Writes every task result and the play recap of a playbook run to the JSON
# file named by RECORD_RESULTS, beside the ordinary screen output, so a test
# can read both.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = '''
name: record_results
type: notification
short_description: task results and recap to a JSON file (tests only)
description: Writes task results and per-host stats to the file named by RECORD_RESULTS.
'''


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "notification"
    CALLBACK_NAME = "record_results"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.results = []

    def _add(self, result, status):
        self.results.append({"host": result._host.get_name(), "task": result._task.get_name(),
                             "status": status, "result": result._result})

    def v2_runner_on_ok(self, result):
        self._add(result, "ok")

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._add(result, "failed")

    def v2_runner_on_unreachable(self, result):
        self._add(result, "unreachable")

    def v2_runner_on_skipped(self, result):
        self._add(result, "skipped")

    def v2_playbook_on_stats(self, stats):
        hosts = sorted(stats.processed.keys())
        recap = dict((h, stats.summarize(h)) for h in hosts)
        with open(os.environ["RECORD_RESULTS"], "w") as out:
            json.dump({"results": self.results, "stats": recap}, out, default=str)
