#!/usr/bin/env python3
"""Real networks. The program runs in network namespaces this test makes:
- behind a proxy: a namespace whose only way out is a veth link to a real
  tinyproxy; the loopback services are not reachable directly. The window's
  check and apply succeed through the proxy of the settings file, check
  through apt's proxy setting, and with the proxy stopped check fails
  naming it;
- in a closed segment: a bundle made against the loopback services is
  applied in a namespace with nothing but loopback and no service running;
  a tampered copy is refused first with nothing installed.
The services listen on an address of their own on this namespace's loopback,
removed at the end. The window then
  configures the kit from the same bundle named in the settings file.

network_test.py PROGRAM WORKDIR   (needs root; makes network namespaces and
a file under /etc/apt/apt.conf.d, installs sample packages: run under the
shared lock). Exit 77: skipped."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_support import KIT, PACKAGES, Scenario, World, installed_version, parse  # noqa: E402
from scenario import Program, dpkg_state, purge, run, skip_reason, wait_for  # noqa: E402

NET = "Соединение с интернетом"
DONE_CSP = "Компьютер настроен для работы с Крипто ПРО CSP.\nВы можете завершить настройку ПК."
HOST_IP, NS_IP = "10.231.0.1", "10.231.0.2"
# The services' own address on this namespace's loopback: not loopback to
# the program (which would never use a proxy for it) and not routed into the
# namespaces.
SERVICES_IP = "10.231.1.1"
APT_PROXY_FILE = "/etc/apt/apt.conf.d/99kavrel-test-proxy"


class Namespace:
    """A network namespace with loopback up and, with link, a veth pair to
    this one (HOST_IP here, NS_IP there): its only way out."""

    def __init__(self, scn, name, link=False):
        self.name = name
        run(["ip", "netns", "add", name])
        scn.defer("removing namespace " + name, self.remove)
        run(["ip", "-n", name, "link", "set", "lo", "up"])
        if link:
            host = "kvh%d" % (os.getpid() % 100000)
            run(["ip", "link", "add", host, "type", "veth", "peer", "name", "kvn0", "netns", name])
            run(["ip", "addr", "add", HOST_IP + "/30", "dev", host])
            run(["ip", "link", "set", host, "up"])
            run(["ip", "-n", name, "addr", "add", NS_IP + "/30", "dev", "kvn0"])
            run(["ip", "-n", name, "link", "set", "kvn0", "up"])
        self.prefix = ["ip", "netns", "exec", name]

    def remove(self):
        run(["ip", "netns", "del", self.name], check=False)
        left = run(["ip", "netns", "list"]).stdout.decode().split()
        if self.name in left:
            raise RuntimeError("namespace %s is still there" % self.name)


class Proxy:
    """tinyproxy on the host end of the veth link, logging every CONNECT."""

    def __init__(self, scn, port, auth=None):
        self.scn = scn
        self.log = scn.path("tinyproxy.log")
        conf = scn.path("tinyproxy.conf")
        open(self.log, "w").close()
        os.chown(self.log, 65534, -1)
        with open(conf, "w") as out:
            out.write("User nobody\nGroup nogroup\nPort %d\nListen %s\nTimeout 60\n"
                      "LogFile \"%s\"\nLogLevel Connect\nMaxClients 20\nAllow 10.231.0.0/30\n"
                      % (port, HOST_IP, self.log))
            if auth:
                out.write("BasicAuth %s %s\n" % auth)
        self.proc = scn.start(["tinyproxy", "-d", "-c", conf], stdout=subprocess.DEVNULL,
                              stderr=open(scn.path("tinyproxy.err"), "w"))

        def listening():
            try:
                socket.create_connection((HOST_IP, port), 1).close()
                return True
            except OSError:
                return False
        wait_for("tinyproxy to listen", listening, 20)

    def connects(self):
        with open(self.log, errors="replace") as f:
            return sum(1 for line in f if "CONNECT" in line and SERVICES_IP in line)

    def tunnels(self):
        """The CONNECT requests so far (tinyproxy logs a second line for each)."""
        with open(self.log, errors="replace") as f:
            return sum(1 for line in f if "): CONNECT " + SERVICES_IP in line)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def write_settings(path, text):
    with open(path, "w") as out:
        out.write(text)
    os.chmod(path, 0o644)


def main():
    reason = skip_reason(tools=("ip", "tinyproxy", "dpkg-deb", "Xvfb", "xdotool", "xauth"))
    if reason:
        print("SKIP: " + reason)
        return 77
    program = os.path.abspath(sys.argv[1])
    # The services' address is the test's own: the runner's loopback-only
    # guard lets the program reach it.
    os.environ["KAVREL_TEST_ALLOWED_HOSTS"] = SERVICES_IP
    scn = Scenario(sys.argv[2])
    check = scn.check
    with scn:
        scn.own_packages(PACKAGES)
        run(["ip", "addr", "add", SERVICES_IP + "/32", "dev", "lo"])

        def unaddress():
            run(["ip", "addr", "del", SERVICES_IP + "/32", "dev", "lo"], check=False)
            if SERVICES_IP + "/" in run(["ip", "addr", "show", "dev", "lo"]).stdout.decode():
                raise RuntimeError("%s is still on lo" % SERVICES_IP)
        scn.defer("removing the services' address", unaddress)
        world = World(scn, program, listen=SERVICES_IP)
        settings = scn.path("settings.conf")
        write_settings(settings, "# nothing set\n")
        tag = os.getpid() % 100000
        behind = Namespace(scn, "kavrel-proxy-%d" % tag, link=True)

        def call(ns, *args, data=None):
            env = dict(world.env(data), KAVREL_TEST_SETTINGS=settings)
            rc, out, err = scn.call(ns.prefix + [program] + list(args), 600, env=env)
            return rc, parse(out), err.decode()

        # A port of the test's own: a system tinyproxy may hold its default.
        with socket.socket() as probe:
            probe.bind((HOST_IP, 0))
            proxy_port = probe.getsockname()[1]

        # --- behind a proxy ------------------------------------------------
        rc, report, err = call(behind, "check", "--kit", KIT, "--json")
        check("no proxy: the services cannot be reached directly", rc == 3, (rc, err[-300:]))

        proxy = Proxy(scn, proxy_port)
        write_settings(settings, "proxy = http://%s:%d\n" % (HOST_IP, proxy_port))
        world.log.clear()
        rc, report, err = call(behind, "apply", "--kit", KIT, "--json")
        check("settings proxy: apply exit 0", rc == 0, (rc, report and report["msg"], err[-500:]))
        check("settings proxy: every package installed",
              all(installed_version(p) == "1.0" for p in PACKAGES),
              [installed_version(p) for p in PACKAGES])
        check("settings proxy: certificates added", len(world.standins.stored_certificates()) == 2,
              world.standins.stored_certificates())
        check("settings proxy: the log names the proxy and its source",
              world.log.appears("Network: proxy http://%s:%d from %s" % (HOST_IP, proxy_port, settings), 1),
              [line for line in world.log.lines() if "Network:" in line])
        check("settings proxy: the transfers went through the proxy", proxy.connects() >= 8,
              proxy.connects())

        # A run's log lines share one tunnel: a check that uploads them opens
        # one more than the same check with uploads off.
        tunnels = {}
        for uploads in ("on", "off"):
            write_settings(settings, "proxy = http://%s:%d\nlog_upload = %s\n"
                           % (HOST_IP, proxy_port, uploads))
            before = proxy.tunnels()
            rc, report, err = call(behind, "check", "--kit", KIT, "--json")
            tunnels[uploads] = (rc, proxy.tunnels() - before)
        check("settings proxy: a run's log lines go through one tunnel",
              tunnels["on"][0] == 0 and tunnels["off"][0] == 0
              and tunnels["on"][1] - tunnels["off"][1] == 1, tunnels)

        write_settings(settings, "log_upload = on\n")
        scn.defer("removing the test's apt proxy setting", lambda: os.path.exists(APT_PROXY_FILE)
                  and os.remove(APT_PROXY_FILE))
        with open(APT_PROXY_FILE, "w") as out:
            out.write('Acquire::https::Proxy "http://%s:%d/";\n' % (HOST_IP, proxy_port))
        world.log.clear()
        before = proxy.connects()
        rc, report, err = call(behind, "check", "--kit", KIT, "--json")
        os.remove(APT_PROXY_FILE)
        check("apt's proxy: check exit 0, the kit complete", rc == 0 and report and report["complete"],
              (rc, report and report["msg"], err[-300:]))
        check("apt's proxy: the log names it",
              world.log.appears("from apt's Acquire::https::Proxy", 1),
              [line for line in world.log.lines() if "Network:" in line])
        check("apt's proxy: used", proxy.connects() > before, (before, proxy.connects()))
        check("apt's setting removed", not os.path.exists(APT_PROXY_FILE))

        # The window, started in the namespace, checks through the proxy.
        write_settings(settings, "proxy = http://%s:%d\n" % (HOST_IP, proxy_port))
        x = scn.xserver()
        window = Program(program, x, world.services, scn.path("window"), "nobody", world.crypto,
                         extra_env={"KAVREL_TEST_SETTINGS": settings},
                         popen=lambda args, **kw: scn.start(behind.prefix + args, **kw))
        window.click("Запустить проверку")
        wait_for("the check's end", lambda: "Запустить проверку заново" in window.buttons() or
                 "Перейти к настройке" in window.buttons() or "Завершить настройку" in window.buttons(), 120)
        scn.shot("proxy_window_check")
        check("window behind the proxy: the internet row succeeds", "Нашли " + NET in window.labels(),
              window.labels())
        window.kill()
        proxy.stop()

        # A proxy that asks for credentials: refused without them, used with
        # the settings file's, which the log never shows.
        proxy = Proxy(scn, proxy_port, auth=("fleet", "s3cret-word"))
        world.log.clear()
        rc, report, err = call(behind, "check", "--kit", KIT, "--json")
        said = json.dumps(report, ensure_ascii=False) if report else err
        check("proxy wants credentials: check exit 3 with the proxy's reason",
              rc == 3 and "authentication" in said.lower() and "through proxy" in said, (rc, said[-300:]))
        write_settings(settings, "proxy = http://fleet:s3cret-word@%s:%d\n" % (HOST_IP, proxy_port))
        world.log.clear()
        rc, report, err = call(behind, "check", "--kit", KIT, "--json")
        check("proxy credentials from the settings file: check exit 0", rc == 0, (rc, report and report["msg"]))
        check("proxy credentials: never in the log", world.log.lines() and
              not any("s3cret-word" in line for line in world.log.lines()))
        check("proxy credentials in a file all can read: a warning",
              world.log.appears("holds a proxy password and is readable by every account", 1))
        proxy.stop()

        world.log.clear()
        rc, report, err = call(behind, "check", "--kit", KIT, "--json")
        said = json.dumps(report, ensure_ascii=False) if report else err
        check("proxy stopped: check exit 3", rc == 3, (rc, said[-300:]))
        check("proxy stopped: the reason names the proxy",
              "proxy http://%s:%d" % (HOST_IP, proxy_port) in said, said[-500:])

        # --- an organisation's mirror --------------------------------------------
        # The build's address goes nowhere; the settings file names the mirror.
        write_settings(settings, "config_service = %s\nlog_service = %s\n"
                       % (world.services.base, world.services.base))
        world.log.clear()
        elsewhere = dict(world.env(), KAVREL_TEST_SETTINGS=settings,
                         KAVREL_TEST_CONFIG_URL="https://127.0.0.1:9", KAVREL_TEST_LOG_URL="https://127.0.0.1:9")
        rc, out, err = scn.call([program, "check", "--kit", KIT, "--json"], 600, env=elsewhere)
        check("mirror from the settings file: check exit 0", rc == 0, (rc, out.decode()[-300:]))
        check("mirror: the log names it",
              world.log.appears("Network: configuration service %s, log service %s"
                                % (world.services.base, world.services.base), 1))

        # --- an organisation's CA ----------------------------------------------
        # Without the test CA this run trusts only what the settings file adds.
        write_settings(settings, "# nothing set\n")
        untrusting = dict(world.env(), KAVREL_TEST_SETTINGS=settings)
        del untrusting["KAVREL_TEST_CA"]
        ca = scn.path("organisation-ca.pem")
        shutil.copy(world.services.ca, ca)
        for name, text, mode, want in (("no ca_bundle", "", 0o644, 3),
                                       ("ca_bundle", "ca_bundle = %s\n" % ca, 0o644, 0),
                                       ("ca_bundle others may change", "ca_bundle = %s\n" % ca, 0o666, 3)):
            write_settings(settings, text)
            os.chmod(ca, mode)
            rc, out, err = scn.call([program, "check", "--kit", KIT], 600, env=untrusting)
            check("%s: check exit %d" % (name, want), rc == want, (rc, out.decode()[-300:]))
        check("ca_bundle others may change: refused in the log",
              world.log.appears("Network: ca_bundle %s refused: %s: writable by others than root (mode 0666)"
                                % (ca, ca), 1))

        # --- a closed segment ------------------------------------------------
        # Bundles are made below a folder only root can write, wherever the
        # checkout lies.
        bundles = tempfile.mkdtemp(prefix="kavrel-bundles-")
        scn.defer("removing " + bundles, lambda: shutil.rmtree(bundles))
        bundle = os.path.join(bundles, "bundle")
        no_settings = dict(world.env(), KAVREL_TEST_SETTINGS=settings + ".absent")
        rc, out, err = scn.call([program, "bundle", "--kit", KIT, "--out", bundle], 600, env=no_settings)
        check("bundle: exit 0", rc == 0, (rc, out.decode(), err.decode()[-500:]))
        # Signed with the organisation's key, then carried on a stick a
        # desktop user mounted: every file and folder the user's.
        key, public = os.path.join(bundles, "org.pem"), os.path.join(bundles, "org.pub")
        run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", key])
        os.chmod(key, 0o600)
        run(["openssl", "pkey", "-in", key, "-pubout", "-out", public])
        os.chmod(public, 0o644)
        signed = os.path.join(bundles, "signed")
        rc, out, err = scn.call([program, "bundle", "--kit", KIT, "--out", signed, "--sign-key", key], 600,
                                env=no_settings)
        check("signed bundle: exit 0", rc == 0 and os.path.exists(os.path.join(signed, "manifest.json.sig")),
              (rc, out.decode(), err.decode()[-500:]))
        stick = scn.path("stick")
        os.makedirs(stick)
        for name, source in (("signed", signed), ("unsigned", bundle)):
            shutil.copytree(source, os.path.join(stick, name))
        for top, dirs, files in os.walk(stick):
            for name in [top] + [os.path.join(top, n) for n in dirs + files]:
                os.lchown(name, 65534, 65534)
        with open(os.path.join(bundle, "manifest.json")) as f:
            manifest = json.load(f)
        roles = sorted(entry["role"] for entry in manifest["files"])
        check("bundle: document, signature, five packages, two certificates",
              roles == ["document"] + ["package"] * 5 + ["root-certificate"] * 2 + ["signature"], roles)
        check("bundle: its family and kit", (manifest["family"], manifest["kit"]) == ("deb", KIT), manifest)

        left = purge(PACKAGES)
        check("packages purged before the offline run", not left, left)
        world.reset_crypto()
        world.services.stop()
        closed = Namespace(scn, "kavrel-closed-%d" % tag)

        tampered = scn.path("bundle-tampered")
        shutil.copytree(bundle, tampered)
        victim = next(e["path"] for e in manifest["files"] if e["role"] == "package")
        with open(os.path.join(tampered, victim), "ab") as f:
            f.write(b"\0")
        rc, report, err = call(closed, "apply", "--kit", KIT, "--from", tampered, "--json")
        check("tampered bundle: exit 1", rc == 1, (rc, report and report["msg"]))
        check("tampered bundle: the message names the file",
              report is not None and victim in report["msg"] and "sha256" in report["msg"],
              report and report["msg"])
        check("tampered bundle: nothing installed", not any(dpkg_state(p) for p in PACKAGES),
              [dpkg_state(p) for p in PACKAGES])

        rc, report, err = call(closed, "apply", "--kit", KIT, "--from", os.path.join(stick, "unsigned"), "--json")
        check("unsigned bundle on a user's stick: exit 1, nothing vouches for it",
              rc == 1 and report is not None and "nothing vouches for this bundle" in report["msg"],
              (rc, report and report["msg"]))
        check("unsigned bundle on a user's stick: nothing installed", not any(dpkg_state(p) for p in PACKAGES),
              [dpkg_state(p) for p in PACKAGES])
        write_settings(settings, "bundle_public_key = %s\n" % public)
        rc, report, err = call(closed, "apply", "--kit", KIT, "--from", os.path.join(stick, "signed"), "--json")
        check("signed bundle on a user's stick: exit 0", rc == 0, (rc, report and report["msg"], err[-500:]))
        check("signed bundle on a user's stick: every package installed",
              all(installed_version(p) == "1.0" for p in PACKAGES), [installed_version(p) for p in PACKAGES])
        check("signed bundle on a user's stick: accepted for its signature",
              world.log.appears("accepted (manifest signed with bundle_public_key), staged in "
                                "/var/cache/orvant-installer/bundle/", 1))
        write_settings(settings, "# nothing set\n")
        left = purge(PACKAGES)
        check("packages purged before the unsigned offline run", not left, left)
        world.reset_crypto()

        rc, report, err = call(closed, "apply", "--kit", KIT, "--from", bundle, "--json")
        check("offline apply: exit 0", rc == 0, (rc, report and report["msg"], err[-500:]))
        check("offline apply: every package installed",
              all(installed_version(p) == "1.0" for p in PACKAGES), [installed_version(p) for p in PACKAGES])
        check("offline apply: certificates and sites", len(world.standins.stored_certificates()) == 2 and
              world.standins.registered_sites(), (world.standins.stored_certificates(),
                                                  world.standins.registered_sites()))

        # The window in the closed segment, from the bundle in the settings file.
        left = purge(PACKAGES)
        check("packages purged before the offline window", not left, left)
        world.reset_crypto()
        write_settings(settings, "offline_source = %s\n" % bundle)
        window = Program(program, x, world.services, scn.path("window-offline"), "nobody", world.crypto,
                         extra_env={"KAVREL_TEST_SETTINGS": settings},
                         popen=lambda args, **kw: scn.start(closed.prefix + args, **kw))
        window.click("Запустить проверку")
        wait_for("the check's end", lambda: "Перейти к настройке" in window.buttons() or
                 "Запустить проверку заново" in window.buttons(), 120)
        check("offline window: the internet row succeeds", "Нашли " + NET in window.labels(),
              window.labels())
        window.click("Перейти к настройке")
        wait_for("the configuration's end", lambda: DONE_CSP in window.labels() or
                 "Не удалось настроить компьютер" in " ".join(window.labels()), 300)
        scn.shot("offline_window_done")
        check("offline window: the kit configured", DONE_CSP in window.labels(), window.labels())
        check("offline window: the log says offline bundle",
              window.log.appears("Download: offline bundle", 1))
        check("offline window: every package installed",
              all(installed_version(p) == "1.0" for p in PACKAGES), [installed_version(p) for p in PACKAGES])
        window.kill()
    return scn.result()


if __name__ == "__main__":
    sys.exit(main())
