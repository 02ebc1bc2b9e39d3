"""A second Ansible host: a Debian 12 system container started with
systemd-nspawn on this machine's network, reached over SSH on 127.0.0.1.
Its root file system is made once with debootstrap from Debian's package
registry and kept under /var/cache; each test run works on a fresh copy.
The container gets the program's build directory read-only and its own
copy of the crypto provider's stand-ins, so what it installs and registers
is its own."""

import os
import shutil
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from scenario import end_process, poll, run  # noqa: E402

CACHE = "/var/cache/kavrel-test-nspawn"
ROOT = os.path.join(CACHE, "bookworm-2")
READY = os.path.join(CACHE, "bookworm-2.ready")
MIRROR = "http://deb.debian.org/debian"
# What the program (its Qt libraries), the stand-ins and Ansible need inside.
INCLUDE = ["python3", "openssl", "openssh-server", "ca-certificates", "libqt5widgets5",
           "libqt5network5", "libglib2.0-0", "libssl3", "libpcsclite1"]
_why = ["not tried"]


def why_not():
    return _why[0]


def prepare_root():
    """The cached root file system; None (with the reason kept) when it cannot be made."""
    if os.path.exists(READY):
        return ROOT
    for tool in ("debootstrap", "systemd-nspawn"):
        if not shutil.which(tool):
            _why[0] = tool + " is not installed"
            return None
    shutil.rmtree(ROOT, ignore_errors=True)
    os.makedirs(CACHE, exist_ok=True)
    made = run(["debootstrap", "--variant=minbase", "--include=" + ",".join(INCLUDE), "bookworm",
                ROOT, MIRROR], check=False, timeout=1800)
    if made.returncode != 0:
        _why[0] = "debootstrap failed: " + made.stdout.decode(errors="replace")[-300:]
        shutil.rmtree(ROOT, ignore_errors=True)
        return None
    open(READY, "w").close()
    return ROOT


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Guest:
    name = "container"

    @classmethod
    def start(cls, work, world):
        try:
            root = prepare_root()
            if not root:
                return None
            guest = cls(work, world, root)
            if guest.wait_ready():
                return guest
            _why[0] = "the container did not come up: " + guest.output()[-500:]
            guest.stop()
        except (OSError, subprocess.SubprocessError) as error:
            _why[0] = "could not start the container: %s" % error
        return None

    def __init__(self, work, world, cached):
        self.work = work
        self.root = os.path.join(work, "container-root")
        shutil.rmtree(self.root, ignore_errors=True)
        run(["cp", "-a", "--reflink=auto", cached, self.root], timeout=600)
        self.port = _free_port()
        self.key = os.path.join(work, "container-key")
        for path in (self.key, self.key + ".pub"):
            if os.path.exists(path):
                os.remove(path)
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.key])
        ssh = os.path.join(self.root, "root", ".ssh")
        os.makedirs(ssh, mode=0o700, exist_ok=True)
        shutil.copy(self.key + ".pub", os.path.join(ssh, "authorized_keys"))
        # The stand-ins and the data directory of this host, inside it.
        self.crypto = "/srv/crypto"
        shutil.copytree(world.crypto, self.root + self.crypto)
        for stale in ("stores", "cpconfig.trustedsites", "cpconfig.calls", "certmgr.calls"):
            path = os.path.join(self.root + self.crypto, stale)
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.exists(path):
                os.remove(path)
        build = os.path.dirname(os.path.dirname(os.path.abspath(world.program)))
        self.log = open(os.path.join(work, "container.log"), "w")
        self.proc = subprocess.Popen(
            ["systemd-nspawn", "--register=no", "--keep-unit", "--quiet", "--as-pid2",
             "--machine=kavrel-fleet-test", "-D", self.root, "--bind-ro=" + build,
             "--bind-ro=" + os.path.dirname(world.services.ca),
             "/bin/sh", "-c",
             "mkdir -p /run/sshd && ssh-keygen -A >/dev/null && exec /usr/sbin/sshd -D -e "
             "-o ListenAddress=127.0.0.1 -o Port=%d -o PermitRootLogin=prohibit-password" % self.port],
            stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.env = dict(world.env())
        self.env.update(XDG_DATA_HOME="/srv/data",
                        KAVREL_TEST_CPCONFIG=self.crypto + "/cpconfig",
                        KAVREL_TEST_CERTMGR=self.crypto + "/certmgr")
        self.program = world.program

    def output(self):
        try:
            with open(os.path.join(self.work, "container.log")) as f:
                return f.read()
        except OSError:
            return ""

    def ssh(self, *command):
        return run(["ssh", "-i", self.key, "-p", str(self.port), "-o", "BatchMode=yes",
                    "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                    "-o", "LogLevel=ERROR", "root@127.0.0.1"] + list(command), check=False,
                   timeout=60)

    def wait_ready(self, seconds=60):
        def answered():
            if self.proc.poll() is not None:
                return "ended"
            try:
                return "up" if self.ssh("true").returncode == 0 else None
            except subprocess.TimeoutExpired:
                return None
        return poll(answered, seconds, 0.5) == "up"

    def inventory_line(self):
        return ("%s ansible_host=127.0.0.1 ansible_port=%d ansible_user=root "
                "ansible_ssh_private_key_file=%s ansible_python_interpreter=/usr/bin/python3 "
                "ansible_ssh_common_args='-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null'"
                % (self.name, self.port, self.key))

    def host_vars(self):
        """Its own stand-ins and data directory."""
        return {"orvant_env": {k: v for k, v in self.env.items()
                               if k.startswith("KAVREL_TEST_") or k == "XDG_DATA_HOME"}}

    def installed_versions(self, packages):
        versions = []
        for name in packages:
            out = self.ssh("dpkg-query", "-W", "-f", "'${Status}\t${Version}'", name).stdout.decode()
            status, _, version = out.strip().partition("\t")
            versions.append(version if status.endswith("ok installed") else None)
        return versions

    def stop(self):
        end_process(self.proc, 30)
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)
