"""The scenario tests' PASS/FAIL lines and their tally."""


class Checks:
    """check(name, condition, detail): one PASS or FAIL line; result() ends the run."""

    def __init__(self, detail_limit=3000):
        self.passed = 0
        self.failed = 0
        self.detail_limit = detail_limit

    def __call__(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print("PASS: " + name, flush=True)
        else:
            self.failed += 1
            text = " -- " + str(detail)[:self.detail_limit] if detail else ""
            print("FAIL: " + name + text, flush=True)

    def result(self):
        """Prints the tally; the exit code of the run."""
        print("%d passed, %d failed" % (self.passed, self.failed))
        return 0 if self.failed == 0 else 1
