"""The world a fleet run sees on this machine: the loopback HTTPS services with
a signed configuration document, five sample .deb packages, two root
certificates, and the crypto provider's stand-ins in a private folder (they
record their calls). Shared by the command-line test, the Ansible test and
the benchmark."""

import fcntl
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from scenario import (ProgramLog, Scenario, build_deb, make_certificate,  # noqa: E402
                      program_env, purge, run)

SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
SCHEMA = os.path.join(SOURCE, "SourceFiles", "fleet", "report.schema.json")
COLLECTIONS = os.path.join(SOURCE, "packaging", "ansible")
KIT = "cryptopro-rutoken"
# In the kit's order: CSP, plug-in, drivers, PKCS#11 module, control panel.
PACKAGES = ["kavrel-sample-csp", "kavrel-sample-cades", "kavrel-sample-drivers",
            "kavrel-sample-pkcs", "kavrel-sample-control"]
SITES = ["https://b.example", "https://a.example", "https://b.example"]


def document(base, delay=0, missing=()):
    """The kit's document; delay slows every package download (ms); a
    package named in missing points at a file that is not there."""
    files = base + "/files/"

    def url(name):
        return files + ("absent-" if name in missing else "") + name + ".deb" + (
            "?delay=%d" % delay if delay else "")

    def package(tag, name, display, **extra):
        entry = {"packageTag": tag, "displayName": display, "version": "1.0",
                 "mandatoryDelivery": True, "minimumRequiredVersion": "1.0",
                 "directUrl": url(name), "installerName": name + ".deb",
                 "additionally": {"packageManager": "deb", "packages": [name]}}
        entry["additionally"].update(extra)
        return entry

    return {
        "installationPackages": [
            package("CryptoProCSP", PACKAGES[0], "КриптоПро CSP"),
            package("CryptoProCadesPlugin", PACKAGES[1], "Плагин КриптоПро ЭЦП", trustedSites=SITES),
            package("RutokenDrivers", PACKAGES[2], "Драйверы Рутокен"),
            package("RutokenPKCS", PACKAGES[3], "Модуль PKCS#11"),
            package("RutokenControl", PACKAGES[4], "Панель управления Рутокен"),
        ],
        "machineRootCertsToAdd": [base + "/files/root-one.cer", base + "/files/root-two.cer"],
    }


LOCK = "/run/orvant-installer.lock"


class HeldLock:
    """The run lock, held as another run holds it."""

    def __init__(self, pid="4242"):
        # 0600 as the program makes it: it replaces a file others could open.
        self.fd = os.open(LOCK, os.O_RDWR | os.O_CREAT, 0o600)
        os.fchmod(self.fd, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        os.ftruncate(self.fd, 0)
        os.pwrite(self.fd, (pid + "\n").encode(), 0)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class World:
    """Services, packages, certificates and stand-ins of a scenario. Given a
    work folder instead (the benchmark), the world has a scenario of its own,
    ended by stop()."""

    def __init__(self, scenario, program, listen="127.0.0.1"):
        self._own = not isinstance(scenario, Scenario)
        self.scenario = Scenario(scenario) if self._own else scenario
        self.listen = listen
        try:
            self._build(os.path.abspath(program))
        except BaseException:
            self.stop()
            raise

    def _build(self, program):
        scn = self.scenario
        self.program = program
        self.standins = scn.use_standins()
        self.crypto = self.standins.dir
        self.data = scn.path("data")
        self.log = ProgramLog(self.data)
        self.services = scn.serve(self.listen)
        files = self.services.root
        for name in PACKAGES:
            build_deb(files, name)
        old = scn.path("old")
        os.makedirs(old)
        self.old_csp = build_deb(old, PACKAGES[0], version="0.9")
        make_certificate(files, "root-one")
        make_certificate(files, "root-two")
        self.publish()

    def publish(self, **kw):
        self.services.publish(document(self.services.base, **kw))

    def env(self, data=None):
        return program_env(self.services, self.crypto, data or self.data)

    def start(self, *args, prefix=(), data=None, **kw):
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        return self.scenario.start(list(prefix) + [self.program] + list(args), env=self.env(data),
                                   **kw)

    def run(self, *args, prefix=(), timeout=600, data=None):
        """(exit code, report or None, stdout, stderr) of one run."""
        rc, out, err = self.scenario.call(list(prefix) + [self.program] + list(args), timeout,
                                          env=self.env(data))
        return rc, parse(out), out.decode(), err.decode()

    def reset_crypto(self):
        self.standins.reset()

    def stop(self):
        if self._own:
            self.scenario.close()


def parse(out):
    """The report, when standard output is exactly one JSON object."""
    try:
        return json.loads(out)
    except ValueError:
        return None


def run_log(report):
    """The lines of the report's own run in its log file: a run started within
    the same second as the one before appends to that run's file."""
    with open(report["log_file"], errors="replace") as log:
        text = log.read()
    start = text.rfind("Guid: %s " % report["run_id"])
    return text[text.rfind("\n", 0, start) + 1:] if start >= 0 else ""


def installed_version(name):
    out = run(["dpkg-query", "-W", "-f", "${Status}\t${Version}", name], check=False).stdout.decode()
    status, _, version = out.partition("\t")
    return version if status.endswith("ok installed") else None


def dpkg_log_size():
    try:
        return os.path.getsize("/var/log/dpkg.log")
    except OSError:
        return 0


def dpkg_log_since(offset):
    try:
        with open("/var/log/dpkg.log") as f:
            f.seek(offset)
            return f.read()
    except OSError:
        return ""


def validator():
    """A validator for the report schema (python3-jsonschema)."""
    import jsonschema
    with open(SCHEMA) as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    return cls(schema)


__all__ = ["World", "PACKAGES", "KIT", "SITES", "SCHEMA", "COLLECTIONS", "SOURCE", "document",
           "parse", "installed_version", "dpkg_log_size", "dpkg_log_since", "validator", "purge",
           "run", "Scenario"]
