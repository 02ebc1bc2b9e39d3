#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "branch/check_pc_screen.h"
#include "branch/main_window_orvant.h"
#include "branch/mini_install_kit_widget.h"
#include "branch/readiness_widget.h"
#include "branch/step_progress_widget.h"
#include "support/connector_double.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "qdependent/resource_loader.h"
#include "support/readiness_feed.h"
#include "support/scripted_package.h"
#include "support/check_screen_widgets.h"
#include "support/log_reader.h"
#include "support/test_paths.h"
#include "support/text_fit.h"

using Kavrel::Branch::MainWindow;
using Kavrel::Core::GlobalHolder;

namespace {

// Answers the close question by clicking the button with that text; an
// empty answer dismisses it with Escape. What it asked goes to seen.
MainWindow::CloseQuestion Answer(const QString& answer, QString* seen) {
    return [answer, seen](QMessageBox& box) {
        *seen = box.windowTitle() + "|" + box.text();
        box.show();
        if (answer.isEmpty()) {
            QTest::keyClick(&box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* b : box.buttons())
            if (b->text() == answer)
                b->click();
    };
}

// Brings the window's screen into the configuring state through the double.
void StartConfiguring(MainWindow& window, ConnectorDouble& connector) {
    const TestSupport::CheckScreenWidgets f(window.ActiveScreen());
    f.startCheckingButton->click();
    connector.cfg = std::make_shared<Kavrel::Core::Configuration>();
    connector.cfg->SetCryptoProRutokenPackages(
        {std::make_shared<ScriptedPackage>("a", Kavrel::Core::Status::NotFound)});
    connector.EmitCfgDownloaded();
    connector.EmitPkgsChecked(false);
    f.startConfigureButton->click();
    QVERIFY(window.ActiveScreen()->GetIsConfiguring());
    connector.calls.clear();
}

// The first image plug-in this process has loaded, if any.
QString LoadedImagePlugin() {
    QFile maps("/proc/self/maps");
    if (!maps.open(QIODevice::ReadOnly))
        return "/proc/self/maps unreadable";
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (line.contains("/imageformats/"))
            return QString::fromLocal8Bit(line);
    return {};
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(TestSupport::StartLogging(dir_));
        Kavrel::QDependent::ResourceLoader::RegisterMetatypes();
    }
    void cleanupTestCase() { Kavrel::Core::Logger::EnableSending(false); }

    void initialisation() {
        GlobalHolder::StartedUser() = "earlier";
        MainWindow window(nullptr, Qt::Window, std::make_shared<ConnectorDouble>());
        QCOMPARE(window.windowTitle(), QString("MainWindow"));
        QVERIFY(!window.ActiveScreen());
        QVERIFY(window.Init());
        QCOMPARE(window.windowTitle(), QString("Кавриль"));
        // It opens at its smallest size, which shows the whole first screen:
        // the way on and every text whole. It may be made larger.
        QCOMPARE(window.minimumSize(), QSize(800, 610));
        QCOMPARE(window.size(), window.minimumSize());
        QVERIFY(window.maximumWidth() > 2000 && window.maximumHeight() > 2000);
        QVERIFY(window.ActiveScreen());
        window.show();
        // The program's images are read without trying every image plug-in
        // installed, which costs the window's first frame several
        // milliseconds; the first test to read any image in this process.
        QVERIFY2(LoadedImagePlugin().isEmpty(), qPrintable(LoadedImagePlugin()));
        QApplication::processEvents();
        QPushButton* start =
            TestSupport::CheckScreenWidgets(window.ActiveScreen()).startCheckingButton;
        QVERIFY(start->isVisible() && start->isEnabled());
        QVERIFY(window.rect().contains(QRect(start->mapTo(&window, QPoint(0, 0)), start->size())));
        const TestSupport::TextFit fit = TestSupport::MeasureTexts(&window);
        QVERIFY(fit.measured.contains("Запустить проверку "));
        QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.value(0).Describe()));
        // No starting user on the command line: the earlier value stays.
        QCOMPARE(QString::fromStdString(GlobalHolder::StartedUser()), QString("earlier"));
    }

    void stepIndicatorFollowsTheScreen() {
        auto connector = std::make_shared<ConnectorDouble>();
        MainWindow window(nullptr, Qt::Window, connector);
        QVERIFY(window.Init());
        StartConfiguring(window, *connector);
        QCOMPARE(window.StepProgress()->GetCurrentStep(), 1);
        connector->PlayConfigured(true);
        connector->PlayCertificates(true);
        QCOMPARE(window.StepProgress()->GetStepState(1),
                 Kavrel::Branch::StepProgressWidget::StepState::Success);
    }

    void stepIndicatorShowsFailure() {
        using State = Kavrel::Branch::StepProgressWidget::StepState;
        auto connector = std::make_shared<ConnectorDouble>();
        MainWindow window(nullptr, Qt::Window, connector);
        QVERIFY(window.Init());
        window.show();
        StartConfiguring(window, *connector);
        connector->PlayConfigured(false);
        connector->PlayCertificates(true);
        QCOMPARE(window.StepProgress()->GetStepState(0), State::Success);
        QCOMPARE(window.StepProgress()->GetStepState(1), State::Failed);
        QCOMPARE(window.StepProgress()->GetCurrentStep(), 1);
        // «Изменить», a new check and configuration: the step is under way again.
        for (QPushButton* b : window.ActiveScreen()->findChildren<QPushButton*>())
            if (b->text() == "Изменить")
                b->click();
        QCOMPARE(window.StepProgress()->GetStepState(1), State::Default);
        StartConfiguring(window, *connector);
        QCOMPARE(window.StepProgress()->GetStepState(1), State::Focus);
        QCOMPARE(window.StepProgress()->GetCurrentStep(), 1);
    }

    // Made taller, the window gives the readiness block the room: every
    // row in sight, no scrolling. The block is one stop on the Tab way,
    // between «Изменить» and the final button, with its fix buttons.
    void readinessGrowsWithTheWindow() {
        auto connector = std::make_shared<ConnectorDouble>();
        MainWindow window(nullptr, Qt::Window, connector);
        QVERIFY(window.Init());
        window.show();
        StartConfiguring(window, *connector);
        connector->PlayConfigured(true);
        connector->PlayCertificates(true);
        Kavrel::Branch::ReadinessWidget* block = window.ActiveScreen()->Readiness();
        QVERIFY(block);
        ReadinessFeed::Feed(*block, ReadinessFeed::EightChecks());
        QApplication::processEvents();
        const QScrollBar* bar = block->RowsArea()->verticalScrollBar();
        QVERIFY2(bar->maximum() > 0, "eight rows do not fit at the smallest size");
        const int small = block->height();

        window.resize(800, 1000);
        QTRY_COMPARE(bar->maximum(), 0);
        QVERIFY(block->height() > small);
        QPushButton* finish =
            TestSupport::CheckScreenWidgets(window.ActiveScreen()).finishConfigureButton;
        QVERIFY(
            window.rect().contains(QRect(finish->mapTo(&window, QPoint(0, 0)), finish->size())));
        const TestSupport::TextFit fit = TestSupport::MeasureTexts(&window);
        QVERIFY2(fit.clipped.isEmpty(), qPrintable(fit.clipped.value(0).Describe()));
        // Wider, the column and the summary card stay side by side.
        window.resize(1300, 1000);
        QApplication::processEvents();
        const QWidget* column =
            TestSupport::CheckScreenWidgets(window.ActiveScreen()).bodyWidgetFrame;
        const QWidget* card = window.ActiveScreen()->Summary();
        QCOMPARE(card->mapTo(&window, QPoint(0, 0)).x() - column->mapTo(&window, QPoint(0, 0)).x(),
                 column->width());

        QPushButton* change = nullptr;
        for (QPushButton* b : window.ActiveScreen()->findChildren<QPushButton*>())
            if (b->text() == "Изменить")
                change = b;
        QVERIFY(change);
        const QList<QWidget*> expected{block->RowsArea(), block->RowButton("fail1"),
                                       block->RowButton("fail2"), finish};
        QApplication::setActiveWindow(&window);
        change->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), change);
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    // Docks group the window under the desktop entry: its icon, and a window
    // class that the entry's StartupWMClass names.
    void windowIdentity() {
        MainWindow window(nullptr, Qt::Window, std::make_shared<ConnectorDouble>());
        QVERIFY(window.Init());
        // Set once the event loop runs: the first frame does not wait for it.
        QTRY_VERIFY(!window.windowIcon().isNull());
        QVERIFY(window.windowIcon().availableSizes().contains(QSize(48, 48)));
        QCOMPARE(QCoreApplication::applicationName(), QString(MainWindow::kWindowClass_));
        QFile entry(QString::fromUtf8(TestSupport::Paths::kSourceDir) +
                    "/packaging/linux/ru.orvant.installer.desktop");
        QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(entry.fileName()));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split('\n');
        QVERIFY(lines.contains(QString("StartupWMClass=") + MainWindow::kWindowClass_));
    }

    void closesAtOnceWhenNotConfiguring() {
        auto connector = std::make_shared<ConnectorDouble>();
        MainWindow window(nullptr, Qt::Window, connector);
        QVERIFY(window.Init());
        window.show();
        QVERIFY(window.close());
        QVERIFY(connector->calls.isEmpty());
    }

    void closeDuringConfiguration_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closed");
        QTest::newRow("Да closes") << "Да" << true;
        QTest::newRow("Нет keeps it open") << "Нет" << false;
        QTest::newRow("Escape is Нет") << "" << false;
    }
    void closeDuringConfiguration() {
        QFETCH(QString, answer);
        QFETCH(bool, closed);
        auto connector = std::make_shared<ConnectorDouble>();
        MainWindow window(nullptr, Qt::Window, connector);
        QVERIFY(window.Init());
        window.show();
        StartConfiguring(window, *connector);
        static const QString kClosedLine =
            "[INFO] MainWindow: the user closed the program during configuration";
        const int logged = TestSupport::LogLines().size();
        QString seen;
        window.SetCloseQuestion(Answer(answer, &seen));
        // Even «Да» keeps the window until the step under way has ended: it
        // says so and offers nothing more to click meanwhile.
        QVERIFY(!window.close());
        if (closed) {
            const auto* screen = window.findChild<Kavrel::Branch::CheckPCScreen*>();
            QVERIFY(screen);
            QVERIFY(screen->WarningPopup()->isVisible());
            QCOMPARE(screen->WarningPopup()->text(), QString("Завершаем текущую установку…"));
            for (const QPushButton* button : screen->findChildren<QPushButton*>())
                QVERIFY2(!button->isEnabled(), qPrintable(button->text()));
            QVERIFY(Kavrel::Core::GlobalHolder::StopRequested().load());
            QVERIFY2(!window.close(), "a second close while stopping changes nothing");
        }
        // The step ends (the double runs what waits for it at once).
        QTRY_COMPARE(window.isVisible(), !closed);
        if (!closed)
            QVERIFY(!Kavrel::Core::GlobalHolder::StopRequested().load());
        QVERIFY2(seen.startsWith("orvant-installer|Вы действительно хотите закрыть кавриль?\n"),
                 qPrintable(seen));
        QVERIFY(seen.contains("а приложение  будет закрыто."));
        // Paused while asking; on «Да» the queue is emptied before the
        // worker resumes, so nothing after the step under way starts.
        const QStringList expected = closed
                                         ? QStringList{"Pause(1)", "ClearTasks", "Pause(0)"}
                                         : QStringList{"Pause(1)", "Pause(0)"};
        QCOMPARE(connector->calls, expected);
        QCOMPARE(TestSupport::LogLines().mid(logged).filter(kClosedLine).size(), closed ? 1 : 0);
        QCOMPARE(TestSupport::LogLines()
                     .mid(logged)
                     .filter("MainWindow: the step under way is stopped; the window closes")
                     .size(),
                 closed ? 1 : 0);
        Kavrel::Core::GlobalHolder::StopRequested() = false;
    }

private:
    QTemporaryDir dir_;
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
