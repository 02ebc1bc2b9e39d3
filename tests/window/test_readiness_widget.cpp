#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QPushButton>
#include <QtTest>

#include "branch/check_pc_screen.h"
#include "branch/mini_install_kit_widget.h"
#include "branch/readiness_widget.h"
#include "support/connector_double.h"
#include "core/global_holder.h"
#include "qdependent/resource_loader.h"
#include "readiness/runner.h"
#include "support/readiness_feed.h"
#include "support/readiness_support.h"
#include "support/scripted_package.h"
#include "support/check_screen_widgets.h"
#include "support/scoped_limits.h"
#include "support/widget_helpers.h"

using namespace Kavrel;
using namespace ReadinessSupport;
using ReadinessFeed::EightChecks;
using ReadinessFeed::Feed;
using ReadinessFeed::Given;
using Branch::ReadinessWidget;
using Readiness::CheckStatus;
using Kit = Core::InstallKitType;

namespace {

constexpr const char* kSuccess = ":/branch/icons/success.png";
constexpr const char* kFailed = ":/branch/icons/failed.png";
constexpr const char* kWarning = ":/branch/icons/warning.png";

// The row lies wholly inside the area's view.
bool InView(const ReadinessWidget& widget, const QString& id) {
    const QWidget* row = widget.RowIcon(id)->parentWidget();
    const QWidget* view = widget.RowsArea()->viewport();
    return view->rect().contains(QRect(row->mapTo(view, QPoint(0, 0)), row->size()));
}

}  // namespace

class TestReadinessWidget : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        RegisterAppResources();
        QDependent::ResourceLoader::RegisterMetatypes();
        QVERIFY(TestSupport::StartLogging(dataDir_));
        QVERIFY(standIns_.Prepare());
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
        connector->PlayConfigured(configured);
        // The configuration ends with its certificate step.
        QVERIFY(!screen.Readiness());
        connector->PlayCertificates(true);
        QCOMPARE(bool(screen.Readiness()), configured);
        if (!configured)
            return;
        QTRY_VERIFY(screen.Readiness()->isVisible());
        QCOMPARE(screen.Readiness()->parentWidget(),
                 TestSupport::CheckScreenWidgets(&screen).bodyWidgetFrame);
        QPushButton* change = nullptr;
        for (QPushButton* button : screen.Summary()->findChildren<QPushButton*>())
            if (button->text() == "Изменить")
                change = button;
        QVERIFY(change);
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
        QVERIFY(root.Write(QString(kChromeDir) + "/" + kHost + ".json", ChromiumManifest()));
        limits_.Redirect(Platform::Tools::kCpconfig_, standIns_.Path("cpconfig"));
        QVERIFY(TestSupport::WriteFile(standIns_.Path("cpconfig.license"),
                                       "trial 30 5050X-AB12C-DE34F-GH56J-KL78M"));
        Readiness::Context context;
        context.kit = Kit::CryptoPro;
        context.root = root.Fs();
        context.probeProgram = ProbeProgram();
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
            const CheckStatus status = Readiness::Run(context, id.toStdString()).status;
            ranks << (status == CheckStatus::Fail ? 0 : status == CheckStatus::Warn ? 1 : 2);
        }
        QVERIFY2(std::is_sorted(ranks.begin(), ranks.end()), qPrintable(shown.join(' ')));
        QVERIFY(ranks.contains(0) && ranks.contains(1) && ranks.contains(2));
        std::sort(shown.begin(), shown.end());
        std::sort(planned.begin(), planned.end());
        QCOMPARE(shown, planned);
        QCOMPARE(widget.findChild<QLabel*>()->text(), QString("Готовность к работе: требуется внимание"));
        // The window says what the check says, row by row.
        for (const QString& id : planned) {
            const Readiness::CheckResult result = Readiness::Run(context, id.toStdString());
            QCOMPARE(widget.RowText(id), QString::fromStdString(result.reasonRu));
            QCOMPARE(widget.RowIcon(id)->isVisibleTo(&widget), result.status != CheckStatus::Skip);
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
        QVERIFY(!widget.RowButton("browser_plugin.chromium"));
        QCOMPARE(widget.RowText("browser_plugin.chromium"), QString("Исправление Плагин в браузере Chromium"));
        QTRY_VERIFY_WITH_TIMEOUT(
            ShowsResource(widget.RowIcon("browser_plugin.chromium"), kSuccess, QSize(24, 24)), 20000);
        QCOMPARE(widget.RowText("browser_plugin.chromium"),
                 QString("Плагин подключён к браузеру Chromium."));
        QCOMPARE(root.Read(QString(kChromiumDir) + "/" + kHost + ".json"), ChromiumManifest());
        limits_.Reset();
    }

    // The block tells the screen whether anything still wants attention,
    // as its heading says: once the run ends, and again after a fix.
    void concludedFollowsTheHeading() {
        ReadinessWidget widget;
        QList<bool> said;
        connect(&widget, &ReadinessWidget::Concluded, [&said](bool attention) { said << attention; });
        Readiness::CheckResult plugin;
        plugin.id = "browser_plugin.firefox";
        plugin.titleRu = "Плагин в браузере Mozilla Firefox";
        plugin.status = CheckStatus::Fail;
        plugin.reasonRu = "Плагин не подключён к браузеру Mozilla Firefox — нажмите «Исправить».";
        widget.onPlanned({"browser_plugin.firefox"}, {"Плагин в браузере Mozilla Firefox"});
        widget.onChecked(plugin);
        QVERIFY(said.isEmpty());
        widget.onFinished();
        QCOMPARE(said, QList<bool>{true});
        QVERIFY(widget.Header()->text().endsWith("требуется внимание"));
        plugin.status = CheckStatus::Ok;
        plugin.reasonRu = "Плагин подключён к браузеру Mozilla Firefox.";
        widget.onFixed(plugin, true);
        QCOMPARE(said, (QList<bool>{true, false}));
        QVERIFY(widget.Header()->text().endsWith("всё в порядке"));
    }

    // A fix that does not go through says so and leaves the button for
    // another try.
    void failedFix() {
        Core::GlobalHolder::GetWorker().Start();
        Root root;
        QVERIFY(root.Program("/usr/sbin/pcscd"));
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
        QTRY_VERIFY_WITH_TIMEOUT(widget.RowButton("smartcard_service"), 20000);
        QCOMPARE(widget.RowText("smartcard_service"),
                 QString("Не удалось исправить. Служба смарт-карт pcscd не запущена."));
        QVERIFY(ShowsResource(widget.RowIcon("smartcard_service"), kFailed, QSize(24, 24)));
        limits_.Reset();
        Core::GlobalHolder::GetWorker().Stop();
    }

    // The block is a stop on the Tab way; the arrow and page keys bring
    // every row into view; a fix button that takes the focus is scrolled
    // to; problems come first.
    void keyboardReachesEveryRow_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("Down") << "Down";
        QTest::newRow("PageDown") << "PageDown";
    }
    void keyboardReachesEveryRow() {
        QFETCH(QString, key);
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        // As wide as the window's column.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* before = new QPushButton("До", &host);
        layout->addWidget(before);
        auto* widget = new ReadinessWidget(&host);
        layout->addWidget(widget);
        host.resize(523, 270);
        host.show();
        QApplication::setActiveWindow(&host);
        QVERIFY(QTest::qWaitForWindowActive(&host));
        Feed(*widget, EightChecks());
        // After the rows' buttons on the Tab way, as the window's own are.
        auto* after = new QPushButton("После", &host);
        layout->addWidget(after);
        QApplication::processEvents();
        const QStringList ids = widget->RowIds();
        QCOMPARE(ids.mid(0, 3), (QStringList{"fail1", "fail2", "warn"}));
        QScrollBar* bar = widget->RowsArea()->verticalScrollBar();
        QVERIFY2(bar->maximum() > 0, "the rows must not all fit for this test");

        before->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), widget->RowsArea());
        QSet<QString> seen;
        const Qt::Key press = key == "Down" ? Qt::Key_Down : Qt::Key_PageDown;
        for (int i = 0; i < 100 && (seen.isEmpty() || bar->value() < bar->maximum()); ++i) {
            if (i > 0)
                QTest::keyClick(widget->RowsArea(), press);
            for (const QString& id : ids)
                if (InView(*widget, id))
                    seen << id;
        }
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(seen.size(), ids.size());
        QTest::keyClick(widget->RowsArea(), Qt::Key_Home);
        QCOMPARE(bar->value(), bar->minimum());
        QTest::keyClick(widget->RowsArea(), Qt::Key_End);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(!InView(*widget, "fail1"));

        // Tab on from the area: the first fix button, scrolled into view.
        QTest::keyClick(widget->RowsArea(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), widget->RowButton("fail1"));
        QVERIFY(InView(*widget, "fail1"));
        // Back from what follows the block: its last fix button, in view.
        QTest::keyClick(widget->RowsArea(), Qt::Key_End);
        QVERIFY(!InView(*widget, "fail2"));
        after->setFocus();
        QTest::keyClick(after, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), widget->RowButton("fail2"));
        QVERIFY(InView(*widget, "fail2"));
    }

    // The heading follows the fixes: all good once the last problem is.
    void headingAfterFixes_data() {
        QTest::addColumn<QStringList>("fixed");   // ids fixed, in order
        QTest::addColumn<bool>("applied");
        QTest::addColumn<QString>("heading");
        const QString attention = "Готовность к работе: требуется внимание";
        const QString good = "Готовность к работе: всё в порядке";
        QTest::newRow("every problem fixed") << QStringList{"fail1", "fail2"} << true << good;
        QTest::newRow("one left") << QStringList{"fail2"} << true << attention;
        QTest::newRow("a fix that failed") << QStringList{"fail1", "fail2"} << false << attention;
    }
    void headingAfterFixes() {
        QFETCH(QStringList, fixed);
        QFETCH(bool, applied);
        QFETCH(QString, heading);
        ReadinessWidget widget;
        QStringList said;
        connect(&widget, &ReadinessWidget::Announce, &widget,
                [&said](const QString& text) { said << text; });
        std::vector<Readiness::CheckResult> results;
        results.push_back(Given("ok", CheckStatus::Ok));
        results.push_back(Given("fail1", CheckStatus::Fail, true));
        results.push_back(Given("fail2", CheckStatus::Fail, true));
        Feed(widget, results);
        QCOMPARE(widget.Header()->text(), QString("Готовность к работе: требуется внимание"));
        for (const QString& id : fixed)
            widget.onFixed(Given(id, applied ? CheckStatus::Ok : CheckStatus::Fail, !applied),
                           applied);
        QCOMPARE(widget.Header()->text(), heading);
        // Said once: when the checks ended, or when it changed.
        QCOMPARE(said.count(heading), 1);
    }

private:
    QTemporaryDir dataDir_;
    TestSupport::ScopedLimits limits_;
    TestSupport::StandIns standIns_;
};

QTEST_MAIN(TestReadinessWidget)
#include "test_readiness_widget.moc"
