#pragma once

#include <memory>

#include <QPushButton>
#include <QStringList>
#include <QtTest>

#include "branch/check_pc_screen.h"
#include "branch/mini_install_kit_widget.h"
#include "core/configuration.h"
#include "support/check_screen_widgets.h"
#include "support/connector_double.h"
#include "support/scripted_package.h"

namespace TestSupport {

// How a script's click reaches a button: as the mouse would (focus moves to
// it), or as its clicked signal alone (focus stays where the test put it).
enum class ClickBy { Mouse, Signal };

// Plays one event of a screen script, as in the check screen's transition
// table: "click:start|restart|configure|stop|continue|change", "cfg:a,b" (a
// document with those packages; "cfg:none" for none), "status:name:status[:percent]",
// "checked:0|1", "configured:0|1", "certs:0|1", "repaired:0|1". The
// connector's reports go through the double as the worker would send them.
inline void PlayScreenEvent(Kavrel::Branch::CheckPCScreen& screen, ConnectorDouble& connector,
                            const QString& event, ClickBy by = ClickBy::Mouse) {
    using Kavrel::Core::Status;
    const QStringList p = event.split(':');
    const CheckScreenWidgets f(&screen);
    if (p[0] == "click") {
        QPushButton* b = nullptr;
        if (p[1] == "start") b = f.startCheckingButton;
        if (p[1] == "restart") b = f.restartCheckingButton;
        if (p[1] == "configure") b = f.startConfigureButton;
        if (p[1] == "stop") b = f.stopConfigureButton;
        if (p[1] == "continue") b = f.continueConfigureButton;
        if (p[1] == "change" && screen.Summary()) b = screen.Summary()->ChangeButton();
        QVERIFY2(b && !b->isHidden(), qPrintable(event));
        if (by == ClickBy::Mouse)
            QTest::mouseClick(b, Qt::LeftButton);
        else
            b->click();
    } else if (p[0] == "cfg") {
        connector.cfg.reset();
        if (p[1] != "none") {
            connector.cfg = std::make_shared<Kavrel::Core::Configuration>();
            Kavrel::Core::Packages list;
            for (const QString& name : p[1].split(','))
                list.push_back(std::make_shared<ScriptedPackage>(name.toStdString(), Status::Ok));
            connector.cfg->SetCryptoProRutokenPackages(list);
        }
        connector.EmitCfgDownloaded();
    } else if (p[0] == "status") {
        connector.EmitPkgStatusUpdated(p[1], Status(p[2].toInt()), p.value(3).toInt());
    } else if (p[0] == "checked") {
        connector.EmitPkgsChecked(p[1] == "1");
    } else if (p[0] == "configured") {
        connector.PlayConfigured(p[1] == "1");
    } else if (p[0] == "certs") {
        connector.PlayCertificates(p[1] == "1");
    } else if (p[0] == "repaired") {
        connector.EmitInterruptedRunRepaired(p[1] == "1");
    } else {
        QFAIL(qPrintable("unknown event " + event));
    }
}

}  // namespace TestSupport
