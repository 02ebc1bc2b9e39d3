#!/usr/bin/env python3
"""End-to-end run: the real program as root in a real X window, against
loopback HTTPS services, installing real .deb packages, driven by clicks.

e2e_test.py PROGRAM WORKDIR   (needs root, Xvfb, xdotool, ImageMagick)
Screenshots of every state are left in WORKDIR/screens. Exit 77: skipped."""

import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from scenario import Scenario, build_deb, make_certificate, run, skip_reason, wait_for  # noqa: E402

PACKAGES = ["kavrel-sample-csp", "kavrel-sample-cades", "kavrel-sample-control"]
NET = "Соединение с интернетом"
CERTS = "Корневые сертификаты"
DONE_CSP = "Компьютер настроен для работы с Крипто ПРО CSP.\nВы можете завершить настройку ПК."


def document(base, sites):
    files = base + "/files/"
    return {
        "installationPackages": [
            {"packageTag": "CryptoProCSP", "displayName": "КриптоПро CSP", "version": "1.0",
             "mandatoryDelivery": True, "minimumRequiredVersion": "1.0",
             "directUrl": files + "kavrel-sample-csp.deb?delay=4000",
             "installerName": "kavrel-sample-csp.deb",
             "additionally": {"packageManager": "deb", "packages": ["kavrel-sample-csp"]}},
            {"packageTag": "CryptoProCadesPlugin", "displayName": "Плагин КриптоПро ЭЦП",
             "mandatoryDelivery": True,
             "directUrl": files + "kavrel-sample-cades.deb?delay=4000",
             "installerName": "kavrel-sample-cades.deb",
             "additionally": {"packageManager": "deb", "packages": ["kavrel-sample-cades"],
                              "trustedSites": sites}},
            {"packageTag": "RutokenDrivers", "displayName": "Драйверы Рутокен",
             "mandatoryDelivery": True, "installerName": "",
             "additionally": {"packageManager": "deb", "packages": ["unzip"]}},
            {"packageTag": "RutokenPKCS", "displayName": "Модуль PKCS#11",
             "mandatoryDelivery": False, "directUrl": files + "missing-pkcs.deb",
             "installerName": "kavrel-sample-pkcs.deb",
             "additionally": {"packageManager": "deb", "packages": ["kavrel-sample-pkcs"]}},
            {"packageTag": "RutokenControl", "displayName": "Панель управления Рутокен",
             "mandatoryDelivery": True,
             "directUrl": files + "kavrel-sample-control.deb?delay=4000",
             "installerName": "kavrel-sample-control.deb",
             "additionally": {"packageManager": "deb", "packages": ["kavrel-sample-control"]}},
        ],
        "machineRootCertsToAdd": [base + "/files/root-one.cer", base + "/files/root-two.cer"],
    }


def main():
    reason = skip_reason(tools=("Xvfb", "xdotool", "import", "xauth", "dpkg-deb"))
    if reason:
        print("SKIP: " + reason)
        return 77
    program_binary = sys.argv[1]
    with Scenario(sys.argv[2]) as scn:
        check = scn.check
        scn.own_packages(PACKAGES)
        x = scn.xserver()
        services = scn.serve()
        standins = scn.use_standins()
        files = services.root  # served under /files/
        for name in PACKAGES:
            build_deb(files, name)
        make_certificate(files, "root-one")
        make_certificate(files, "root-two")
        sites = ["https://b.example", "https://a.example", "https://b.example"]
        services.withdraw()  # the configuration service is down at first

        program = scn.program(program_binary)
        shot = scn.shot
        shot("01_selection")
        check("selection offers the check", program.buttons() == ["Запустить проверку"],
              program.buttons())

        # Service down: the internet row fails; restart recovers once it is up.
        program.click("Запустить проверку")
        wait_for("failed internet row", lambda: "Не нашли " + NET in program.labels())
        shot("02_check_impossible")
        check("no service: restart offered", program.buttons() == ["Запустить проверку заново"],
              program.buttons())
        check("no service: warning shown",
              "Установите соединение с Интернетом и запустите проверку заново" in program.labels())
        services.publish(document(services.base, sites))
        program.click("Запустить проверку заново")
        wait_for("check result", lambda: "Перейти к настройке" in program.buttons())
        shot("03_ready")
        labels = program.labels()
        for row in ["Нашли " + NET, "Не нашли КриптоПро CSP", "Не нашли Плагин КриптоПро ЭЦП",
                    "Нашли Драйверы Рутокен", "Не нашли Модуль PKCS#11",
                    "Не нашли Панель управления Рутокен"]:
            check("after the check: " + row, row in labels, labels)
        check("ready text", "Компьютер готов к настройке рабочего места" in labels)
        check("signed document accepted",
              program.log.count("CheckCfgSignature: " + services.base +
                                "/api/resources/download/linux_deb_config.json: successful") == 1)
        check("warning gone after the service came back",
              "Установите соединение с Интернетом и запустите проверку заново" not in labels)

        # Configure; stop during the first (slow) download.
        program.click("Перейти к настройке")
        program.click("Остановить настройку")
        wait_for("stop acknowledged", lambda: "Возобновить настройку" in program.buttons())
        check("stopping: warning", "Настройка ПК будет остановлена после выполнения текущей операции"
              in program.labels())
        step = "InstallingAndConfiguringPackages: "
        wait_for("first package done", lambda: program.log.count(step + "successful") >= 1, 60)
        time.sleep(1.5)
        check("paused: the next package does not start", program.log.count(step + "start") == 1,
              program.log.count(step + "start"))
        shot("04_paused")
        check("paused: first package installed", "Установили КриптоПро CSP" in program.labels(),
              program.labels())
        program.click("Возобновить настройку")
        wait_for("second package started", lambda: program.log.count(step + "start") >= 2)

        # Closing during configuration asks; "Нет" keeps it running.
        xclose = os.path.join(os.environ["KAVREL_TEST_BIN"], "tests", "xclose")
        x.player.close_window(xclose, "Кавриль")
        wait_for("close question", lambda: program.window("orvant-installer"))
        shot("05_close_question")
        question = " ".join(program.labels("orvant-installer"))
        check("close question text", "Вы действительно хотите закрыть кавриль?" in question, question)
        program.click("Нет", title="orvant-installer")
        wait_for("question gone", lambda: not program.window("orvant-installer"))
        check("window still open after Нет", program.proc.poll() is None)

        # Kit change during the last package's download: takes effect after it.
        wait_for("control package started", lambda: program.log.count(step + "start") >= 5, 60)
        program.click("Изменить")
        wait_for("kit change warning", lambda: any(
            "вы сможете выбрать новый" in t for t in program.labels()))
        shot("06_kit_change_pending")
        wait_for("back to selection", lambda: program.buttons() == ["Запустить проверку"], 60)
        shot("07_selection_again")
        check("kit change: root certificate task dropped",
              program.log.count("InstallRootCerts: start") == 0)

        # Check again: everything installed but the optional PKCS module.
        program.click("Запустить проверку")
        wait_for("second check", lambda: "Перейти к настройке" in program.buttons(), 60)
        labels = program.labels()
        for row in ["Нашли КриптоПро CSP", "Нашли Плагин КриптоПро ЭЦП",
                    "Нашли Панель управления Рутокен", "Не нашли Модуль PKCS#11"]:
            check("second check: " + row, row in labels, labels)
        program.click("Перейти к настройке")
        wait_for("finished", lambda: "Завершить настройку" in program.buttons(), 90)
        wait_for("root certificates row", lambda: "Установили " + CERTS in program.labels(), 60)
        shot("08_finished")
        labels = program.labels()
        for row in ["Нашли КриптоПро CSP", "Нашли Плагин КриптоПро ЭЦП", "Нашли Драйверы Рутокен",
                    "Не удалось загрузить Модуль PKCS#11", "Нашли Панель управления Рутокен",
                    "Установили " + CERTS]:
            check("at the end: " + row, row in labels, labels)
        check("final info text", DONE_CSP in labels, labels)
        check("only the finish button", program.buttons() == ["Завершить настройку"],
              program.buttons())
        # The readiness block under it runs its checks to the end.
        wait_for("readiness checked", lambda: any(
            l.startswith("Готовность к работе: ") for l in program.labels()), 60)
        check("readiness logged", any(l.endswith("Readiness: successful")
                                      for l in program.log.lines()))

        # What reached the machine and the stand-ins.
        for name in PACKAGES:
            status = run(["dpkg-query", "-W", "-f", "${Status}", name], check=False).stdout
            check("dpkg sees " + name, status == b"install ok installed", status)
        trusted = standins.registered_sites()
        check("trusted sites registered, sorted and distinct",
              trusted == ["https://a.example", "https://b.example"], trusted)
        stored = standins.stored_certificates()
        check("two root certificates in the machine root store", len(stored) == 2, stored)

        # The log file's step records.
        log = program.log.lines()
        for record in ["CheckingPackage: start", "InstallingAndConfiguringPackages: successful",
                       "InstallRootCerts: successful", "Configuring: \"Плагин КриптоПро ЭЦП\": successful"]:
            check("log has " + record, any(l.endswith(record) for l in log), record)

        # Finish: the program ends with 0.
        program.click("Завершить настройку")
        code = program.wait_exit(60)
        check("exit code 0 after finishing", code == 0, code)

        # The log service got the marked lines, in order, with run id and fingerprint.
        log = program.log.lines()
        guid_line = [l for l in log if "] Guid: " in l][0]
        guid, fingerprint = re.search(r"Guid: (\S+) Fingerprint: (\d+)", guid_line).groups()
        puts = [p for p in services.puts() if p["path"] == "/signlog/"]
        check("log lines uploaded", len(puts) > 20, len(puts))
        stamp = re.compile(r"^(\[[^\]]*\] \[[A-Z]*\] )\[%s\] \[%s\] (.*)$" % (re.escape(guid), fingerprint))
        parsed = [stamp.match(p["body"]) for p in puts]
        check("every upload carries run id and fingerprint", all(parsed),
              [p["body"] for p, m in zip(puts, parsed) if not m][:3])
        check("uploads are text/plain", all(
            any(k.lower() == "content-type" and v == "text/plain" for k, v in p["headers"]) for p in puts))
        sent = [m.group(1) + m.group(2) for m in parsed if m]
        position = 0
        in_order = True
        for line in sent:
            try:
                position = log.index(line, position) + 1
            except ValueError:
                in_order = False
                break
        check("uploaded lines are log lines, in logging order", in_order, line if not in_order else "")
        check("the Guid line itself is not uploaded", not any("Guid: " in s for s in sent))
    return scn.result()


if __name__ == "__main__":
    sys.exit(main())
