#!/usr/bin/env python3
"""Ansible's own checks of the collection, offline: ansible-test's sanity
tests, run on the system's Python with Debian's packages (ansible-test would
fill a virtual environment for each from PyPI), and the collection as
ansible-galaxy builds it, the artefact the packages install, verified against
its own MANIFEST.json and FILES.json. Changes nothing outside WORKDIR.

ansible_sanity.py SOURCE_DIR WORKDIR [BUILD_DIR]   Exit 77: ansible-test missing."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import Checks  # noqa: E402

COLLECTION = os.path.join("packaging", "ansible", "ansible_collections", "orvant", "installer")
# What these checks never run, and why: each needs what Debian 12 does not
# package (import: an isolated environment of its own; pylint: ansible-test's
# pinned pylint and plug-ins; changelog: antsibull-changelog), or the
# collection has nothing of its kind (pslint: PowerShell; shellcheck: shell).
NOT_RUN = {"import", "pylint", "changelog", "pslint", "shellcheck", "mypy"}
# What must run whatever ansible-test's version lists.
REQUIRED = {"validate-modules", "compile", "yamllint", "pep8", "shebang", "no-smart-quotes",
            "ansible-doc", "runtime-metadata", "ignores"}

# ansible-test as installed, but each single-version test runs on the
# interpreter named by KAVREL_SANITY_PYTHON instead of a virtual environment
# it would create and fill from PyPI.
WRAPPER = r"""
import os
import sys
from ansible_test._internal.commands import sanity
from ansible_test._internal.host_configs import VirtualPythonConfig


def system_python(args, python, name, coverage=False, minimize=False):
    return VirtualPythonConfig(version=python.version, path=os.environ["KAVREL_SANITY_PYTHON"])


sanity.create_sanity_virtualenv = system_python
# Debian's PyYAML is built with libyaml.
sanity.check_sanity_virtualenv_yaml = lambda python: True
from ansible_test._internal import main
main()
"""


def run(args, **kw):
    kw.setdefault("timeout", 600)
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.STDOUT)
    proc = subprocess.run(args, check=False, **kw)
    return proc.returncode, proc.stdout.decode(errors="replace")


def interpreter_of(program):
    """The Python a script's #! line names."""
    with open(program, "rb") as f:
        line = f.readline().decode().strip()
    words = line[2:].split() if line.startswith("#!") else []
    if words and os.path.basename(words[0]) == "env":
        words = words[1:]
    return shutil.which(words[0]) if words else None


def copy_collection(source, root):
    """The collection under root/ansible_collections/orvant/installer, where
    ansible-test wants it."""
    target = os.path.join(root, "ansible_collections", "orvant", "installer")
    shutil.rmtree(root, ignore_errors=True)
    shutil.copytree(source, target,
                    ignore=shutil.ignore_patterns("__pycache__", "*.pyc", "output", "*.tar.gz"))
    return target


class Sanity:
    def __init__(self, work):
        self.work = work
        self.python = os.path.realpath(interpreter_of(shutil.which("ansible-test")))
        rc, out = run([self.python, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"])
        self.version = out.strip()
        # ansible-test starts its helpers with "/usr/bin/env python"; Debian
        # has no "python" command, and another one on the path lacks the
        # system's packages.
        self.bin = os.path.join(work, "python-bin")
        os.makedirs(self.bin, exist_ok=True)
        for name in ("python", "python3", "python" + self.version):
            link = os.path.join(self.bin, name)
            if not os.path.lexists(link):
                os.symlink(self.python, link)
        self.env = dict(os.environ, HOME=os.path.join(work, "home"),
                        PATH=self.bin + os.pathsep + os.environ.get("PATH", ""),
                        KAVREL_SANITY_PYTHON=os.path.join(self.bin, "python"),
                        ANSIBLE_NOCOLOR="1")
        self.env.pop("ANSIBLE_COLLECTIONS_PATH", None)

    def ansible_test(self, collection, *args):
        return run([self.python, "-c", WRAPPER, "sanity", "--local", "--python", self.version,
                    "--color", "no"] + list(args), cwd=collection, env=self.env)

    def outcomes(self, collection):
        """Test name -> "passed", "failed", "not applicable" or "skipped: why",
        from the JUnit files
        (a test run on one Python version is named for it there)."""
        suffix = "-python-" + self.version
        found = {}
        junit = os.path.join(collection, "tests", "output", "junit")
        for name in sorted(os.listdir(junit)) if os.path.isdir(junit) else []:
            for case in ElementTree.parse(os.path.join(junit, name)).iter("testcase"):
                test = case.get("name")
                test = test[:-len(suffix)] if test.endswith(suffix) else test
                if case.find("failure") is not None or case.find("error") is not None:
                    found[test] = "failed"
                elif case.find("skipped") is not None:
                    # No file of the kind the test reads, or a reason it could not run.
                    reason = (case.find("skipped").text or "").strip()
                    found[test] = "not applicable" if reason == "No tests applicable." else \
                        "skipped: " + reason
                else:
                    found.setdefault(test, "passed")
        return found


def break_copy(collection):
    """Faults each of validate-modules, pep8 and yamllint must find."""
    module = os.path.join(collection, "plugins", "modules", "orvant_kit_facts.py")
    with open(module) as f:
        text = f.read()
    text = text.replace("  - Orvant (@orvant)", "  - Orvant (support@orvant.ru)", 1)
    text = text.replace("PRESENT = (", "PRESENT  =  (", 1)
    with open(module, "w") as f:
        f.write(text)
    with open(os.path.join(collection, "roles", "kit", "defaults", "main.yml"), "a") as f:
        f.write("orvant_installer_package: other\n")


def files_of(tree):
    """Relative path -> sha256 of every file under tree."""
    found = {}
    for base, dirs, files in os.walk(tree):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, tree)] = hashlib.sha256(f.read()).hexdigest()
    return found


def listed_in(files_json):
    """FILES.json: relative path -> sha256 of each file it lists."""
    with open(files_json) as f:
        entries = json.load(f)["files"]
    return {e["name"]: e["chksum_sha256"] for e in entries if e["ftype"] == "file"}


def main():
    if not shutil.which("ansible-test"):
        print("SKIP: ansible-test is not installed (Debian: ansible-core)")
        return 77
    source = os.path.join(os.path.abspath(sys.argv[1]), COLLECTION)
    work = os.path.abspath(sys.argv[2])
    # No build directory (or an empty one): the build leaves the collection out.
    build = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else None
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    check = Checks()
    sanity = Sanity(work)
    print("ansible-test on %s (Python %s)" % (sanity.python, sanity.version))

    # Outside any git checkout: inside one, ansible-test lists only the
    # files git tracks there, which a copy is not.
    with tempfile.TemporaryDirectory(prefix="kavrel-ansible-sanity-") as trees:
        run_sanity(check, sanity, source, trees)
    build_and_verify(check, sanity, source, work, build)
    return check.result()


def run_sanity(check, sanity, source, trees):
    collection = copy_collection(source, os.path.join(trees, "tree"))
    rc, out = sanity.ansible_test(collection, "--list-tests")
    listed = set(line.strip() for line in out.splitlines()
                 if line.strip() and not line.startswith("WARNING"))
    check("ansible-test lists the tests this check needs", rc == 0 and REQUIRED <= listed,
          (rc, sorted(REQUIRED - listed), out[-1500:]))
    tests = sorted(listed - NOT_RUN)
    print("sanity tests: " + ", ".join(tests))
    rc, out = sanity.ansible_test(collection, "--junit", *["--test=" + t for t in tests])
    print(out)
    outcomes = sanity.outcomes(collection)
    check("ansible-test sanity passes", rc == 0, out[-3000:])
    for test in tests:
        if test in REQUIRED:
            check("sanity test %s ran and passed" % test, outcomes.get(test) == "passed",
                  outcomes.get(test, "no result"))
        else:
            check("sanity test %s passed or had nothing to read" % test,
                  outcomes.get(test) in ("passed", "not applicable"), outcomes.get(test, "no result"))

    # The same run finds real faults: a broken author line, a pep8 fault and
    # a key given twice in YAML.
    broken = copy_collection(source, os.path.join(trees, "broken"))
    break_copy(broken)
    rc, out = sanity.ansible_test(broken, "--junit", "--test=validate-modules", "--test=pep8",
                                  "--test=yamllint")
    outcomes = sanity.outcomes(broken)
    check("a broken copy fails validate-modules, pep8 and yamllint",
          rc != 0 and all(outcomes.get(t) == "failed" for t in ("validate-modules", "pep8", "yamllint"))
          and "orvant_kit_facts.py:0:0: invalid-documentation" in out and "E221" in out and
          "key-duplicates" in out, (outcomes, out[-3000:]))


def build_and_verify(check, sanity, source, work, build):
    """The collection as ansible-galaxy builds it, and as this build's
    packages install it."""
    galaxy_env = dict(sanity.env)
    built = os.path.join(work, "built")
    rc, out = run(["ansible-galaxy", "collection", "build", "--output-path", built, source],
                  env=galaxy_env)
    tarballs = [n for n in os.listdir(built) if n.endswith(".tar.gz")] if os.path.isdir(built) else []
    check("ansible-galaxy builds the collection", rc == 0 and len(tarballs) == 1, out)
    if len(tarballs) != 1:
        return
    with tarfile.open(os.path.join(built, tarballs[0])) as tar:
        members = set(tar.getnames())
    check("the artefact carries MANIFEST.json and FILES.json",
          {"MANIFEST.json", "FILES.json"} <= members, sorted(members))
    installed = os.path.join(work, "installed")
    galaxy_env["ANSIBLE_COLLECTIONS_PATH"] = installed
    rc, out = run(["ansible-galaxy", "collection", "install", "--offline", "-p", installed,
                   os.path.join(built, tarballs[0])], env=galaxy_env)
    check("ansible-galaxy installs the artefact offline", rc == 0, out)
    copy = os.path.join(installed, "ansible_collections", "orvant", "installer")
    manifest = os.path.join(copy, "FILES.json")
    # galaxy.yml becomes MANIFEST.json; build_ignore leaves the rest out.
    source_files = dict((k, v) for k, v in files_of(source).items()
                        if k != "galaxy.yml" and not k.startswith("tests/output/") and
                        not k.endswith(".tar.gz"))
    check("FILES.json lists every file of the collection with its checksum",
          os.path.exists(manifest) and listed_in(manifest) == source_files,
          os.path.exists(manifest) and sorted(set(listed_in(manifest).items()) ^
                                              set(source_files.items())))
    rc, out = run(["ansible-galaxy", "collection", "verify", "--offline", "-p", installed,
                   "orvant.installer"], env=galaxy_env)
    check("the installed copy verifies against its manifest",
          rc == 0 and "Successfully verified" in out, out)
    with open(os.path.join(copy, "roles", "kit", "defaults", "main.yml"), "a") as f:
        f.write("# changed after installation\n")
    rc, out = run(["ansible-galaxy", "collection", "verify", "--offline", "-p", installed,
                   "orvant.installer"], env=galaxy_env)
    check("a changed file fails the verification, named",
          rc != 0 and "roles/kit/defaults/main.yml" in out, out)

    # What this build's packages install: the same artefact, unpacked.
    if build:
        packaged = os.path.join(build, "ansible-collection")
        tree = os.path.join(packaged, "ansible_collections", "orvant", "installer")
        galaxy_env["ANSIBLE_COLLECTIONS_PATH"] = packaged
        rc, out = run(["ansible-galaxy", "collection", "verify", "--offline", "-p", packaged,
                       "orvant.installer"], env=galaxy_env)
        check("the build's collection, as the packages install it, verifies",
              rc == 0 and "Successfully verified" in out, out)
        same = os.path.exists(os.path.join(tree, "FILES.json")) and \
            listed_in(os.path.join(tree, "FILES.json")) == source_files
        check("the build's collection is the current source (rebuild when this fails)", same)


if __name__ == "__main__":
    sys.exit(main())
