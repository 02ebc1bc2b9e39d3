"""The world a fleet run sees on this machine: the loopback HTTPS services with
a signed configuration document, five sample .deb packages, two root
certificates, and the crypto provider's stand-ins in a private folder (they
record their calls). Shared by the command-line test, the Ansible test and
the benchmark."""

import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from e2e_support import STANDINS, Services, build_deb, make_certificate, purge, run  # noqa: E402

SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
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


class World:
    """Services, packages, certificates and stand-ins under one work folder."""

    def __init__(self, work, program):
        self.work = work
        self.program = os.path.abspath(program)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        self.crypto = os.path.join(work, "crypto")
        shutil.copytree(STANDINS, self.crypto)
        self.data = os.path.join(work, "data")
        self.services = Services(work)
        files = self.services.root
        for name in PACKAGES:
            build_deb(files, name)
        old = os.path.join(work, "old")
        os.makedirs(old)
        self.old_csp = build_deb(old, PACKAGES[0], version="0.9")
        make_certificate(files, "root-one")
        make_certificate(files, "root-two")
        self.publish()

    def publish(self, **kw):
        self.services.publish(document(self.services.base, **kw))

    def env(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
        env.update(XDG_DATA_HOME=self.data, KAVREL_TEST_CONFIG_URL=self.services.base,
                   KAVREL_TEST_LOG_URL=self.services.base, KAVREL_TEST_CA=self.services.ca,
                   KAVREL_TEST_PUBLIC_KEY=self.services.public_key,
                   KAVREL_TEST_CPCONFIG=os.path.join(self.crypto, "cpconfig"),
                   KAVREL_TEST_CERTMGR=os.path.join(self.crypto, "certmgr"))
        return env

    def start(self, *args, prefix=()):
        return subprocess.Popen(list(prefix) + [self.program] + list(args), env=self.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run(self, *args, prefix=(), timeout=600):
        """(exit code, report or None, stdout, stderr) of one run."""
        proc = self.start(*args, prefix=prefix)
        out, err = proc.communicate(timeout=timeout)
        return proc.returncode, parse(out), out.decode(), err.decode()

    def calls(self, tool):
        path = os.path.join(self.crypto, tool + ".calls")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def clear_calls(self):
        for tool in ("certmgr", "cpconfig"):
            path = os.path.join(self.crypto, tool + ".calls")
            if os.path.exists(path):
                os.remove(path)

    def stored_certificates(self):
        store = os.path.join(self.crypto, "stores", "mRoot")
        return sorted(os.listdir(store)) if os.path.isdir(store) else []

    def registered_sites(self):
        path = os.path.join(self.crypto, "cpconfig.trustedsites")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().split()

    def reset_crypto(self):
        shutil.rmtree(os.path.join(self.crypto, "stores"), ignore_errors=True)
        path = os.path.join(self.crypto, "cpconfig.trustedsites")
        if os.path.exists(path):
            os.remove(path)
        self.clear_calls()

    def stop(self):
        self.services.stop()


def parse(out):
    """The report, when standard output is exactly one JSON object."""
    try:
        return json.loads(out)
    except ValueError:
        return None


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
           "run"]
