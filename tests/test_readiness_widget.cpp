/*
 * Drives the readiness block through three situations: the check screen deciding whether to show
 * it, a full run with a fix that works, and a fix that fails. Slot order matters, because the
 * first test counts on the worker not running, the second starts it and the third stops it. Where
 * checks do run, they look at a Root built by the test, and the tools concerned are redirected
 * through limits_ to programs from standIns_. Results arrive from the worker, so the tests poll
 * the widget instead of reading it straight after Start.
 */
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "branch/check_pc_screen.h"
#include "branch/mini_install_kit_widget.h"
#include "branch/readiness_widget.h"
#include "connector_double.h"
#include "core/global_holder.h"
#include "qdependent/resource_loader.h"
#include "readiness/runner.h"
#include "readiness_support.h"
#include "scripted_package.h"
#include "support/check_screen_widgets.h"
#include "support/scoped_limits.h"
#include "widget_helpers.h"

using namespace Kavrel;
using namespace ReadinessSupport;
using Branch::ReadinessWidget;
using Readiness::CheckStatus;
using Kit = Core::InstallKitType;

namespace {

constexpr const char* kSuccess = ":/branch/icons/success.png";
constexpr const char* kFailed = ":/branch/icons/failed.png";
constexpr const char* kWarning = ":/branch/icons/warning.png";

}  // namespace

class TestReadinessWidget : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        RegisterAppResources();
        QDependent::ResourceLoader::RegisterMetatypes();
        QVERIFY(TestSupport::StartLogging(dataDir_));
        QVERIFY(standIns_.Prepare());
        // PC/SC clients look for the daemon's socket at this path. Nothing is there, so a pcscd
        // running on this machine cannot influence the results.
        qputenv("PCSCLITE_CSOCK_NAME", QFile::encodeName(dataDir_.filePath("no-pcscd.comm")));
    }

    // The block comes after a successful configuration only, and goes with
    // the check when the user changes the kit. (The worker is not running
    // yet: nothing of this machine is checked here.)
    void screenShowsBlock_data() {
        QTest::addColumn<bool>("configured");
        QTest::newRow("configured") << true;
        QTest::newRow("configuration failed") << false;
    }
    // The Emit calls on the connector play the part of the core, one stage at a time, and the
    // block's absence is checked between stages to pin down which signal brings it.
    void screenShowsBlock() {
        QFETCH(bool, configured);
        auto connector = std::make_shared<ConnectorDouble>();
        Branch::CheckPCScreen screen;
        screen.SetCoreConnector(connector);
        screen.show();
        QTest::mouseClick(TestSupport::CheckScreenWidgets(&screen).startCheckingButton,
                          Qt::LeftButton);
        connector->cfg = std::make_shared<Core::Configuration>();
        connector->cfg->SetCryptoProRutokenPackages(
            {std::make_shared<ScriptedPackage>("Пакет", Core::Status::Ok)});
        connector->EmitCfgDownloaded();
        connector->EmitPkgsChecked(false);
        QTest::mouseClick(TestSupport::CheckScreenWidgets(&screen).startConfigureButton,
                          Qt::LeftButton);
        QVERIFY(!screen.Readiness());
        connector->EmitPkgsConfigured(configured);
        // The configuration ends with its certificate step.
        QVERIFY(!screen.Readiness());
        // Reports success in both rows. In the failed row it is therefore the earlier
        // EmitPkgsConfigured(false) that keeps the block away.
        connector->EmitRootCertsInstalled(true);
        QCOMPARE(bool(screen.Readiness()), configured);
        if (!configured)
            return;
        QTRY_VERIFY(screen.Readiness()->isVisible());
        QCOMPARE(screen.Readiness()->parentWidget(),
                 TestSupport::CheckScreenWidgets(&screen).bodyWidgetFrame);
        QPushButton* change = nullptr;
        // The button is found by its label, so changing that text in the screen means changing it
        // here too.
        for (QPushButton* button : screen.Summary()->findChildren<QPushButton*>())
            if (button->text() == "Изменить")
                change = button;
        QVERIFY(change);
        // A block squeezed into a thin strip would still count as visible; the height rules that
        // out.
        QVERIFY(screen.Readiness()->height() > 100);
        QTest::mouseClick(change, Qt::LeftButton);
        QVERIFY(!screen.Readiness());
        // The room below the message block goes back to the closing stretch.
        QBoxLayout* body = TestSupport::CheckScreenWidgets(&screen).bodyWidgetFrameLayout;
        QCOMPARE(body->stretch(body->count() - 1), 1);
    }

    // The whole block on the worker: rows with the status list's icons, a
    // button where the program can fix, the fix applied and the row redone.
    void blockRunsAndFixes() {
        Core::GlobalHolder::GetWorker().Start();
        Root root;
        QVERIFY(root.Program(kHostProgram));
        // The manifest is written for Chrome but not for Chromium. That gives one browser row that
        // succeeds and one that offers a fix.
        QVERIFY(root.Write(QString(kChromeDir) + "/" + kHost + ".json", ChromiumManifest()));
        limits_.Redirect(Platform::Tools::kCpconfig_, standIns_.Path("cpconfig"));
        QVERIFY(TestSupport::WriteFile(standIns_.Path("cpconfig.license"),
                                       "trial 30 5050X-AB12C-DE34F-GH56J-KL78M"));
        Readiness::Context context;
        context.kit = Kit::CryptoPro;
        context.root = root.Fs();
        context.probeProgram = ProbeProgram();
        // A fixed list, so the browser rows do not depend on what is installed on this machine.
        context.browserIds = QStringList{"google-chrome.desktop", "chromium.desktop"};

        ReadinessWidget widget;
        widget.resize(523, 400);
        widget.show();
        widget.Start(std::make_shared<Readiness::Runner>(context));
        QTRY_VERIFY_WITH_TIMEOUT(widget.IsFinished(), 30000);

        QStringList planned;
        for (const Readiness::PlannedCheck& check : Readiness::Plan(context))
            planned << QString::fromStdString(check.id);
        QStringList shown = widget.RowIds();
        // Failures first, then warnings, once everything is checked.
        QList<int> ranks;
        for (const QString& id : shown) {
            // The check is run again here with the same context, so the expected values come from
            // the checks themselves and not from a table. This works as long as nothing changes
            // the root between the widget's run and this one.
            const CheckStatus status = Readiness::Run(context, id.toStdString()).status;
            // Fail is 0, Warn is 1, and Ok and Skip share 2. Rows with Fail, Warn, Skip, Ok give 0
            // 1 2 2, which counts as sorted, so the order of Ok and Skip among themselves is left
            // open.
            ranks << (status == CheckStatus::Fail ? 0 : status == CheckStatus::Warn ? 1 : 2);
        }
        QVERIFY2(std::is_sorted(ranks.begin(), ranks.end()), qPrintable(shown.join(' ')));
        // If the rows all had one status, the order check above would pass without proving
        // anything.
        QVERIFY(ranks.contains(0) && ranks.contains(1) && ranks.contains(2));
        // Sorted only after the order on screen has been checked. From here on the question is
        // whether the same ids are present, with none missing or doubled.
        std::sort(shown.begin(), shown.end());
        std::sort(planned.begin(), planned.end());
        QCOMPARE(shown, planned);
        // Takes the first label that findChild meets as the heading, so a label placed ahead of it
        // in the widget would break this line.
        QCOMPARE(widget.findChild<QLabel*>()->text(), QString("Готовность к работе: требуется внимание"));
        // The window says what the check says, row by row.
        for (const QString& id : planned) {
            const Readiness::CheckResult result = Readiness::Run(context, id.toStdString());
            QCOMPARE(widget.RowText(id), QString::fromStdString(result.reasonRu));
            // isVisibleTo asks whether the icon would show if the widget did, which makes the
            // answer independent of the window's own state.
            QCOMPARE(widget.RowIcon(id)->isVisibleTo(&widget), result.status != CheckStatus::Skip);
            // Skip also ends up at kFailed here; the condition below keeps that value from being
            // used.
            const char* icon = result.status == CheckStatus::Ok     ? kSuccess
                               : result.status == CheckStatus::Warn ? kWarning
                                                                    : kFailed;
            if (result.status != CheckStatus::Skip)
                QVERIFY2(ShowsResource(widget.RowIcon(id), icon, QSize(24, 24)), qPrintable(id));
            QCOMPARE(bool(widget.RowButton(id)), result.FixAvailable());
        }
        QVERIFY(!widget.RowIcon("token_library")->isVisibleTo(&widget));
        QVERIFY(ShowsResource(widget.RowIcon("crypto_provider"), kWarning, QSize(24, 24)));
        QVERIFY(ShowsResource(widget.RowIcon("browser_plugin.chrome"), kSuccess, QSize(24, 24)));

        QPushButton* fix = widget.RowButton("browser_plugin.chromium");
        QVERIFY(fix);
        QCOMPARE(fix->text(), QString("Исправить"));
        QCOMPARE(fix->accessibleName(), QString("Исправить: Плагин в браузере Chromium"));
        QTest::mouseClick(fix, Qt::LeftButton);
        // No waiting here: the button has to be gone and the text changed by the time the click
        // returns, so a second click cannot start the same fix again.
        QVERIFY(!widget.RowButton("browser_plugin.chromium"));
        QCOMPARE(widget.RowText("browser_plugin.chromium"), QString("Исправление Плагин в браузере Chromium"));
        QTRY_VERIFY_WITH_TIMEOUT(
            ShowsResource(widget.RowIcon("browser_plugin.chromium"), kSuccess, QSize(24, 24)), 20000);
        QCOMPARE(widget.RowText("browser_plugin.chromium"),
                 QString("Плагин подключён к браузеру Chromium."));
        // Looks at the file itself, so success does not rest on the row's word alone: the fix has
        // to write exactly the manifest that the test expects.
        QCOMPARE(root.Read(QString(kChromiumDir) + "/" + kHost + ".json"), ChromiumManifest());
        limits_.Reset();
    }

    // A fix that does not go through says so and leaves the button for
    // another try.
    void failedFix() {
        // Qt Test can run a single slot by name, and then blockRunsAndFixes has not started the
        // worker.
        Core::GlobalHolder::GetWorker().Start();
        Root root;
        QVERIFY(root.Program("/usr/sbin/pcscd"));
        // This folder is the usual sign that systemd is the running init system.
        QVERIFY(root.MakeDir("/run/systemd/system"));
        limits_.Redirect(Platform::Tools::kSystemctl_, standIns_.Path("systemctl"));
        QVERIFY(TestSupport::WriteFile(standIns_.Path("systemctl.state"), "pcscd.socket disabled inactive\n"));
        QVERIFY(TestSupport::WriteFile(standIns_.Path("systemctl.fail"), ""));
        Readiness::Context context;
        context.kit = Kit::JacartaWeb;
        context.root = root.Fs();
        context.probeProgram = ProbeProgram();
        context.browserIds = QStringList{};
        ReadinessWidget widget;
        widget.show();
        widget.Start(std::make_shared<Readiness::Runner>(context));
        QTRY_VERIFY_WITH_TIMEOUT(widget.IsFinished(), 30000);
        QPushButton* fix = widget.RowButton("smartcard_service");
        QVERIFY(fix);
        QTest::mouseClick(fix, Qt::LeftButton);
        // The row drops its button on the click, as blockRunsAndFixes checks, so the button's
        // return marks the end of the attempt. The pointer in fix is not used again; the row is
        // asked for its button anew.
        QTRY_VERIFY_WITH_TIMEOUT(widget.RowButton("smartcard_service"), 20000);
        // The message joins two parts: that the fix failed, and the reason why the check still
        // does not pass.
        QCOMPARE(widget.RowText("smartcard_service"),
                 QString("Не удалось исправить. Служба смарт-карт pcscd не запущена."));
        QVERIFY(ShowsResource(widget.RowIcon("smartcard_service"), kFailed, QSize(24, 24)));
        limits_.Reset();
        // A slot added after this one has to start the worker again if it needs it.
        Core::GlobalHolder::GetWorker().Stop();
    }

private:
    QTemporaryDir dataDir_;
    TestSupport::ScopedLimits limits_;
    TestSupport::StandIns standIns_;
};

QTEST_MAIN(TestReadinessWidget)
#include "test_readiness_widget.moc"
