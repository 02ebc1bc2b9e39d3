#include "branch/main_window_orvant.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "branch/accessibility.h"
#include "branch/check_pc_screen.h"
#include "branch/launch_cfg.h"
#include "branch/startup.h"
#include "branch/step_progress_widget.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "platform/linux/process_runner.h"
#include "qdependent/application.h"
#include "ui_main_window_orvant.h"

namespace Kavrel::QDependent {

std::unique_ptr<MainWindow> MainWindow::Create(QWidget* parent, Qt::WindowFlags flags) {
    return std::make_unique<Branch::MainWindow>(parent, flags);
}

}  // namespace Kavrel::QDependent

namespace Kavrel::Branch {

MainWindow::MainWindow(QWidget* parent, Qt::WindowFlags flags,
                       std::shared_ptr<QDependent::CoreConnector> connector)
    : QDependent::MainWindow(parent, flags),
      ui(std::make_unique<Ui::MainWindow>()),
      connector_(std::move(connector)) {
    // Icons drawn twice as large are used on screens scaled above 100 %.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    ui->setupUi(this);
    stepProgressWidget_ = new StepProgressWidget(ui->navigationInfoFrame);
    ui->navigationInfoFrameLayout->addWidget(stepProgressWidget_);
    new FocusFrame(this);
}

MainWindow::~MainWindow() = default;

bool MainWindow::Init() {
    LoadFonts();
    // The smallest size shows the whole first screen; a larger one gives the
    // readiness block room for more rows.
    setMinimumSize(kMinimumSize_);
    resize(kMinimumSize_);
    setWindowTitle(QStringLiteral("Кавриль"));
    SetWindowIdentity();
    LaunchCfg launch;
    launch.Init(QDependent::CheckedArguments());
    if (!launch.GetStartedUser().empty())
        Core::GlobalHolder::StartedUser() = launch.GetStartedUser();
    onCheckPCScreen();
    return true;
}

void MainWindow::SetWindowIdentity() {
    // Every size is decoded when the icon is set on a shown window: after the
    // first frame, which it is not part of. Larger pictures come from the
    // desktop entry's icon, which docks use by the window class below.
    QTimer::singleShot(0, this, [this] {
        QIcon icon;
        for (int size : {16, 24, 32, 48, 64, 128})
            icon.addFile(QStringLiteral(":/branch/icons/app/ru.orvant.installer-%1.png").arg(size),
                         QSize(size, size));
        setWindowIcon(icon);
    });
    // The X11 window class is the application name: docks and task bars match
    // it with the desktop entry's StartupWMClass, whatever the program file is
    // called. Set before the window is first shown.
    QCoreApplication::setApplicationName(QString::fromLatin1(kWindowClass_));
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.orvant.installer"));
}

void MainWindow::onCheckPCScreen() {
    // Made in its frame: moving a styled tree to another parent afterwards
    // polishes all of it again.
    auto* screen = new CheckPCScreen(ui->screenFrame);
    screen->SetCoreConnector(connector_);
    connect(screen, &CheckPCScreen::NextStepProgressBar, stepProgressWidget_,
            &StepProgressWidget::onNextStep);
    connect(screen, &CheckPCScreen::FirstStepProgressBar, stepProgressWidget_,
            &StepProgressWidget::onFirstStep);
    connect(screen, &CheckPCScreen::FailedStepProgressBar, stepProgressWidget_,
            &StepProgressWidget::onStepFailed);
    UpdateActiveScreen(screen);
}

void MainWindow::UpdateActiveScreen(CheckPCScreen* screen) {
    if (activeScreen_) {
        delete activeScreen_;
        activeScreen_ = nullptr;
    }
    if (screen) {
        ui->screenFrameLayout->addWidget(screen);
        activeScreen_ = screen;
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (stepEnded_)
        return;
    if (stopping_) {
        event->ignore();
        return;
    }
    if (!activeScreen_ || !activeScreen_->GetIsConfiguring())
        return;
    connector_->PauseConfigure(true);
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("orvant-installer"));
    box.setText(QStringLiteral(
        "Вы действительно хотите закрыть кавриль?\nПри нажатии кнопки \"Да\" установка "
        "программного обеспечения будет прекращена, а приложение  будет закрыто. Уже "
        "установленные программы удалены не будут.\nПри нажатии кнопки \"Нет\" установка "
        "продолжится."));
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    box.setEscapeButton(no);
    // Either way the window stays for now: after «Да» it closes by itself
    // once the step under way has ended.
    connect(yes, &QPushButton::clicked, this, [event] { event->ignore(); });
    connect(no, &QPushButton::clicked, this, [event] { event->ignore(); });
    if (askToClose_)
        askToClose_(box);
    else
        box.exec();
    if (box.clickedButton() == yes) {
        // Nothing queued starts; a download under way ends at once; a
        // package manager is never cut off: the window waits for it.
        connector_->ClearTasks();
        Core::GlobalHolder::StopRequested() = true;
        Core::Logger::Log("MainWindow: the user closed the program during configuration",
                          Core::Logger::InfoLevel, true);
        Core::Logger::Log(Platform::RunningChildren() > 0
                              ? "MainWindow: a package tool is running: the window closes "
                                "once it has finished"
                              : "MainWindow: the step under way is stopped; the window closes",
                          Core::Logger::InfoLevel, true);
        stopping_ = true;
        if (activeScreen_)
            activeScreen_->ShowStopping();
        connector_->AfterQueuedTasks([window = QPointer<MainWindow>(this)] {
            QMetaObject::invokeMethod(
                qApp,
                [window] {
                    if (!window)
                        return;
                    window->stepEnded_ = true;
                    window->close();
                },
                Qt::QueuedConnection);
        });
    }
    connector_->PauseConfigure(false);
}

}  // namespace Kavrel::Branch
