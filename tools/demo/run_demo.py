#!/usr/bin/env python3
"""Demonstration run that needs no outside service.

run_demo.py PROGRAM WORKDIR

Starts a loopback HTTPS configuration and log service (its test CA is trusted
by this run of the program only), serves a sample document whose packages are
harmless sample packages built on the spot, and starts the program pointed at
it: on the current display, or on a private Xvfb display where the workflow is
clicked through and every state is saved as a screenshot in WORKDIR/screens.
Every sample package it installed is removed when it ends."""

import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "window", "e2e"))
from e2e_support import (STANDINS, Program, Services, XServer, build_deb, make_certificate,
                         shut_down, wait_for)

SAMPLES = ["kavrel-sample-csp", "kavrel-sample-cades", "kavrel-sample-control"]


class CurrentDisplay:
    """The desktop the demo was started from."""

    def __init__(self):
        self.display = os.environ["DISPLAY"]
        self.auth = os.environ.get("XAUTHORITY", os.path.expanduser("~/.Xauthority"))

    def stop(self):
        pass


def sample_document(base):
    files = base + "/files/"
    deb = {"packageManager": "deb"}
    return {
        "installationPackages": [
            {"packageTag": "CryptoProCSP", "displayName": "КриптоПро CSP (образец)",
             "mandatoryDelivery": True, "directUrl": files + "kavrel-sample-csp.deb?delay=1500",
             "installerName": "kavrel-sample-csp.deb",
             "additionally": dict(deb, packages=["kavrel-sample-csp"])},
            {"packageTag": "CryptoProCadesPlugin", "displayName": "Плагин ЭЦП (образец)",
             "mandatoryDelivery": True, "directUrl": files + "kavrel-sample-cades.deb?delay=1500",
             "installerName": "kavrel-sample-cades.deb",
             "additionally": dict(deb, packages=["kavrel-sample-cades"],
                                  trustedSites=["https://sample.example"])},
            {"packageTag": "RutokenDrivers", "displayName": "Драйверы (образец)",
             "mandatoryDelivery": True, "installerName": "",
             "additionally": dict(deb, packages=["unzip"])},
            {"packageTag": "RutokenControl", "displayName": "Панель управления (образец)",
             "mandatoryDelivery": True,
             "directUrl": files + "kavrel-sample-control.deb?delay=1500",
             "installerName": "kavrel-sample-control.deb",
             "additionally": dict(deb, packages=["kavrel-sample-control"])},
        ],
        "machineRootCertsToAdd": [base + "/files/sample-root.cer"],
    }


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    # README's command gives relative paths; the program is handed absolute ones.
    program_binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.path.exists("/opt/cprocsp"):
        print("A real crypto provider is installed in /opt/cprocsp: the demonstration would "
              "change this machine's setup, so it does not run here.")
        return 3
    if os.geteuid() != 0:
        print("The demonstration installs sample packages: run it as root.")
        return 2
    shutil.rmtree(work, ignore_errors=True)
    screens = os.path.join(work, "screens")
    os.makedirs(screens)
    crypto = os.path.join(work, "crypto")
    shutil.copytree(STANDINS, crypto)

    headless = not os.environ.get("DISPLAY")
    x = services = program = None
    code = 1
    try:
        x = XServer(work) if headless else CurrentDisplay()
        services = Services(work)
        for name in SAMPLES:
            build_deb(services.root, name)
        make_certificate(services.root, "sample-root")
        services.publish(sample_document(services.base))
        user = os.environ.get("SUDO_USER") or "nobody"
        program = Program(program_binary, x, services, work, user, crypto)
        if not headless:
            print("The program is running on %s; close it to end the demonstration." % x.display)
            code = program.wait_exit(None)
            return code
        shot = lambda name: x.screenshot(os.path.join(screens, name + ".png"))
        shot("1_selection")
        program.click("Запустить проверку")
        wait_for("the check", lambda: "Перейти к настройке" in program.buttons()
                 or "Завершить настройку" in program.buttons(), 120)
        shot("2_checked")
        if "Перейти к настройке" in program.buttons():
            program.click("Перейти к настройке")
            wait_for("configuration", lambda: "Завершить настройку" in program.buttons(), 300)
            wait_for("root certificates", lambda: any(
                t.endswith("Корневые сертификаты") and not t.startswith("Корневые")
                for t in program.labels()), 60)
            # The last picture shows the readiness check's answers, not its
            # spinners: its heading changes once every check has come back.
            wait_for("the readiness check", lambda: not any(
                t.startswith("Проверяем готовность") for t in program.labels()), 120)
        shot("3_finished")
        # What the last screen showed, for the demonstration's test.
        with open(os.path.join(screens, "3_finished.json"), "w") as out:
            json.dump(program.window("Кавриль"), out, ensure_ascii=False, indent=1)
        program.click("Завершить настройку")
        code = program.wait_exit(60)
        print("Screenshots: " + screens)
        print("Log: " + os.path.join(program.data, "Kavrel", "Logs"))
        print("Program exit code: %d" % code)
        return code
    finally:
        shut_down(program, services, x, SAMPLES)


if __name__ == "__main__":
    sys.exit(main())
