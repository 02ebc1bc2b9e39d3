#!/usr/bin/env python3
"""Keyboard-only run: the real program as root in a real X window, driven by
key presses alone (xdotool, no clicks): a configuration that fails, «Изменить»,
and a second check and configuration that end in the kit's success text.
Then the same window at 200 % scale (QT_SCALE_FACTOR=2 on its command line, as
the launcher passes it).

keyboard_test.py PROGRAM WORKDIR   (needs root, Xvfb, xdotool, ImageMagick)
Screenshots are left in WORKDIR/screens. Exit 77: skipped."""

import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from scenario import Scenario, build_deb, make_certificate, skip_reason, wait_for  # noqa: E402

PACKAGES = ["kavrel-sample-csp", "kavrel-sample-cades", "kavrel-sample-control"]
CERTS = "Корневые сертификаты"
DONE_CSP = "Компьютер настроен для работы с Крипто ПРО CSP.\nВы можете завершить настройку ПК."
FAILED = "Не удалось настроить компьютер"
SUCCESS_PREFIXES = ("Нашли ", "Установили ")
DESKTOP_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                             "packaging", "linux", "ru.orvant.installer.desktop")


def document(base, control_file):
    files = base + "/files/"
    deb = {"packageManager": "deb"}
    return {
        "installationPackages": [
            {"packageTag": "CryptoProCSP", "displayName": "КриптоПро CSP",
             "mandatoryDelivery": True, "directUrl": files + "kavrel-sample-csp.deb",
             "installerName": "kavrel-sample-csp.deb",
             "additionally": dict(deb, packages=["kavrel-sample-csp"])},
            {"packageTag": "CryptoProCadesPlugin", "displayName": "Плагин КриптоПро ЭЦП",
             "mandatoryDelivery": True, "directUrl": files + "kavrel-sample-cades.deb",
             "installerName": "kavrel-sample-cades.deb",
             "additionally": dict(deb, packages=["kavrel-sample-cades"],
                                  trustedSites=["https://sample.example"])},
            {"packageTag": "RutokenDrivers", "displayName": "Драйверы Рутокен",
             "mandatoryDelivery": True, "installerName": "",
             "additionally": dict(deb, packages=["unzip"])},
            {"packageTag": "RutokenControl", "displayName": "Панель управления Рутокен",
             "mandatoryDelivery": True, "directUrl": files + control_file,
             "installerName": "kavrel-sample-control.deb",
             "additionally": dict(deb, packages=["kavrel-sample-control"])},
        ],
        "machineRootCertsToAdd": [base + "/files/root-one.cer"],
    }


def desktop_browsers(work):
    """A private application database with two browsers, Firefox the default,
    as the environment of the program's run."""
    apps = os.path.join(work, "apps", "applications")
    config = os.path.join(work, "apps-config")
    os.makedirs(apps)
    os.makedirs(config)
    for app, name in (("firefox.desktop", "Firefox"), ("chromium.desktop", "Chromium")):
        with open(os.path.join(apps, app), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=true %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % name)
    with open(os.path.join(apps, "mimeinfo.cache"), "w") as f:
        f.write("[MIME Cache]\nx-scheme-handler/http=firefox.desktop;chromium.desktop;\n"
                "x-scheme-handler/https=firefox.desktop;chromium.desktop;\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=firefox.desktop\n")
    return {"XDG_DATA_DIRS": os.path.dirname(apps), "XDG_CONFIG_HOME": config,
            "XDG_CONFIG_DIRS": config}


def rows(program):
    return program.labels(area="pkgStatusFrame")


ATTENTION = ("Настройка выполнена, но проверка готовности нашла, что требует внимания: "
             "см. «Готовность к работе» ниже.")


def message(program):
    return program.labels(area="messagePopupFrame")


def main():
    reason = skip_reason(tools=("Xvfb", "xdotool", "import", "xauth", "xprop", "dpkg-deb"))
    if reason:
        print("SKIP: " + reason)
        return 77
    program_binary = sys.argv[1]
    with Scenario(sys.argv[2]) as scn:
        check = scn.check
        scn.own_packages(PACKAGES)
        # Room for the window at twice its size.
        x = scn.xserver(size="2048x1536x24")
        keys = x.player
        services = scn.serve()
        scn.use_standins()
        for name in PACKAGES:
            build_deb(services.root, name)
        make_certificate(services.root, "root-one")
        # The control panel's file is missing at first: the configuration fails.
        services.publish(document(services.base, "missing-control.deb"))
        shot = scn.shot

        browsers = desktop_browsers(scn.work)
        program = scn.program(program_binary, scn.path("run"), extra_env=browsers)
        keys.focus_window("Кавриль")

        # The window's class is the one the desktop entry names.
        classes = keys.window_classes("Кавриль")
        entry = open(DESKTOP_ENTRY, encoding="utf-8").read()
        wanted = re.search(r"^StartupWMClass=(.*)$", entry, re.M)
        check("window class matches the desktop entry's StartupWMClass",
              wanted and classes and classes[-1] == wanted.group(1), (classes, wanted))

        # Kit cells: Tab into the group, the arrows move between its cells.
        program.tab_to("Крипто ПРО CSP, + Драйверы Рутокен")
        keys.key("Right")
        check("Right moves to the next cell of the group",
              program.focus_reaches("Крипто ПРО CSP, + Единый Клиент JaCarta"), program.focus())
        time.sleep(1.2)  # the «i» hint appears after a short pause
        shot("kbd_01_selection_focus")
        keys.key("Left")
        program.wait_focus("Крипто ПРО CSP, + Драйверы Рутокен")
        keys.key("space")

        # Browsers: the same keys. (Browsers are found through GIO in the
        # program's environment; where they are looked up elsewhere this part
        # has nothing to press.)
        names = [b.get("name") for b in program.window("Кавриль")["buttons"]]
        if "Mozilla Firefox" in names:
            program.tab_to("Mozilla Firefox")
            keys.key("Right")
            program.wait_focus("Chromium")
            keys.key("space")
            time.sleep(0.5)
            shot("kbd_01b_browser_focus")
        else:
            print("NOTE: no browser buttons in this run; browser keys not exercised")

        # Check and configure: Enter on the buttons; each next one takes the focus.
        program.tab_to("Запустить проверку")
        keys.key("Return")
        wait_for("check result", lambda: "Перейти к настройке" in program.buttons(), 120)
        check("the button that appears takes the focus",
              program.focus_reaches("Перейти к настройке"), program.focus())
        if "Mozilla Firefox" in names:
            check("the browser chosen by keyboard is in the summary",
                  "Chromium" in program.labels(), program.labels())
        keys.key("Return")
        wait_for("failed configuration", lambda: FAILED in message(program), 300)
        wait_for("root certificates row", lambda: any(r.endswith(CERTS) and not r.startswith(CERTS)
                                                      for r in rows(program)), 60)
        program.wait_focus("Завершить настройку")
        time.sleep(0.5)
        shot("kbd_02_failed_configuration")
        check("failed configuration: the control panel row says so",
              "Не удалось загрузить Панель управления Рутокен" in rows(program), rows(program))

        # «Изменить» by keyboard (Shift+Tab back to it), then the fixed document.
        services.publish(document(services.base, "kavrel-sample-control.deb"))
        program.tab_to("Изменить", key="shift+Tab")
        keys.key("Return")
        wait_for("back at the selection", lambda: program.buttons() == ["Запустить проверку"], 30)
        check("back at the selection: the chosen group has the focus",
              program.focus_reaches("Крипто ПРО CSP"), program.focus())
        check("back at the selection: header at step one",
              any("Шаг 1/2: Проверка ПК" in l for l in program.labels()), program.labels())
        program.tab_to("Запустить проверку")
        keys.key("Return")
        wait_for("second check", lambda: "Перейти к настройке" in program.buttons(), 120)
        program.wait_focus("Перейти к настройке")
        keys.key("Return")
        wait_for("success", lambda: DONE_CSP in message(program), 300)
        # The failed attempt added them already: found this time.
        wait_for("root certificates row", lambda: "Нашли " + CERTS in rows(program), 60)
        program.wait_focus("Завершить настройку")
        time.sleep(0.5)
        shot("kbd_03_success")
        final = rows(program)
        check("success: every row is a success",
              len(final) == 6 and all(r.startswith(SUCCESS_PREFIXES) for r in final), final)
        # The readiness block's verdict, once it has one, and the line under
        # the fixed message that follows it.
        wait_for("the readiness verdict", lambda: any(
            l.startswith("Готовность к работе: ") for l in program.labels()), 120)
        attention = any(l == "Готовность к работе: требуется внимание" for l in program.labels())
        check("success: the kit's success text, and the attention line only with the readiness "
              "block's «требуется внимание»",
              message(program) == [DONE_CSP] + ([ATTENTION] if attention else []),
              (attention, message(program)))
        keys.key("Return")
        code = program.wait_exit(60)
        check("Enter on «Завершить настройку» ends the program with 0", code == 0, code)

        # The window at 200 %, as the launcher hands the desktop's scale over:
        # the selection with a focused cell, and the end of a check that finds
        # everything in place.
        program = scn.program(program_binary, scn.path("run200"), extra_env=browsers,
                              extra_args=["QT_SCALE_FACTOR=2"])
        keys.focus_window("Кавриль")
        width = keys.window_size("Кавриль")[0]
        check("200 %: the window is twice as wide", width == 1600, width)
        program.tab_to("Крипто ПРО CSP, + Единый Клиент JaCarta")
        time.sleep(1.2)
        shot("kbd_04_scale200_selection")
        program.tab_to("Запустить проверку")
        keys.key("Return")
        wait_for("200 %: check result", lambda: DONE_CSP in message(program), 120)
        time.sleep(0.5)
        shot("kbd_05_scale200_finished")
        keys.key("Return")
        check("200 %: ends with 0", program.wait_exit(60) == 0)
    print("Screenshots: " + scn.path("screens"))
    return scn.result()


if __name__ == "__main__":
    sys.exit(main())
