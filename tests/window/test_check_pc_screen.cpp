/*
 * Drives the PC check screen through scripted clicks and connector reports, then compares what it
 * shows and which calls it made with expected values. One group of tests plays events on a
 * Fixture, whose connector double records calls; where a test needs real reasons or verdicts, an
 * engine first runs on an in-memory world and is handed to the double as its last run. The other
 * group clicks through the real connector on such a world, with the engine's work done on the
 * global worker. That worker must be started before the first click, and drained and stopped
 * before the world it uses goes away. After most scripts the texts are also measured, so a message
 * that is right but clipped still fails.
 */
#include <atomic>

#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "branch/check_pc_screen.h"
#include "branch/mini_install_kit_widget.h"
#include "branch/pkg_status_widget.h"
#include "branch/readiness_widget.h"
#include "branch/startup.h"
#include "branch/step_progress_widget.h"
#include "support/connector_double.h"
#include "support/engine_world.h"
#include "core/configuration.h"
#include "core/global_holder.h"
#include "qdependent/resource_loader.h"
#include "branch/log_dialog.h"
#include "support/screen_script.h"
#include "support/scripted_package.h"
#include "fleet/run_lock.h"
#include "support/check_screen_widgets.h"
#include "support/log_reader.h"
#include "support/scoped_limits.h"
#include "support/text_fit.h"
#include "support/widget_helpers.h"
#include "core/direct_downloader.h"
#include "core/text.h"
#include "fixtures/https_fixture.h"
#include "support/platform_support.h"
#include <QTcpServer>
#include "platform/linux/installer_linux.h"
#include "platform/linux/process_runner.h"

using Kavrel::Branch::CheckPCScreen;
using Kavrel::Branch::StepProgressWidget;
using Status = Kavrel::Core::Status;

namespace {

// These texts are compared whole with what the screen shows, so every space and explicit line
// break counts: rewording or rewrapping a message there means changing it here too.
const QString kNoNet = "Установите соединение с Интернетом и запустите проверку заново";
const QString kReady = "Компьютер готов к настройке рабочего места";
// The adjacent literals join into one string of three lines. The source break after "завершения"
// is only a space in the text; the message itself breaks at the two \n marks.
const QString kConfiguring =
    "Выполняется настройка ПК...\nПожалуйста, не закрывайте окно программы до завершения "
    "настройки,\nт.к. это может привести к ошибкам в работе компьютера";
const QString kStopping = "Настройка ПК будет остановлена после выполнения текущей операции";
const QString kKitChange = "После завершения текущей операции вы сможете выбрать новый\nкриптопровайдер";
// Expected both when the check finds everything in place and when a configuration succeeds, so it
// does not tell by itself that anything was installed.
const QString kDoneCsp = "Компьютер настроен для работы с Крипто ПРО CSP.\nВы можете завершить настройку ПК.";
// The data tables also use this text as a marker: several tests compare their info column with it
// to decide whether a failed verdict and failure details are to be expected.
const QString kFailed = "Не удалось настроить компьютер";

// One screen with its double and step indicator, built afresh for each script. Members are
// destroyed in reverse order, so the screen goes first, while the indicator and the connector it
// was given still exist. The lambdas below capture this, so a fixture has to stay where it was
// built.
struct Fixture {
    Fixture() : connector(std::make_shared<ConnectorDouble>()) {
        // The connector is set before any event is played, since the very first click already asks
        // it for the document.
        screen.SetCoreConnector(connector);
        // Counts the raw signals, apart from what the indicator makes of them. The count is never
        // reset, so a failed configuration followed by a second one gives 2, one for each start.
        QObject::connect(&screen, &CheckPCScreen::NextStepProgressBar, [this] { ++next; });
        QObject::connect(&screen, &CheckPCScreen::FirstStepProgressBar, [this] { ++first; });
        // The step indicator wired as the main window wires it.
        QObject::connect(&screen, &CheckPCScreen::NextStepProgressBar, &steps,
                         &StepProgressWidget::onNextStep);
        QObject::connect(&screen, &CheckPCScreen::FirstStepProgressBar, &steps,
                         &StepProgressWidget::onFirstStep);
        // Failure has no counter of its own; it is seen through the "failed" state that Steps()
        // prints.
        QObject::connect(&screen, &CheckPCScreen::FailedStepProgressBar, &steps,
                         &StepProgressWidget::onStepFailed);
        // The size the screen has in the window.
        screen.resize(530, 546);
        // The screen has to be shown because isVisible() is false for every child of a hidden
        // window, and many checks below ask for it.
        screen.show();
    }

    // Plays one event: a click or one of the connector's reports.
    void Play(const QString& event) { TestSupport::PlayScreenEvent(screen, *connector, event); }

    // Lists the buttons in the fixed order of the loop, not in layout order. It asks isHidden(),
    // which tells whether the button itself was hidden, and trims the text because some captions
    // end in a space next to their arrow.
    QStringList Buttons() const {
        const TestSupport::CheckScreenWidgets f(&screen);
        QStringList shown;
        for (QPushButton* b : {f.continueConfigureButton, f.stopConfigureButton,
                               f.restartCheckingButton, f.finishConfigureButton,
                               f.startConfigureButton, f.startCheckingButton})
            if (!b->isHidden())
                shown << b->text().trimmed();
        return shown;
    }

    // Collects every label of the status list that has text, in object-tree order rather than by
    // position on screen. A reason shown under a row is a label too and so gives an entry of its
    // own. A disabled label is marked: "a" waiting for its step comes out as "a (grey)".
    QStringList Rows() const {
        QStringList rows;
        // There is no list before the first check or after a return to the kit selection; both
        // give an empty result instead of a null dereference.
        if (!screen.StatusList())
            return rows;
        for (QLabel* l : screen.StatusList()->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                rows << l->text() + (l->isEnabled() ? "" : " (grey)");
        return rows;
    }

    // Gives "-" unless both the shared frame and this message are shown, since a message left
    // unhidden inside a hidden frame is not on the screen. The tables use the same "-" for "no
    // message expected".
    QString Popup(QLabel* popup) const {
        const QFrame* frame = TestSupport::CheckScreenWidgets(&screen).messagePopupFrame;
        return frame->isHidden() || popup->isHidden() ? "-" : popup->text();
    }

    // The step indicator: each step's state, the current one marked with *.
    QString Steps() const {
        // Indexed by the numeric value of the step state, so the order must follow that enum and a
        // new state needs a name here.
        static const char* const kNames[] = {"ahead", "current", "done", "failed"};
        QStringList parts;
        // Example: the first step finished and the second under way give "done,current*". The star
        // comes from the current index, not from the state, so "done,done*" is possible when all
        // is finished.
        for (int i = 0; i < steps.StepCount(); ++i)
            parts << QString(kNames[int(steps.GetStepState(i))]) +
                         (i == steps.GetCurrentStep() ? "*" : "");
        return parts.join(',');
    }

    // The title is rich text; passing it through a text document drops the markup, so the tables
    // can hold the bare words and a change of styling does not break them.
    QString Header() const {
        QTextDocument doc;
        doc.setHtml(TestSupport::CheckScreenWidgets(&screen).headerTitleLabel->text());
        return doc.toPlainText().trimmed();
    }

    std::shared_ptr<ConnectorDouble> connector;
    // Not a child of the screen and never shown: only its state is read, through the connections
    // made in the constructor.
    StepProgressWidget steps;
    CheckPCScreen screen;
    int next = 0;
    int first = 0;
};

// The window's connector with the document at hand instead of downloaded.
class WorldConnector : public Kavrel::QDependent::CoreConnector {
public:
    // Keeps a share of the configuration, so the same object can be served again if the screen
    // asks for the document a second time.
    explicit WorldConnector(std::shared_ptr<Kavrel::Core::Configuration> cfg) : cfg_(std::move(cfg)) {}
    // The document is set before the signal is sent, so that whoever handles the signal finds it
    // in the connector. In the opposite order a handler would read whatever was there before.
    void DownloadCfg() override {
        SetCfg(cfg_);
        EmitCfgDownloaded();
    }

private:
    std::shared_ptr<Kavrel::Core::Configuration> cfg_;
};

// Puts the screen on a world's machine through the real connector, shows it
// at its smallest size and runs the check to its end.
void ShowAndCheck(CheckPCScreen& screen, const std::shared_ptr<WorldConnector>& connector,
                  WorldMachine& machine, const TestSupport::CheckScreenWidgets& f) {
    // Only the address is passed, so the machine must outlive the connector's use of it. The
    // callers declare it outside the block that holds the connector and the screen.
    connector->SetMachine(&machine);
    screen.SetCoreConnector(connector);
    screen.resize(530, 546);
    screen.show();
    QTest::mouseClick(f.startCheckingButton, Qt::LeftButton);
    // Polls with the event loop running, because the result comes from the worker. The world must
    // have something left to configure: with everything in place the screen offers the finish
    // button instead and this wait would run out. A failure here leaves only this function, so
    // callers must ask currentTestFailed() before going on.
    QTRY_VERIFY_WITH_TIMEOUT(f.startConfigureButton->isVisible(), 10000);
}

}  // namespace

// Qt Test calls initTestCase first and then the private slots in order; a slot whose name ends in
// _data fills the table for the slot without that ending, which then runs once for each row.
class TestCheckPCScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Signals queued from one thread to another can carry only registered types, so this has
        // to happen before a connector reports from the worker.
        Kavrel::QDependent::ResourceLoader::RegisterMetatypes();
        // The faces the window gives its texts, whose widths the fixed sizes
        // are made for.
        Kavrel::Branch::LoadFonts();
        // Label widths decide the clipping checks. Without a fixed family the labels would be
        // measured in the default font of the machine running the tests.
        qApp->setStyleSheet("QLabel {font-family: Ubuntu;}");
        QVERIFY(lockDir_.isValid());
        // Points the run lock at a file in the test's own directory, so configuring here contends
        // only with locks taken by these tests.
        limits_.RunLockAt(lockDir_.filePath("run.lock").toStdString());
    }

    // While a fleet run (or a second window) holds the machine, the window
    // does not configure: it says who is at work and waits for another
    // click; the lock is the window's from its configuration to the last
    // task, and then free again.
    void configurationTakesTheRunLock() {
        // Read after initTestCase has moved the lock, so this is the same file the screen will try
        // to take.
        const std::string path = Kavrel::Fleet::RunLock::Path();
        std::string why;
        // Held by pointer so that it can be released in the middle of the test, between the two
        // clicks.
        auto fleet = std::make_unique<Kavrel::Fleet::RunLock>();
        QVERIFY2(fleet->TryAcquire(path, &why), why.c_str());
        Fixture fx;
        for (const QString e : {"click:start", "cfg:a", "status:a:6", "checked:0", "click:configure"})
            fx.Play(e);
        // The recorded calls prove that nothing was started; a busy message alone would not show
        // that.
        QVERIFY(!fx.connector->calls.contains("ConfigPkgs"));
        QVERIFY(fx.screen.BusyMessage() && fx.screen.BusyMessage()->isVisible());
        // The rival lock is held by this very process, so the process number in the message must
        // be the test's own.
        QVERIFY2(fx.screen.BusyMessage()->text().contains(
                     QString("процесс %1").arg(QCoreApplication::applicationPid())),
                 qPrintable(fx.screen.BusyMessage()->text()));
        // The refusal leaves the screen where it was, with the same button still offering another
        // try.
        QCOMPARE(fx.Buttons(), QStringList{"Перейти к настройке"});
        // Closed by hand so that the check after the second click can tell a new message from this
        // one still standing open.
        fx.screen.BusyMessage()->close();

        fleet.reset();
        fx.Play("click:configure");
        QVERIFY(fx.connector->calls.contains("ConfigPkgs"));
        QVERIFY(!fx.screen.BusyMessage() || !fx.screen.BusyMessage()->isVisible());
        // A second lock object conflicts even inside one process. The same object is used for the
        // refusal now and for the success at the end, so what changes in between is only the
        // screen's hold.
        Kavrel::Fleet::RunLock other;
        QVERIFY2(!other.TryAcquire(path, &why), "the window holds the lock while configuring");
        QVERIFY(other.Busy());

        // The reports for the package, the packages as a whole and the certificates end the
        // configuration. Only after the last of them is the lock expected to be free.
        for (const QString e : {"status:a:0", "configured:1", "certs:1"})
            fx.Play(e);
        QVERIFY2(other.TryAcquire(path, &why), why.c_str());
    }

    void initialState() {
        Fixture fx;
        const TestSupport::CheckScreenWidgets f(&fx.screen);
        QCOMPARE(fx.Buttons(), QStringList{"Запустить проверку"});
        QVERIFY(f.rightFrame->isHidden());
        QVERIFY(f.pkgStatusFrame->isHidden());
        QVERIFY(f.messagePopupFrame->isHidden());
        QVERIFY(!f.installKitSelectionFrame->isHidden());
        QVERIFY(f.headerTitleLabel->text().contains("Шаг 1/2: Проверка ПК"));
        // Compared untrimmed here: the trailing space is part of the caption and separates it from
        // the arrow. Buttons() drops it.
        QCOMPARE(f.startCheckingButton->text(), QString("Запустить проверку "));
        QCOMPARE(f.startConfigureButton->text(), QString("Перейти к настройке "));
        // The one way on: a blue button with white text and an arrow.
        QVERIFY(f.startCheckingButton->isVisible() && f.startCheckingButton->isEnabled());
        // Samples the middle column three pixels below the top edge, which lies above the caption
        // and so gives the fill colour rather than a letter.
        QCOMPARE(Drawn(f.startCheckingButton).pixelColor(f.startCheckingButton->width() / 2, 3),
                 QColor("#0A7CFF"));
        // The tolerance is for smoothed glyph edges, which are not pure white.
        QVERIFY(Near(Ink(f.startCheckingButton), Qt::white, 40));
        QVERIFY(!f.startCheckingButton->icon().isNull());
        QVERIFY(!fx.screen.GetIsConfiguring());
        // Layouts are applied when events are processed; measuring before that would use sizes the
        // user never sees.
        QApplication::processEvents();
        const TestSupport::TextFit fit = TestSupport::MeasureTexts(&fx.screen);
        // Proves that the measurement reached the texts. An empty measurement would have nothing
        // clipped and the next check would pass for no reason.
        QVERIFY(fit.measured.contains("Запустить проверку "));
        QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.value(0).Describe()));
    }

    // Each row is a script and the complete state expected after it. A status event carries the
    // row's name and a code: here 7 is found, 6 not found, 0 installed, 1 download failed, 2
    // install failed, 4 setup failed, 5 progress with a percentage, and 8 an install that ran out
    // of time. In checked, configured and certs, 1 means success and 0 means it did not succeed.
    void transitions_data() {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("configuring");
        QTest::addColumn<int>("nextSteps");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("header");

        // The connection row is built from this name and a prefix that gives its state:
        // "Проверка", "Нашли" or "Не нашли".
        const QString net = "Соединение с интернетом";
        // The request has gone out and nothing has come back, so no button is offered: there is
        // nothing to stop or restart yet.
        QTest::newRow("checking")
            << QStringList{"click:start"} << QStringList{} << QStringList{"Проверка " + net}
            << "-" << "-" << QStringList{"DownloadCfg"} << false << 0
            << "current*,ahead" << "Шаг 1/2: Проверка ПК";
        // Without a document there is no list of packages, so CheckPkgs is never called. The first
        // step stays current rather than failed, because the check can be repeated.
        QTest::newRow("no network: check impossible")
            << QStringList{"click:start", "cfg:none"} << QStringList{"Запустить проверку заново"}
            << QStringList{"Не нашли " + net} << "-" << kNoNet << QStringList{"DownloadCfg"}
            << false << 0
            << "current*,ahead" << "Шаг 1/2: Проверка ПК";
        // The second download brings the package rows, grey until each has its report. The restart
        // button is still shown at this point, whereas a first check that has got this far shows
        // no button.
        QTest::newRow("restart recovers once the service is up")
            << QStringList{"click:start", "cfg:none", "click:restart", "cfg:a,b"}
            << QStringList{"Запустить проверку заново"}
            << QStringList{"Нашли " + net, "a (grey)", "b (grey)"} << "-" << "-"
            << QStringList{"DownloadCfg", "DownloadCfg", "SetPkgsType(1)", "CheckPkgs"} << false
            << 0
            << "current*,ahead" << "Шаг 1/2: Проверка ПК";
        // Nothing is left to configure, so both steps are passed at once: two next-step signals,
        // and the indicator ends at "done,done*". The header still names the first step, since the
        // second was never entered.
        QTest::newRow("everything in place: finished, both steps")
            << QStringList{"click:start", "cfg:a,b", "status:a:7", "status:b:7", "checked:1"}
            << QStringList{"Завершить настройку"}
            << QStringList{"Нашли " + net, "Нашли a", "Нашли b"} << kDoneCsp << "-"
            << QStringList{"DownloadCfg", "SetPkgsType(1)", "CheckPkgs", "Pause(0)"} << false << 2
            << "done,done*" << "Шаг 1/2: Проверка ПК";
        // One missing package is enough: checked:0 offers the configuration, and no next-step
        // signal is sent until the user clicks.
        QTest::newRow("something missing: ready to configure")
            << QStringList{"click:start", "cfg:a,b", "status:a:7", "status:b:6", "checked:0"}
            << QStringList{"Перейти к настройке"}
            << QStringList{"Нашли " + net, "Нашли a", "Не нашли b"} << kReady << "-"
            << QStringList{"DownloadCfg", "SetPkgsType(1)", "CheckPkgs"} << false << 0
            << "current*,ahead" << "Шаг 1/2: Проверка ПК";
        // The common start of the configuration cases: a is in place, b is missing, and the
        // configuration has just been started. Cases append their own events to it.
        const QStringList toConfigure{"click:start", "cfg:a,b", "status:a:7", "status:b:6",
                                      "checked:0", "click:configure"};
        // The calls recorded by the time toConfigure has been played; anything a case adds to its
        // script shows up after these four.
        const QStringList checkCalls{"DownloadCfg", "SetPkgsType(1)", "CheckPkgs", "ConfigPkgs"};
        // All package rows go back to grey, a included although the check had found it, and the
        // certificates get a row that the check did not show.
        QTest::newRow("configuring")
            << toConfigure << QStringList{"Остановить настройку"}
            << QStringList{"Нашли " + net, "a (grey)", "b (grey)", "Корневые сертификаты (grey)"}
            << kConfiguring << "-" << checkCalls << true << 1
            << "done,current*" << "Шаг 2/2: Настройка ПК";
        // The reports arrive as b then a, but the rows keep the document's order. 40 is shown as a
        // percentage on a second line of the row; 100 means the file is there, so the row turns to
        // installing.
        QTest::newRow("download progress, 100 shows installing")
            << toConfigure + QStringList{"status:b:5:40", "status:a:5:100"}
            << QStringList{"Остановить настройку"}
            << QStringList{"Нашли " + net, "Установка a", "Загрузка b\n(загрузка 40%)",
                           "Корневые сертификаты (grey)"}
            << kConfiguring << "-" << checkCalls << true << 1
            << "done,current*" << "Шаг 2/2: Настройка ПК";
        // Stopping is only a request: Pause(1) is recorded, while the screen still counts as
        // configuring and the progress message stays beside the warning, as the current operation
        // goes on.
        QTest::newRow("stop")
            << toConfigure + QStringList{"click:stop"} << QStringList{"Возобновить настройку"}
            << QStringList{"Нашли " + net, "a (grey)", "b (grey)", "Корневые сертификаты (grey)"}
            << kConfiguring << kStopping << checkCalls + QStringList{"Pause(1)"} << true << 1
            << "done,current*" << "Шаг 2/2: Настройка ПК";
        // Resuming sends Pause(0) and brings back the stop button, but the warning stands because
        // nothing has been reported since the stop.
        QTest::newRow("resume keeps the warning until a report")
            << toConfigure + QStringList{"click:stop", "click:continue"}
            << QStringList{"Остановить настройку"}
            << QStringList{"Нашли " + net, "a (grey)", "b (grey)", "Корневые сертификаты (grey)"}
            << kConfiguring << kStopping << checkCalls + QStringList{"Pause(1)", "Pause(0)"}
            << true << 1
            << "done,current*" << "Шаг 2/2: Настройка ПК";
        // Resumed and then a finished package: that report clears the warning. Without the resume
        // the same report would leave it, as the paused cases below show.
        QTest::newRow("installed report hides the warning")
            << toConfigure + QStringList{"click:stop", "click:continue", "status:b:0"}
            << QStringList{"Остановить настройку"}
            << QStringList{"Нашли " + net, "a (grey)", "Установили b", "Корневые сертификаты (grey)"}
            << kConfiguring << "-" << checkCalls + QStringList{"Pause(1)", "Pause(0)"} << true << 1
            << "done,current*" << "Шаг 2/2: Настройка ПК";
        // The last step ends as failed, so the next-step count stays at 1. The final label comes
        // from the double and is the reason shown under the certificates row, which Rows() counts
        // as an entry of its own.
        QTest::newRow("configured with failures")
            << toConfigure + QStringList{"status:a:7", "status:b:1", "configured:0", "certs:0"}
            << QStringList{"Завершить настройку"}
            << QStringList{"Нашли " + net, "Нашли a", "Не удалось загрузить b",
                           "Не удалось установить Корневые сертификаты",
                           "one.cer, two.cer: certmgr exit code 1"}
            << kFailed << "-" << checkCalls + QStringList{"Pause(0)"} << false << 1
            << "done,failed*" << "Шаг 2/2: Настройка ПК";
        // Here the certificates succeed and only the package fails, which is still enough for the
        // failed message. The row names the reason itself, unlike a plain install failure.
        QTest::newRow("an install ended by its time-out says so")
            << toConfigure + QStringList{"status:a:7", "status:b:8", "configured:0", "certs:1"}
            << QStringList{"Завершить настройку"}
            << QStringList{"Нашли " + net, "Нашли a",
                           "Не удалось установить b: установка не завершилась вовремя",
                           "Установили Корневые сертификаты"}
            << kFailed << "-" << checkCalls + QStringList{"Pause(0)"} << false << 1
            << "done,failed*" << "Шаг 2/2: Настройка ПК";
        // The count of 2 is one signal at the start of the configuration and one at its success. A
        // found package keeps "Нашли" while the one installed now reads "Установили".
        QTest::newRow("configured")
            << toConfigure + QStringList{"status:a:7", "status:b:0", "configured:1", "certs:1"}
            << QStringList{"Завершить настройку"}
            << QStringList{"Нашли " + net, "Нашли a", "Установили b",
                           "Установили Корневые сертификаты"}
            << kDoneCsp << "-" << checkCalls + QStringList{"Pause(0)"} << false << 2
            << "done,done*" << "Шаг 2/2: Настройка ПК";
        // The repair is reported first, yet its row comes last in the list, since it is created
        // only when the report arrives and the others already exist.
        QTest::newRow("an interrupted installation finished first has its row")
            << toConfigure + QStringList{"repaired:1", "status:a:7", "status:b:0", "configured:1",
                                         "certs:1"}
            << QStringList{"Завершить настройку"}
            << QStringList{"Нашли " + net, "Нашли a", "Установили b",
                           "Установили Корневые сертификаты", "Установили Пакеты прерванной установки"}
            << kDoneCsp << "-" << checkCalls + QStringList{"Pause(0)"} << false << 2
            << "done,done*" << "Шаг 2/2: Настройка ПК";
        // A failed repair marks its own row, but the final message follows the later configured:1
        // and certs:1 and remains a success.
        QTest::newRow("an interrupted installation that could not be finished says so")
            << toConfigure + QStringList{"repaired:0", "status:a:7", "status:b:0", "configured:1",
                                         "certs:1"}
            << QStringList{"Завершить настройку"}
            << QStringList{"Нашли " + net, "Нашли a", "Установили b",
                           "Установили Корневые сертификаты",
                           "Не удалось установить Пакеты прерванной установки"}
            << kDoneCsp << "-" << checkCalls + QStringList{"Pause(0)"} << false << 2
            << "done,done*" << "Шаг 2/2: Настройка ПК";
        // While an operation is running the change cannot happen at once: the waiting tasks are
        // dropped with ClearTasks, and the screen stays on the second step with a warning.
        QTest::newRow("kit change requested while configuring")
            << toConfigure + QStringList{"click:change"} << QStringList{"Остановить настройку"}
            << QStringList{"Нашли " + net, "a (grey)", "b (grey)", "Корневые сертификаты (grey)"}
            << kConfiguring << kKitChange << checkCalls + QStringList{"ClearTasks"} << true << 1
            << "done,current*" << "Шаг 2/2: Настройка ПК";
        // A progress report says that the operation is still running, so it updates its row and
        // leaves the change waiting.
        QTest::newRow("download report does not end a pending change")
            << toConfigure + QStringList{"click:change", "status:a:5:10"}
            << QStringList{"Остановить настройку"}
            << QStringList{"Нашли " + net, "Загрузка a\n(загрузка 10%)", "b (grey)",
                           "Корневые сертификаты (grey)"}
            << kConfiguring << kKitChange << checkCalls + QStringList{"ClearTasks"} << true << 1
            << "done,current*" << "Шаг 2/2: Настройка ПК";
        // Code 0 ends the operation, and with it the wait: the rows and messages go, Pause(0) is
        // sent and the first step is current again. The count remains 1 because it is a total over
        // the fixture's life.
        QTest::newRow("the next report ends the pending change")
            << toConfigure + QStringList{"click:change", "status:a:0"}
            << QStringList{"Запустить проверку"} << QStringList{} << "-" << "-"
            << checkCalls + QStringList{"ClearTasks", "Pause(0)"} << false << 1
            << "current*,ahead" << "Шаг 1/2: Проверка ПК";
        // The report for b has already brought the selection back. The two final reports then
        // reach a screen that is no longer configuring; acting on them would show a result and
        // move the steps on.
        QTest::newRow("a late final report after the change is ignored")
            << toConfigure + QStringList{"click:change", "status:b:0", "configured:1", "certs:1"}
            << QStringList{"Запустить проверку"} << QStringList{} << "-" << "-"
            << checkCalls + QStringList{"ClearTasks", "Pause(0)"} << false << 1
            << "current*,ahead" << "Шаг 1/2: Проверка ПК";
        // While paused, no report may come to end the wait, so a second click does it. ClearTasks
        // is recorded once, for the first click only.
        QTest::newRow("paused: a second click changes the kit")
            << toConfigure + QStringList{"click:stop", "click:change", "click:change"}
            << QStringList{"Запустить проверку"} << QStringList{} << "-" << "-"
            << checkCalls + QStringList{"Pause(1)", "ClearTasks", "Pause(0)"} << false << 1
            << "current*,ahead" << "Шаг 1/2: Проверка ПК";
        // Nothing is running, so there is no wait and no ClearTasks; the screen goes straight
        // back, and Pause(0) is still sent.
        QTest::newRow("change outside configuration returns at once")
            << QStringList{"click:start", "cfg:none", "click:change"}
            << QStringList{"Запустить проверку"} << QStringList{} << "-" << "-"
            << QStringList{"DownloadCfg", "Pause(0)"} << false << 0
            << "current*,ahead" << "Шаг 1/2: Проверка ПК";
        // A name that is not in the list and a code without a text must both be ignored: the row
        // for a stays grey and no new row appears.
        QTest::newRow("reports without a row change nothing")
            << QStringList{"click:start", "cfg:a", "status:zzz:7", "status:a:42"}
            << QStringList{} << QStringList{"Нашли " + net, "a (grey)"} << "-" << "-"
            << QStringList{"DownloadCfg", "SetPkgsType(1)", "CheckPkgs"} << false << 0
            << "current*,ahead" << "Шаг 1/2: Проверка ПК";
        // The opposite of the resumed case: the finished package gets its row text, but the screen
        // is still paused, so the warning remains true and stays.
        QTest::newRow("paused: the step's end keeps the warning")
            << toConfigure + QStringList{"click:stop", "status:b:0"}
            << QStringList{"Возобновить настройку"}
            << QStringList{"Нашли " + net, "a (grey)", "Установили b", "Корневые сертификаты (grey)"}
            << kConfiguring << kStopping << checkCalls + QStringList{"Pause(1)"} << true << 1
            << "done,current*" << "Шаг 2/2: Настройка ПК";
        // The two failure codes differ in their words, 2 for installing and 4 for setting up.
        // Neither ends the configuration, which waits for its own final report.
        QTest::newRow("paused: a failed step keeps the warning too")
            << toConfigure + QStringList{"click:stop", "status:b:2", "status:a:4"}
            << QStringList{"Возобновить настройку"}
            << QStringList{"Нашли " + net, "Не удалось настроить a", "Не удалось установить b",
                           "Корневые сертификаты (grey)"}
            << kConfiguring << kStopping << checkCalls + QStringList{"Pause(1)"} << true << 1
            << "done,current*" << "Шаг 2/2: Настройка ПК";
        // A configuration that has run to its failed end; the two cases after it check that this
        // state does not leak into what follows.
        const QStringList failedRun = toConfigure + QStringList{"status:a:7", "status:b:1",
                                                                "configured:0", "certs:0"};
        // Pause(0) is recorded twice, once for the end of the failed run and once for the return
        // to the selection.
        QTest::newRow("failed configuration, then the kit selection: header and steps start over")
            << failedRun + QStringList{"click:change"} << QStringList{"Запустить проверку"}
            << QStringList{} << "-" << "-" << checkCalls + QStringList{"Pause(0)", "Pause(0)"}
            << false << 1 << "current*,ahead" << "Шаг 1/2: Проверка ПК";
        // The second round repeats the four calls in full, download included. The count is 2
        // because each start adds one and the failed end added none; the second step must be
        // current again and not still failed.
        QTest::newRow("failed configuration, retried: the step is current again")
            << failedRun + QStringList{"click:change", "click:start", "cfg:a,b", "status:a:7",
                                       "status:b:6", "checked:0", "click:configure"}
            << QStringList{"Остановить настройку"}
            << QStringList{"Нашли " + net, "a (grey)", "b (grey)", "Корневые сертификаты (grey)"}
            << kConfiguring << "-"
            << checkCalls + QStringList{"Pause(0)", "Pause(0)"} + checkCalls << true << 2
            << "done,current*" << "Шаг 2/2: Настройка ПК";
        // Two clicks without a pause in between give the same result as in the paused case: the
        // first drops the tasks, the second returns without waiting for a report.
        QTest::newRow("change during configuration: header back at step one")
            << toConfigure + QStringList{"click:change", "click:change"}
            << QStringList{"Запустить проверку"} << QStringList{} << "-" << "-"
            << checkCalls + QStringList{"ClearTasks", "Pause(0)"} << false << 1
            << "current*,ahead" << "Шаг 1/2: Проверка ПК";
    }
    // Plays the script and compares the whole visible state, so a case also fails on something it
    // does not mention, such as an extra call or a button left over.
    void transitions() {
        QFETCH(QStringList, events);
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, rows);
        QFETCH(QString, info);
        QFETCH(QString, warning);
        QFETCH(QStringList, calls);
        QFETCH(bool, configuring);
        QFETCH(int, nextSteps);
        QFETCH(QString, steps);
        QFETCH(QString, header);
        Fixture fx;
        for (const QString& e : events) {
            fx.Play(e);
            // A failed check inside Play leaves only Play itself. Without this the remaining
            // events would run on a broken state and bury the first error under later ones.
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(fx.Buttons(), buttons);
        QCOMPARE(fx.Rows(), rows);
        QCOMPARE(fx.Popup(fx.screen.InfoPopup()), info);
        QCOMPARE(fx.Popup(fx.screen.WarningPopup()), warning);
        QCOMPARE(fx.connector->calls, calls);
        QCOMPARE(fx.screen.GetIsConfiguring(), configuring);
        QCOMPARE(fx.next, nextSteps);
        QCOMPARE(fx.Steps(), steps);
        QCOMPARE(fx.Header(), header);
        // Every text on the screen is whole, the messages' longest lines too,
        // once the layouts have had their turn as on screen.
        QApplication::processEvents();
        const TestSupport::TextFit fit = TestSupport::MeasureTexts(&fx.screen);
        // An expected message must be among the measured texts; otherwise the clipping check below
        // could pass without having looked at it.
        for (const QString& message : {info, warning})
            QVERIFY2(message == "-" || fit.measured.contains(message), qPrintable(message));
        // value(0) gives a default entry when the list is empty, so forming the failure text is
        // harmless in the passing case.
        QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.value(0).Describe()));
    }

    // A failure keeps its fixed text and says beside it what failed, why,
    // and what to do next; «Показать журнал» shows this run's log.
    void failureSaysWhatAndWhatNext() {
        QTemporaryDir data;
        // Sends the log to a temporary directory, so the viewer opened later reads a file that
        // this test has filled.
        QVERIFY(TestSupport::StartLogging(data));
        // The text looked for at the end, which shows that the viewer opened the log of this run.
        Kavrel::Core::Logger::Log("TestCheckPCScreen: this run's marker", Kavrel::Core::Logger::InfoLevel,
                                  false);
        EngineWorld world;
        // Makes the install of csp fail in the world, so the reason on the screen comes from a
        // real engine result.
        auto cfg = WorldConfiguration(world, Status::InstallFailed);
        WorldMachine machine(world);
        auto engine = std::make_shared<Kavrel::Engine::KitEngine>(
            cfg, Kavrel::Core::InstallKitType::CryptoPro, Kavrel::Engine::Mode::Apply, machine);
        Kavrel::Engine::Observer quiet;
        // The engine has finished before the screen is told of the end, so its outcome is ready to
        // be read. The check also guards against a world in which nothing failed.
        QVERIFY(engine->Run(quiet).failed);
        Fixture fx;
        fx.connector->lastRun = engine;
        // The script names its packages a and b while the engine's are csp and others. The details
        // are expected to say «csp», which shows that they are taken from the last run and not
        // from the rows.
        for (const char* e : {"click:start", "cfg:a,b", "status:a:7", "status:b:6", "checked:0",
                                 "click:configure", "status:a:7", "status:b:2", "configured:0",
                                 "certs:1"})
            fx.Play(e);
        QCOMPARE(fx.Popup(fx.screen.InfoPopup()), kFailed);
        const QLabel* details = fx.screen.FailureDetailsLabel();
        QVERIFY(details->isVisible());
        // The block has one line for each part: the first says what failed, the last what to do
        // next.
        const QStringList lines = details->text().split('\n');
        QVERIFY2(lines.first().startsWith("«csp»: не удалось установить"), qPrintable(details->text()));
        QCOMPARE(lines.last(), QString("Нажмите «Изменить», чтобы попробовать снова."));
        QApplication::processEvents();
        const TestSupport::TextFit fit = TestSupport::MeasureTexts(&fx.screen);
        QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.value(0).Describe()));

        QPushButton* show = fx.screen.ShowLogButton();
        QVERIFY(show->isVisible() && show->isEnabled());
        QString shown;
        // The viewer callback is handed the dialog, so the test can read it without a window
        // waiting for the user. It writes to a local variable and therefore may only be called
        // while this test runs.
        fx.screen.SetLogViewer([&shown](QDialog& dialog) {
            // If the view is not found, the text stays empty and the check after the click reports
            // it.
            if (const auto* view = dialog.findChild<QPlainTextEdit*>("logView"))
                shown = view->toPlainText();
        });
        QTest::mouseClick(show, Qt::LeftButton);
        // On failure only the last 300 characters are printed, to keep a long log out of the
        // report.
        QVERIFY2(shown.contains("TestCheckPCScreen: this run's marker"), qPrintable(shown.right(300)));
    }

    // No document: the fixed row and message stay; below them the reason and
    // a next step that fits it, and the log one click away.
    void noDocumentSaysWhy_data() {
        using Cause = Kavrel::Core::StepResult::Cause;
        // The enum travels as an int, which the test table can hold without registering a type;
        // the test casts it back.
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("reasonRu");
        QTest::addColumn<QString>("shown");
        // The server did answer, so the advice must not send the user to check the connection. The
        // expected fragment spans the line break and so checks that reason and advice stand
        // together.
        QTest::newRow("document not on the server")
            << int(Cause::Server) << "сервер ответил: Not Found"
            << "Настройки не загружены: сервер ответил: Not Found.\nПодключение к интернету работает";
        QTest::newRow("refused") << int(Cause::Network) << "соединение отклонено"
                                 << "Настройки не загружены: соединение отклонено.\nПроверьте подключение";
        QTest::newRow("certificate refused") << int(Cause::Certificate) << "сертификат сервера не принят"
                                             << "сертификат сервера не принят.\nПроверьте дату и время";
        // The fragment starts in the middle of the reason: enough to tie the end of the reason to
        // its advice.
        QTest::newRow("proxy wants credentials") << int(Cause::Proxy) << "прокси-сервер требует имя и пароль"
                                                 << "имя и пароль.\nПроверьте настройки прокси-сервера";
    }
    void noDocumentSaysWhy() {
        QFETCH(int, cause);
        QFETCH(QString, reasonRu);
        QFETCH(QString, shown);
        Fixture fx;
        // Both an English and a Russian reason are given, and the expected fragments contain the
        // Russian one.
        fx.connector->cfgFailure = Kavrel::Core::StepResult::Failure(
            Status::DownloadFailed, "in English", reasonRu.toStdString());
        // The cause is set apart from the words because it is what selects the advice: the reason
        // is shown as given, while the next step depends on the kind of trouble.
        fx.connector->cfgFailure.cause = Kavrel::Core::StepResult::Cause(cause);
        for (const char* e : {"click:start", "cfg:none"})
            fx.Play(e);
        QVERIFY(fx.Rows().contains("Не нашли Соединение с интернетом"));
        QCOMPARE(fx.Popup(fx.screen.WarningPopup()),
                 QString("Установите соединение с Интернетом и запустите проверку заново"));
        const QLabel* details = fx.screen.FailureDetailsLabel();
        QVERIFY(!details->isHidden());
        QVERIFY2(details->text().contains(shown), qPrintable(details->text()));
        QVERIFY(!fx.screen.ShowLogButton()->isHidden());
        // The document comes on the next try: the reason goes.
        for (const char* e : {"click:restart", "cfg:a"})
            fx.Play(e);
        // The same label is asked again: a new document must clear the old reason and take the log
        // button with it.
        QVERIFY(details->isHidden());
        QVERIFY(fx.screen.ShowLogButton()->isHidden());
    }

    // The log opens at the first error of the attempt that failed, not of an
    // earlier one; lines wrap, the file's place shows, «Копировать» copies.
    void logViewerOpensAtThisAttemptsFirstError() {
        QTemporaryDir data;
        QVERIFY(TestSupport::StartLogging(data));
        using Kavrel::Core::Logger;
        // Logged before the configuration is started, so it must be skipped as a starting point
        // although it is the first error in the file.
        Logger::Log("TestCheckPCScreen: an earlier attempt failed", Logger::ErrorLevel, false);
        EngineWorld world;
        auto cfg = WorldConfiguration(world, Status::InstallFailed);
        WorldMachine machine(world);
        auto engine = std::make_shared<Kavrel::Engine::KitEngine>(
            cfg, Kavrel::Core::InstallKitType::CryptoPro, Kavrel::Engine::Mode::Apply, machine);
        Fixture fx;
        fx.connector->lastRun = engine;
        // The script stops right after the configure click. What is logged from here on belongs to
        // this attempt, and the earlier error lies before it.
        for (const char* e : {"click:start", "cfg:a,b", "status:a:7", "status:b:6", "checked:0",
                              "click:configure"})
            fx.Play(e);
        // Logged before the engine runs, so this line comes ahead of any error the engine may log
        // itself and is the one the viewer has to open at.
        Logger::Log("TestCheckPCScreen: this attempt's first error", Logger::ErrorLevel, false);
        Logger::Log("TestCheckPCScreen: this attempt's second error", Logger::ErrorLevel, false);
        Kavrel::Engine::Observer quiet;
        // The engine was handed over before it ran; that is enough, as its outcome is needed only
        // for the final reports below.
        QVERIFY(engine->Run(quiet).failed);
        for (const char* e : {"status:a:7", "status:b:2", "configured:0", "certs:1"})
            fx.Play(e);

        QString line, path, copied;
        bool wraps = false;
        fx.screen.SetLogViewer([&](QDialog& dialog) {
            auto* log = qobject_cast<Kavrel::Branch::LogDialog*>(&dialog);
            // A failed check here leaves only the lambda; the variables then stay empty and the
            // checks after the click fail in turn.
            QVERIFY(log);
            // The block under the cursor is one whole log line however often it wraps, so this is
            // the line the viewer opened at.
            line = log->View()->textCursor().block().text();
            wraps = log->View()->lineWrapMode() == QPlainTextEdit::WidgetWidth;
            path = log->PathLabel()->text();
            QTest::mouseClick(log->CopyButton(), Qt::LeftButton);
            copied = QApplication::clipboard()->text();
        });
        QTest::mouseClick(fx.screen.ShowLogButton(), Qt::LeftButton);
        // Only the end is compared, as the logger puts its own prefix in front of the message.
        QVERIFY2(line.endsWith("TestCheckPCScreen: this attempt's first error"), qPrintable(line));
        QVERIFY(wraps);
        QVERIFY2(path.contains(QString::fromStdString(Logger::Instance().CurrentPath().string())),
                 qPrintable(path));
        // The copy holds the earlier attempt too: the starting position affects what is seen
        // first, not what is copied.
        QVERIFY(copied.contains("an earlier attempt failed") && copied.contains("second error"));
    }

    // A failed row says why under its fixed text, whole at the window's
    // size, from the result the real producer made: the downloader's for a
    // refused connection and a missing file, a package tool's run for
    // install.sh's and dpkg's own exit and words; the message block names
    // it too and says what to do.
    void rowSaysWhyWhole_data() {
        // The kind chooses how the failure is produced. An empty next step means that the advice
        // is not checked for that row.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("rowText");
        QTest::addColumn<QString>("detail");  // "": the run's own, computed in the test
        QTest::addColumn<QString>("next");
        QTest::newRow("refused download") << "refused" << "Не удалось загрузить csp"
                                          << "соединение отклонено" << "Проверьте подключение к интернету.";
        QTest::newRow("404") << "404" << "Не удалось загрузить csp"
                             << "сервер ответил: файл не найден (404)"
                             << "Подключение к интернету работает, но сервер не выдал файл";
        // The expected reason holds both lines the script wrote and none of its colour codes, so
        // it also checks that terminal sequences are removed.
        QTest::newRow("install.sh exits 3 with Russian words")
            << "install.sh" << "Не удалось установить csp"
            << "программа install.sh завершилась с кодом 3: Распаковка пакетов…\n"
               "Ошибка: эта версия системы не поддерживается (нужен Debian 11 или новее)"
            << "";
        QTest::newRow("dpkg refuses the file") << "dpkg" << "Не удалось установить csp" << ""
                                               << "";
    }
    void rowSaysWhyWhole() {
        QFETCH(QString, kind);
        QFETCH(QString, rowText);
        QFETCH(QString, detail);
        QFETCH(QString, next);
        using Kavrel::Core::StepResult;
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // The accessor returns a reference; assigning to it makes the downloader write into this
        // test's directory.
        Kavrel::Core::GlobalHolder::DownloadDir() = work.path().toStdString();
        StepResult result;
        if (kind == "refused" || kind == "404") {
            QString url;
            // Constructed for both download cases but started only for the missing file; the
            // refused case needs a port with nobody behind it.
            KavrelTest::HttpsFixture server;
            if (kind == "404") {
                QString error;
                QVERIFY2(server.Start(&error), qPrintable(error));
                // Without trust in the fixture's authority the connection would end with a
                // certificate error and never get as far as the 404.
                server.TrustCa();
                url = server.BaseUrl() + "/files/csp-absent.deb";
            } else {
                // Listening on port 0 obtains a free port number. The server goes out of scope at
                // the end of this branch, before the download, so the address then has no listener
                // and the connection is refused.
                QTcpServer closed;
                QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
                url = QString("https://127.0.0.1:%1/csp.deb").arg(closed.serverPort());
            }
            // An empty path is how the downloader says that it failed; the reason comes back
            // through the last argument.
            QVERIFY(Kavrel::Core::DirectDownloader::DownloadFile(url.toStdString(), "csp.deb", {}, {},
                                                                  &result)
                        .empty());
        } else if (kind == "install.sh") {
            const QString script = work.filePath("install.sh");
            // The doubled backslashes leave \n and \033 for the shell's printf to interpret. Both
            // lines go to stderr, the second wrapped in colour codes, and the owner's execute bit
            // is needed to run the file directly.
            QVERIFY(TestSupport::WriteFile(
                script,
                "#!/bin/sh\nprintf 'Распаковка пакетов…\\n' >&2\n"
                "printf '\\033[31mОшибка: эта версия системы не поддерживается (нужен Debian 11 или "
                "новее)\\033[0m\\n' >&2\nexit 3\n",
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            const Kavrel::Platform::ProcessResult run =
                Kavrel::Platform::RunProcess({script, {"--yes", "kc1"}});
            result = Kavrel::Platform::Installer::FailureOf(run, "install.sh --yes kc1");
        } else {
            // A separate, empty package database for dpkg. With it the refusal is about the file
            // and not about the system's own database, which stays untouched.
            QVERIFY(QDir(work.path()).mkpath("admin/updates") && QDir(work.path()).mkpath("admin/info"));
            QVERIFY(TestSupport::WriteFile(work.filePath("admin/status"), ""));
            QVERIFY(TestSupport::WriteFile(work.filePath("csp.deb"), "not a package\n"));
            // The extra options let the tool start without root and keep it from writing to the
            // system's log, so it gets as far as judging the file.
            const Kavrel::Platform::ProcessResult run = Kavrel::Platform::RunProcess(
                {"dpkg", {"--admindir=" + work.filePath("admin"), "--force-not-root", "--log=/dev/null",
                          "-i", work.filePath("csp.deb")}});
            // A process that never started or never ended would also count as a failure, but not
            // as the one meant here.
            QVERIFY(run.finished && run.exitCode != 0);
            result = Kavrel::Platform::Installer::FailureOf(run, "dpkg -i csp.deb");
            // The tool's last lines, as it wrote them.
            QStringList said;
            // The expected text is computed because the tool's words and exit code belong to the
            // installed version and language. Three lines are taken, matching the amount the
            // screen is expected to quote.
            for (const std::string& line :
                 Kavrel::Core::LastLines(run.errors.toStdString(), 3))
                said << QString::fromStdString(line);
            QVERIFY(said.size() == 3);
            detail = QString("программа dpkg завершилась с кодом %1: ").arg(run.exitCode) + said.join('\n');
        }
        QVERIFY(!result.Ok());

        EngineWorld world;
        auto cfg = WorldConfiguration(world);
        const auto kit = Kavrel::Core::InstallKitType::CryptoPro;
        // Reaches into the configuration for the first package of the kit, which has to be csp for
        // the names used below to fit.
        auto csp = std::dynamic_pointer_cast<const WorldPackage>(cfg->GetPackages(kit).front());
        QVERIFY(csp);
        // Plants the failure made above as the outcome of this package. It must be done before the
        // engine runs, so that the reason travels the usual way from a step to the screen.
        const_cast<WorldPackage&>(*csp).failWith = result;
        WorldMachine machine(world);
        auto engine = std::make_shared<Kavrel::Engine::KitEngine>(cfg, kit, Kavrel::Engine::Mode::Apply,
                                                                  machine);
        Kavrel::Engine::Observer quiet;
        QVERIFY(engine->Run(quiet).failed);
        Fixture fx;
        fx.connector->lastRun = engine;
        // The number is taken from the result itself, so a failed download and a failed install
        // each lead to their own row text.
        const QString failed = QString("status:csp:%1").arg(int(result.status));
        // The rows bear the engine's package names here, unlike in the tests with a and b, because
        // the reason under a row is looked up by that name.
        for (const QString& e : QStringList{"click:start", "cfg:csp,cades,panel", "status:csp:6",
                                             "status:cades:6", "status:panel:6", "checked:0",
                                             "click:configure", failed, "configured:0", "certs:1"})
            fx.Play(e);
        QApplication::processEvents();

        QLabel* row = nullptr;
        for (QLabel* l : fx.screen.StatusList()->findChildren<QLabel*>())
            if (l->text() == rowText)
                row = l;
        QVERIFY2(row, qPrintable(fx.Rows().join(" | ")));
        QLabel* shown = fx.screen.StatusList()->DetailLabel("csp");
        QVERIFY(shown && shown->isVisible());
        // Zero-width spaces let long words break; they are invisible, so they are removed from
        // this copy of the text before comparing.
        QCOMPARE(shown->text().remove(QChar(0x200B)), detail);
        // Whole: every line of it fits the label's width and the label is
        // as tall as its wrapped text, and nothing on the screen is cut.
        const QFontMetrics metrics(shown->font());
        QCOMPARE(shown->height(), shown->heightForWidth(shown->width()));
        // Splitting at blanks and zero-width spaces leaves the pieces that cannot be broken
        // further. If one of them is wider than the label, wrapping cannot help and its end would
        // be cut.
        for (const QString& word : shown->text().split(QRegularExpression("[\\s\\x{200B}]+")))
            QVERIFY2(metrics.horizontalAdvance(word) <= shown->width(), qPrintable(word));
        const TestSupport::TextFit fit = TestSupport::MeasureTexts(&fx.screen);
        QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.value(0).Describe()));
        // No English prefix of the program's own in the Russian.
        for (const char* inner : {"Installer:", "Download:", "exitCode", "stderr"})
            QVERIFY2(!shown->text().contains(inner), inner);

        // The block opens with the package, the kind of failure and the same reason as the row;
        // only a failed download is worded as "скачать", the other kinds here as "установить".
        const QString block = fx.screen.FailureDetailsLabel()->text();
        QVERIFY2(block.startsWith("«csp»: " + QString(result.status == Status::DownloadFailed
                                                           ? "не удалось скачать: "
                                                           : "не удалось установить: ") +
                                  detail),
                 qPrintable(block));
        if (!next.isEmpty())
            QVERIFY2(block.contains(next), qPrintable(block));
        QVERIFY(fx.screen.ShowLogButton()->isVisible());
        // With this variable naming a directory, each case saves a picture of the screen there.
        // The outcome of the test does not depend on it.
        if (!qEnvironmentVariableIsEmpty("KAVREL_SHOTS"))
            fx.screen.grab().save(qEnvironmentVariable("KAVREL_SHOTS") + "/row-" + kind + ".png");
    }

    // A certificate that cannot be downloaded says which kind of trouble it
    // was on its row and what to do in the message, as the downloader's
    // cause travels through the engine's step.
    void certificateRowSaysWhy() {
        EngineWorld world;
        auto cfg = WorldConfiguration(world);
        // Every certificate of the world fails for the same cause, so the reason can be expected
        // once for all of them. This is set before the engine reads the world.
        for (auto& cert : world.certs) {
            cert.second.unreadable = true;
            cert.second.cause = Kavrel::Core::StepResult::Cause::Proxy;
            cert.second.reasonRu = "прокси-сервер требует имя и пароль";
        }
        WorldMachine machine(world);
        auto engine = std::make_shared<Kavrel::Engine::KitEngine>(
            cfg, Kavrel::Core::InstallKitType::CryptoPro, Kavrel::Engine::Mode::Apply, machine);
        Kavrel::Engine::Observer quiet;
        QVERIFY(engine->Run(quiet).failed);
        Fixture fx;
        fx.connector->lastRun = engine;
        // The packages all succeed and only certs:0 reports trouble, so the failed message can
        // have no other source.
        for (const char* e : {"click:start", "cfg:csp,cades,panel", "checked:0", "click:configure",
                              "status:csp:0", "status:cades:0", "status:panel:0", "configured:1",
                              "certs:0"})
            fx.Play(e);
        QApplication::processEvents();
        QLabel* detail = fx.screen.StatusList()->DetailLabel("Корневые сертификаты");
        QVERIFY2(detail && detail->isVisible(), qPrintable(fx.Rows().join(" | ")));
        // Files that failed for one reason share a line: two names, then the reason once, instead
        // of the same words repeated for each.
        QCOMPARE(detail->text(), QString("one.cer, two.cer: прокси-сервер требует имя и пароль"));
        const QString block = fx.screen.FailureDetailsLabel()->text();
        // The advice follows from the cause and not from the words, as it does for a document that
        // could not be loaded.
        QVERIFY2(block.contains("Проверьте настройки прокси-сервера"), qPrintable(block));
    }

    // Every package there, but the kit's certificates or the plug-in's sites
    // not: the fixed «готов к настройке» stays, and a line under it names
    // what is missing and how much of it; nothing when all is there.
    void checkNamesWhatIsMissing_data() {
        QTest::addColumn<bool>("certsThere");
        QTest::addColumn<bool>("sitesThere");
        QTest::addColumn<QString>("line");
        QTest::newRow("certificates and sites missing")
            << false << false
            << "Не хватает: корневых сертификатов — 2 из 2, доверенных сайтов в плагине для "
               "подписи — 1 из 2.";
        QTest::newRow("one site missing")
            << true << false << "Не хватает: доверенных сайтов в плагине для подписи — 1 из 2.";
        QTest::newRow("certificates missing") << false << true
                                              << "Не хватает: корневых сертификатов — 2 из 2.";
    }
    void checkNamesWhatIsMissing() {
        QFETCH(bool, certsThere);
        QFETCH(bool, sitesThere);
        QFETCH(QString, line);
        EngineWorld world;
        auto cfg = WorldConfiguration(world);
        // All three packages are installed in versions that are new enough, so certificates and
        // sites are the only things that can be missing.
        world.installed = {{"csp", "5.0.1"}, {"cades", "2.0.3"}, {"panel", "1.1"}};
        // Even in the "missing" case one of the two sites is present, which gives "1 из 2" in the
        // expected line.
        world.sites = sitesThere ? EngineWorld::Sites{"https://a.example", "https://b.example"}
                                 : EngineWorld::Sites{"https://a.example"};
        // Both root certificates are put in the store together, so the count is either "2 из 2"
        // missing or the part is left out of the line.
        if (certsThere)
            world.store = Kavrel::Core::RootStore{{std::string(40, 'a'), {"CN=root-one", "2036"}},
                                                  {std::string(40, 'b'), {"CN=root-two", "2036"}}};
        WorldMachine machine(world);
        // Check mode only looks at the machine, which matches the moment tested: the user has not
        // started the configuration yet.
        auto engine = std::make_shared<Kavrel::Engine::KitEngine>(
            cfg, Kavrel::Core::InstallKitType::CryptoPro, Kavrel::Engine::Mode::Check, machine);
        Kavrel::Engine::Observer quiet;
        // Incomplete is not failed: the run ended properly and found something to do.
        QVERIFY(!engine->Run(quiet).complete);
        Fixture fx;
        fx.connector->lastRun = engine;
        for (const char* e : {"click:start", "cfg:csp,cades,panel", "status:csp:7", "status:cades:7",
                              "status:panel:7", "checked:0"})
            fx.Play(e);
        QApplication::processEvents();
        QCOMPARE(fx.Popup(fx.screen.InfoPopup()), kReady);
        const QLabel* details = fx.screen.FailureDetailsLabel();
        QVERIFY(details->isVisible());
        QCOMPARE(details->text(), line);
        // Something missing is no failure, so the log is not offered although the same label is in
        // use.
        QVERIFY(!fx.screen.ShowLogButton()->isVisible());
        const TestSupport::TextFit fit = TestSupport::MeasureTexts(&fx.screen);
        QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.value(0).Describe()));
        // The configuration under way says nothing of it any more.
        fx.Play("click:configure");
        QVERIFY(!details->isVisible());
    }

    // A configuration that succeeded keeps its fixed message; when the
    // readiness block under it then finds trouble, a line says so beside
    // the message, and goes once a fix leaves nothing to attend to.
    void configuredButAttention() {
        Fixture fx;
        for (const char* e : {"click:start", "cfg:a,b", "status:a:7", "status:b:6", "checked:0",
                              "click:configure", "status:a:7", "status:b:0", "configured:1",
                              "certs:1"})
            fx.Play(e);
        QCOMPARE(fx.Popup(fx.screen.InfoPopup()), kDoneCsp);
        // The readiness block appears only after a success, so the script has to reach the final
        // message first.
        Kavrel::Branch::ReadinessWidget* readiness = fx.screen.Readiness();
        QVERIFY(readiness);
        // Nothing is said before the block has concluded (its runner waits
        // for the worker, which this fixture never starts).
        const QLabel* line = fx.screen.FailureDetailsLabel();
        QVERIFY(!line->isVisible());
        const TestSupport::CheckScreenWidgets f(&fx.screen);
        // Signals are public in Qt, so the test can speak for the block: true means that it found
        // something to attend to.
        emit readiness->Concluded(true);
        QVERIFY(line->isVisible());
        QVERIFY2(line->text().startsWith("Настройка выполнена, но"), qPrintable(line->text()));
        // The warning is also put on the finish button for assistive technology, since that button
        // is where a user is likely to be when the line appears.
        QVERIFY(f.finishConfigureButton->accessibleDescription().contains("Настройка выполнена, но"));
        // The success message must stay: the configuration did succeed, and the line only adds to
        // it.
        QCOMPARE(fx.Popup(fx.screen.InfoPopup()), kDoneCsp);
        // The line and the button's description have to go together; one left behind would
        // contradict the other.
        emit readiness->Concluded(false);
        QVERIFY(!line->isVisible());
        QVERIFY(!f.finishConfigureButton->accessibleDescription().contains("Настройка выполнена, но"));
    }

    // «Не нашли» stays the row's text; a version too old says so beside it.
    void tooOldPackageSaysSo() {
        EngineWorld world;
        auto cfg = WorldConfiguration(world);
        // Only csp is there, and too old; panel is absent. Both therefore count as not found, for
        // different reasons.
        world.installed = {{"csp", "4.0"}};
        WorldMachine machine(world);
        auto engine = std::make_shared<Kavrel::Engine::KitEngine>(
            cfg, Kavrel::Core::InstallKitType::CryptoPro, Kavrel::Engine::Mode::Check, machine);
        Kavrel::Engine::Observer quiet;
        engine->Run(quiet);
        Fixture fx;
        fx.connector->lastRun = engine;
        // Both packages get the same code 6, so their fixed texts are alike. Only the engine's
        // result can tell the old version from the absent package.
        for (const char* e : {"click:start", "cfg:csp,panel", "status:csp:6", "status:panel:6",
                              "checked:0"})
            fx.Play(e);
        QLabel* tooOld = nullptr;
        QLabel* missing = nullptr;
        // The labels are found by their exact text, which also checks that the fixed wording has
        // not changed for the old version.
        for (QLabel* label : fx.screen.StatusList()->findChildren<QLabel*>()) {
            if (label->text() == "Не нашли csp")
                tooOld = label;
            if (label->text() == "Не нашли panel")
                missing = label;
        }
        QVERIFY(tooOld && missing);
        QCOMPARE(tooOld->toolTip(),
                 QString("установлена версия 4.0, нужна 5.0: будет обновлён при настройке"));
        QCOMPARE(tooOld->accessibleDescription(), tooOld->toolTip());
        // An absent package has nothing to add to its fixed text, so an explanation here would be
        // one taken from the wrong row.
        QVERIFY(missing->toolTip().isEmpty());
        // On the row itself, not only in the tooltip.
        QApplication::processEvents();
        const QLabel* shown = fx.screen.StatusList()->DetailLabel("csp");
        QVERIFY(shown && shown->isVisible());
        QCOMPARE(shown->text(), tooOld->toolTip());
        // The label for a reason exists for this row as well; it has to be hidden, not missing,
        // when there is nothing to say.
        QVERIFY(!fx.screen.StatusList()->DetailLabel("panel")->isVisible());
    }

    // The same script as a normal success. Both the reason and the log button belong to failures,
    // and neither may be left on the screen by the way there.
    void successShowsNoFailureDetails() {
        Fixture fx;
        for (const char* e : {"click:start", "cfg:a,b", "status:a:7", "status:b:6", "checked:0",
                                 "click:configure", "status:a:7", "status:b:0", "configured:1",
                                 "certs:1"})
            fx.Play(e);
        QVERIFY(!fx.screen.FailureDetailsLabel()->isVisible());
        QVERIFY(!fx.screen.ShowLogButton()->isVisible());
    }

    // The window's own connector on a machine of values: the final message
    // is the engine's verdict on the run, a certificate or a stale lock
    // failing it as a package does, an optional package not.
    void finalMessageIsTheVerdict_data() {
        QTest::addColumn<int>("failing");  // 1: the CSP's install, 2: the panel's (optional)
        QTest::addColumn<bool>("certsPresent");
        QTest::addColumn<bool>("storeAddFails");
        QTest::addColumn<bool>("staleLock");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("certsRow");
        // The failing column picks the package, the three flags prepare the certificates and the
        // lock, and the last two columns hold the final message and the text of the certificates
        // row.
        QTest::newRow("configured") << 0 << false << false << false << kDoneCsp
                                    << "Установили Корневые сертификаты";
        QTest::newRow("certificates already there") << 0 << true << false << false << kDoneCsp
                                                    << "Нашли Корневые сертификаты";
        QTest::newRow("a certificate failing") << 0 << false << true << false << kFailed
                                               << "Не удалось установить Корневые сертификаты";
        QTest::newRow("mandatory package failing") << 1 << false << false << false << kFailed
                                                   << "Установили Корневые сертификаты";
        // The package's own row still shows its failure, but the final message is a success
        // because the kit does not require it.
        QTest::newRow("optional package failing") << 2 << false << false << false << kDoneCsp
                                                  << "Установили Корневые сертификаты";
        // With the lock in the way no step is carried out, so the certificates row fails as well
        // although nothing is wrong with the certificates.
        QTest::newRow("stale lock: nothing runs") << 0 << false << false << true << kFailed
                                                  << "Не удалось установить Корневые сертификаты";
    }
    void finalMessageIsTheVerdict() {
        QFETCH(int, failing);
        QFETCH(bool, certsPresent);
        QFETCH(bool, storeAddFails);
        QFETCH(bool, staleLock);
        QFETCH(QString, info);
        QFETCH(QString, certsRow);
        EngineWorld world;
        // The second argument is the outcome of installing csp and the third that of panel; at
        // most one of them fails in a row of the table.
        const auto cfg = WorldConfiguration(world, failing == 1 ? Status::InstallFailed : Status::Ok,
                                            failing == 2 ? Status::InstallFailed : Status::Ok);
        if (certsPresent)
            world.store = Kavrel::Core::RootStore{{std::string(40, 'a'), {"CN=root-one", "2036"}},
                                                  {std::string(40, 'b'), {"CN=root-two", "2036"}}};
        world.storeAddFails = storeAddFails;
        WorldMachine machine(world);
        // The check and the configuration are carried out on this thread; without it the first
        // click would never lead to a result.
        Kavrel::Core::GlobalHolder::GetWorker().Start();
        {
            // The inner block ends the screen and this share of the connector while the world and
            // the machine, declared outside, still exist.
            const auto connector = std::make_shared<WorldConnector>(cfg);
            CheckPCScreen screen;
            const TestSupport::CheckScreenWidgets f(&screen);
            ShowAndCheck(screen, connector, machine, f);
            // The wait inside ShowAndCheck can fail without leaving this function, and clicking on
            // would only add a misleading second error.
            if (QTest::currentTestFailed())
                return;
            // The lock is found once the check is over.
            world.staleLock = staleLock;
            QTest::mouseClick(f.startConfigureButton, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(f.finishConfigureButton->isVisible(), 10000);
            QCOMPARE(screen.InfoPopup()->text(), info);
            QStringList rows;
            for (QLabel* l : screen.StatusList()->findChildren<QLabel*>())
                rows << l->text();
            QVERIFY2(rows.contains(certsRow), qPrintable(rows.join(" | ")));
            // A failed row says why under its text, whatever the verdict.
            QApplication::processEvents();
            // cades never fails in this table, so only the two packages that can are looked at.
            for (const char* name : {"csp", "panel"}) {
                const QLabel* detail = screen.StatusList()->DetailLabel(name);
                const bool failed = (failing == 1 && QString(name) == "csp") ||
                                    (failing == 2 && QString(name) == "panel");
                QVERIFY(detail);
                // Compared both ways: the failed package must show its reason and the other must
                // not.
                QCOMPARE(detail->isVisible(), failed);
                if (failed)
                    QVERIFY2(detail->text().contains("Unable to locate package"),
                             qPrintable(detail->text()));
            }
            const auto run = connector->LastRun();
            QVERIFY(run && run->Done());
            // The message on the screen and the engine's verdict have to agree. For the failing
            // optional package both sides are false.
            QCOMPARE(info == kFailed, run->GetVerdict().failed);
            // Written by the worker and read here, hence atomic. The task is posted behind the
            // earlier ones, so once it has run no earlier task still uses the screen or the world.
            // Waiting also keeps this local alive for as long as the task refers to it.
            std::atomic<bool> drained{false};
            Kavrel::Core::GlobalHolder::GetWorker().Post([&drained] { drained = true; });
            QTRY_VERIFY_WITH_TIMEOUT(drained.load(), 10000);
        }
        Kavrel::Core::GlobalHolder::GetWorker().Stop();
    }

    // The document's intermediates have a row of their own below the root
    // certificates', in the same states, from the engine's outcome as the
    // window's own connector relays it; none when the document names none.
    void intermediateCertificatesRow_data() {
        QTest::addColumn<QString>("intermediate");  // "", "absent", "present", "unreadable"
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("row");
        QTest::newRow("added") << "absent" << kDoneCsp << "Установили Промежуточные сертификаты";
        QTest::newRow("already there") << "present" << kDoneCsp
                                       << "Нашли Промежуточные сертификаты";
        QTest::newRow("failing") << "unreadable" << kFailed
                                 << "Не удалось установить Промежуточные сертификаты";
        QTest::newRow("the document names none") << "" << kDoneCsp << "";
    }
    void intermediateCertificatesRow() {
        QFETCH(QString, intermediate);
        QFETCH(QString, info);
        QFETCH(QString, row);
        EngineWorld world;
        const auto cfg = WorldConfiguration(world);
        const std::string url = "https://certs.example/issuing.cer";
        // With an empty value the configuration names no intermediate certificate at all, and no
        // row may appear.
        if (!intermediate.isEmpty()) {
            cfg->SetIntermediateCertsUrls({url});
            // The third value makes reading the certificate fail; it is true only for
            // "unreadable". For "absent" the certificate can be read but is not in the store.
            world.certs[url] = {std::string(40, 'c'), "CN=issuing", intermediate == "unreadable"};
        }
        // The key is the same string of 40 letters as in the certificate entry above; this match
        // is what makes the certificate count as already there.
        if (intermediate == "present")
            (*world.intermediateStore)[std::string(40, 'c')] = {"CN=issuing", "2030"};
        WorldMachine machine(world);
        Kavrel::Core::GlobalHolder::GetWorker().Start();
        {
            const auto connector = std::make_shared<WorldConnector>(cfg);
            CheckPCScreen screen;
            const TestSupport::CheckScreenWidgets f(&screen);
            ShowAndCheck(screen, connector, machine, f);
            if (QTest::currentTestFailed())
                return;
            QTest::mouseClick(f.startConfigureButton, Qt::LeftButton);
            // Read straight after the click, before waiting for the end, to see the row in its
            // waiting state with the bare name.
            QStringList rows;
            for (QLabel* l : screen.StatusList()->findChildren<QLabel*>())
                rows << l->text();
            // Waiting for its step, grey, from the start of the configuration.
            QCOMPARE(rows.contains("Промежуточные сертификаты"), !row.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(f.finishConfigureButton->isVisible(), 10000);
            QCOMPARE(screen.InfoPopup()->text(), info);
            rows.clear();
            // Labels without text are left out this time, because the check below relies on
            // neighbouring positions and an empty one in between would shift them.
            for (QLabel* l : screen.StatusList()->findChildren<QLabel*>())
                if (!l->text().isEmpty())
                    rows << l->text();
            const int roots = rows.indexOf("Установили Корневые сертификаты");
            QVERIFY2(roots >= 0, qPrintable(rows.join(" | ")));
            if (row.isEmpty()) {
                QVERIFY2(rows.filter("Промежуточные").isEmpty(), qPrintable(rows.join(" | ")));
            } else {
                // The next label with text after the root certificates must be this row. A failed
                // row comes before its own reason, so the position holds in the failing case too.
                QCOMPARE(rows.value(roots + 1), row);
            }
            if (info == kFailed)
                QVERIFY2(screen.FailureDetailsLabel()->text().contains("«Промежуточные сертификаты»"),
                         qPrintable(screen.FailureDetailsLabel()->text()));
            std::atomic<bool> drained{false};
            Kavrel::Core::GlobalHolder::GetWorker().Post([&drained] { drained = true; });
            QTRY_VERIFY_WITH_TIMEOUT(drained.load(), 10000);
        }
        Kavrel::Core::GlobalHolder::GetWorker().Stop();
    }

    // The plug-in's browser extension policy has a row of its own right
    // after the plug-in's package, in the engine's state; a failed write
    // fails the configuration and says why; none when the document names
    // no extension.
    void extensionPolicyRow_data() {
        QTest::addColumn<QString>("firefoxFile");  // an existing policies.json; "-": no extension named
        QTest::addColumn<bool>("written");         // the program's file already there
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("row");
        const QString name = "Расширение плагина в браузерах";
        QTest::newRow("written") << "" << false << kDoneCsp << "Установили " + name;
        QTest::newRow("already in place") << "" << true << kDoneCsp << "Нашли " + name;
        // The existing policy file breaks off after the colon, so it cannot be parsed, and the run
        // is expected to fail rather than replace it.
        QTest::newRow("Firefox's policies.json not JSON")
            << "{\"policies\": " << false << kFailed << "Не удалось настроить " + name;
        QTest::newRow("the document names none") << "-" << false << kDoneCsp << "";
    }
    void extensionPolicyRow() {
        QFETCH(QString, firefoxFile);
        QFETCH(bool, written);
        QFETCH(QString, info);
        QFETCH(QString, row);
        QTemporaryDir root;
        // Takes absolute paths and places them under the temporary root, creating the directories
        // on the way. It returns true only if all the bytes were written.
        const auto touch = [&root](const QString& path, const QByteArray& bytes) {
            QDir().mkpath(QFileInfo(root.path() + path).path());
            QFile file(root.path() + path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        // Puts the program files of both browsers under the root, so that each has a place for its
        // policy to be checked.
        QVERIFY(touch("/usr/lib/chromium/chromium", "#!"));
        QVERIFY(touch("/usr/lib/firefox-esr/firefox-esr", "#!"));
        // The identifier and the address are joined by a semicolon, as the browser's force-install
        // list expects. They must equal the values given to the configuration below, or the file
        // would not count as already in place.
        const QByteArray entry = "abcdefghijklmnopabcdefghijklmnop;https://ext.example/u.xml";
        // For "already in place" the policies of both browsers have to be there in full; one of
        // them missing would leave something to write.
        if (written) {
            QVERIFY(touch("/etc/chromium/policies/managed/00-orvant-installer-extensions.json",
                          "{\"ExtensionInstallForcelist\": [\"" + entry + "\"]}"));
            QVERIFY(touch("/etc/firefox/policies/policies.json",
                          "{\"policies\": {\"ExtensionSettings\": {\"p@ext.example\": {"
                          "\"installation_mode\": \"force_installed\", "
                          "\"install_url\": \"https://ext.example/p.xpi\"}}}}"));
        }
        if (!firefoxFile.isEmpty() && firefoxFile != "-")
            QVERIFY(touch("/etc/firefox/policies/policies.json", firefoxFile.toUtf8()));
        EngineWorld world;
        // Policies are read and written below this directory, so the test needs no rights to the
        // system's own and leaves them alone.
        world.policyRoot = root.path().toStdString();
        const auto cfg = WorldConfiguration(world);
        // "-" leaves the extensions out of the configuration altogether, which differs from an
        // empty value: there the extensions are named but no policy file exists beforehand.
        if (firefoxFile != "-")
            cfg->SetBrowserExtensions(
                {{Kavrel::Core::InternalTag::CryptoProCadesPlugin,
                  {Kavrel::Core::BrowserExtension{"abcdefghijklmnopabcdefghijklmnop",
                                                  "https://ext.example/u.xml"},
                   Kavrel::Core::BrowserExtension{"p@ext.example", "https://ext.example/p.xpi"}}}});
        WorldMachine machine(world);
        Kavrel::Core::GlobalHolder::GetWorker().Start();
        {
            const auto connector = std::make_shared<WorldConnector>(cfg);
            CheckPCScreen screen;
            const TestSupport::CheckScreenWidgets f(&screen);
            ShowAndCheck(screen, connector, machine, f);
            if (QTest::currentTestFailed())
                return;
            QTest::mouseClick(f.startConfigureButton, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(f.finishConfigureButton->isVisible(), 10000);
            QCOMPARE(screen.InfoPopup()->text(), info);
            // In the order shown, top to bottom.
            std::vector<std::pair<int, QString>> shown;
            // The position is converted to the list's coordinates, since a label's own y counts
            // from its direct parent and cannot be compared across rows.
            for (QLabel* l : screen.StatusList()->findChildren<QLabel*>())
                if (!l->text().isEmpty())
                    shown.emplace_back(l->mapTo(screen.StatusList(), QPoint(0, 0)).y(), l->text());
            // Object order does not have to match the order on screen, so the rows are sorted from
            // top to bottom. The sort is stable, which keeps labels at the same height in their
            // found order.
            std::stable_sort(shown.begin(), shown.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            QStringList rows;
            for (const auto& [y, text] : shown)
                rows << text;
            // The plug-in's package must be installed even when its policy fails; its row is the
            // fixed point from which the next one is found.
            const int plugin = rows.indexOf("Установили cades");
            QVERIFY2(plugin >= 0, qPrintable(rows.join(" | ")));
            if (row.isEmpty())
                QVERIFY2(rows.filter("Расширение").isEmpty(), qPrintable(rows.join(" | ")));
            else
                QCOMPARE(rows.value(plugin + 1), row);
            if (info == kFailed)
                QVERIFY2(screen.FailureDetailsLabel()->text().contains(
                             "«Расширение плагина в браузерах»:\nфайл политики Firefox — не JSON: "
                             "исправьте или удалите"),
                         qPrintable(screen.FailureDetailsLabel()->text()));
            std::atomic<bool> drained{false};
            Kavrel::Core::GlobalHolder::GetWorker().Post([&drained] { drained = true; });
            QTRY_VERIFY_WITH_TIMEOUT(drained.load(), 10000);
        }
        Kavrel::Core::GlobalHolder::GetWorker().Stop();
    }

    // The message block sits right below the last row, however few rows; or,
    // where the rows end higher, right below the summary card beside them,
    // which would otherwise cover its text.
    void messageBlockBelowLastRow_data() {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("belowRows");
        // The flag says which edge the message has to follow: with few rows the summary card
        // reaches lower than the rows, with many the rows reach lower.
        QTest::newRow("one row") << QStringList{"click:start", "cfg:none"} << false;
        QTest::newRow("paused, two messages") << QStringList{"click:start", "cfg:a", "checked:0",
                                                             "click:configure", "click:stop"}
                                              << false;
        QTest::newRow("three rows") << QStringList{"click:start", "cfg:a,b", "checked:0"} << false;
        // Six is the connection, four packages and the certificates, which get their row once the
        // configuration starts. In "three rows" only the check has run, so it is the connection
        // and two packages.
        QTest::newRow("six rows")
            << QStringList{"click:start", "cfg:a,b,c,d", "checked:0", "click:configure"} << true;
        QTest::newRow("eight rows")
            << QStringList{"click:start", "cfg:a,b,c,d,e,f", "checked:0", "click:configure"}
            << true;
    }
    void messageBlockBelowLastRow() {
        QFETCH(QStringList, events);
        QFETCH(bool, belowRows);
        Fixture fx;
        for (const QString& e : events)
            fx.Play(e);
        QApplication::processEvents();
        const TestSupport::CheckScreenWidgets f(&fx.screen);
        // Without a document only the warning is shown; in the other cases the information message
        // is shown, and it is the one measured.
        QLabel* shown = fx.screen.InfoPopup()->isVisible() ? fx.screen.InfoPopup()
                                                           : fx.screen.WarningPopup();
        QVERIFY(shown->isVisible());
        QLabel* lastRow = nullptr;
        // The last label with text is taken as the bottom row, in object order.
        for (QLabel* l : fx.screen.StatusList()->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                lastRow = l;
        QVERIFY(lastRow);
        // Brings widgets with different parents into the screen's coordinates, so that their edges
        // can be compared.
        const auto rect = [&](QWidget* w) { return QRect(w->mapTo(&fx.screen, QPoint(0, 0)), w->size()); };
        // bottom() is the last pixel inside a rectangle: one at 10 with a height of 20 ends at 29.
        // Adding one gives 30, the first free line.
        const int rowBottom = rect(lastRow).bottom() + 1;
        // The card as drawn: the summary's frame, at the top of its place.
        const QRect card = fx.screen.Summary()->childrenRect().translated(
            fx.screen.Summary()->mapTo(&fx.screen, QPoint(0, 0)));
        const QRect popup = rect(shown);
        QVERIFY2(!popup.intersects(card), "the summary card covers the message");
        // Whichever edge applies, the check below also demands that the message starts no higher
        // than the end of the rows.
        const int above = belowRows ? rowBottom : card.bottom() + 1;
        // The gap may be no more than the frame's own top margin and two pixels for rounding, so a
        // message drifting away from the rows fails as well as one overlapping them.
        QVERIFY2(popup.top() >= rowBottom && popup.top() >= above &&
                     popup.top() - above <= f.messagePopupFrameLayout->contentsMargins().top() + 2,
                 qPrintable(QString("rows end at %1, card at %2, message starts at %3")
                                .arg(rowBottom).arg(card.bottom() + 1).arg(popup.top())));
    }

    void selectionRestoredAfterChange() {
        Fixture fx;
        const TestSupport::CheckScreenWidgets f(&fx.screen);
        for (const QString e : {"click:start", "cfg:a", "click:change"})
            fx.Play(e);
        // The return is announced once; a second signal would reset the step indicator again.
        QCOMPARE(fx.first, 1);
        QVERIFY(!f.installKitSelectionFrame->isHidden());
        QVERIFY(!f.browserSelectionFrame->isHidden());
        QVERIFY(!f.headerDescriptionLabel->isHidden());
        QVERIFY(f.rightFrame->isHidden());
        // The list and the summary are removed and not merely hidden, so callers must not keep
        // pointers to them across a return to the selection.
        QVERIFY(!fx.screen.StatusList());
        QVERIFY(!fx.screen.Summary());
        // A second check works from there.
        fx.Play("click:start");
        // The second check must build them anew; finding none here would mean that the first round
        // left the screen unable to start again.
        QVERIFY(fx.screen.StatusList());
        QVERIFY(!f.rightFrame->isHidden());
    }

private:
    // A member rather than a local, so the directory with the lock file lasts through all the
    // tests.
    QTemporaryDir lockDir_;
    // Declared after the directory, so it is destroyed first, while the path it was given still
    // exists.
    TestSupport::ScopedLimits limits_;
};

// Creates the QApplication that widgets need and runs the class. The generated code is included
// below because the class with Q_OBJECT is defined in a source file, not a header.
QTEST_MAIN(TestCheckPCScreen)
#include "test_check_pc_screen.moc"
