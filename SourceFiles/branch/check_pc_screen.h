#pragma once

#include <cstdint>
#include <initializer_list>
#include <functional>
#include <memory>
#include <set>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/configuration.h"
#include "qdependent/core_connector.h"

class QLabel;
class QPushButton;
class QMessageBox;

class QDialog;

namespace Kavrel::Fleet {
class RunLock;
}

namespace Ui {
class CheckPCScreen;
}

namespace Kavrel::Branch {

class Announcer;
class BrowserSelectionWidget;
class KitSelectionWidget;
class MiniInstallKitWidget;
class PkgStatusWidget;
class ReadinessWidget;

// The whole workflow on one screen: choice, check, configuration with
// pause, resume and kit change, and the final messages.
class CheckPCScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kInternetRow_ = "Соединение с интернетом";
    static constexpr const char* kRootCertsRow_ = "Корневые сертификаты";
    static constexpr const char* kIntermediateCertsRow_ = "Промежуточные сертификаты";
    // The row of an interrupted earlier installation, finished first.
    static constexpr const char* kRepairRow_ = "Пакеты прерванной установки";

    explicit CheckPCScreen(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CheckPCScreen() override;

    void SetCoreConnector(const std::shared_ptr<QDependent::CoreConnector>& connector);
    bool GetIsConfiguring() const { return isConfiguring_; }
    // The user stopped the configuration: nothing may be started any more
    // while the step under way finishes.
    void ShowStopping();
    // Shows a dialog: by default modal; tests look at it in place.
    using LogViewer = std::function<void(QDialog& dialog)>;
    void SetLogViewer(LogViewer view) { logViewer_ = std::move(view); }

    // Read-only views for the window's tests.
    QLabel* InfoPopup() const { return infoPopup_; }
    QLabel* FailureDetailsLabel() const { return failureDetails_; }
    QPushButton* ShowLogButton() const { return showLogButton_; }
    QLabel* WarningPopup() const { return warningPopup_; }
    PkgStatusWidget* StatusList() const { return pkgStatusWidget_; }
    MiniInstallKitWidget* Summary() const { return miniInstallKitWidget_; }
    KitSelectionWidget* KitSelection() const { return kitSelectionWidget_; }
    BrowserSelectionWidget* BrowserSelection() const { return browserSelectionWidget_; }
    Announcer* ScreenReaderAnnouncer() const { return announcer_; }
    ReadinessWidget* Readiness() const { return readinessWidget_; }
    // The message shown when another run holds the machine, while it shows.
    QMessageBox* BusyMessage() const;

signals:
    void NextStepProgressBar();
    void FirstStepProgressBar();
    void HideWarningPopup();
    // The step under way failed (the configuration ended in failure).
    void FailedStepProgressBar();

private slots:
    void onStartCheckingButtonClicked();
    void onStartRecheckingButtonClicked();
    void onStartConfigureButtonClicked();
    void onStopConfigureButtonClicked();
    void onContinueConfigureButtonClicked();
    void onChangeKitButtonClicked();
    void onCfgDownloaded();
    void onPkgStatusUpdated(QString name, Kavrel::QDependent::MetaTypes::CoreStatus status,
                            int percentages);
    void onPkgsChecked(bool success);
    void onPkgsConfigured(bool success);
    void OnRootCertsInstalled(bool ok);
    void OnIntermediateCertsInstalled(bool ok);
    void OnInterruptedRunRepaired(bool repaired);

private:
    void CheckPC();
    void DrawMiniInstallKitWidget();
    void AddPkgGuiName(const Core::Packages& packages);
    void ConfigurePC();
    // Takes the machine-wide run lock for the configuration; false (and the
    // user told who holds it) when another run has it.
    bool LockForConfiguration();
    // Lets the lock go once the tasks queued so far have run.
    void ReleaseAfterQueuedTasks();
    // The final message once both the packages and the certificates have
    // reported: the engine's verdict on the run.
    void FinishConfiguration();
    void ShowFinal(bool success);
    void ShowInfo(const QString& text);
    void ShowWarning(const QString& text);
    // What failed in the last configuration, one whole line each, and the
    // next steps its causes call for.
    QString FailureDetails() const;
    // Each failed row's own reason, under its text.
    void ShowRowReasons();
    // «Не хватает: …» for what a check found missing besides the packages
    // (certificates, trusted sites), or nothing.
    static QString MissingBeyondPackages(const Engine::KitEngine& run);
    void ShowLog();
    // Why the document did not come, and what the user can do about it.
    static QString CfgFailureDetails(const Core::StepResult& why);
    // Where the log stood when the last check or configuration began: the
    // log viewer opens at the first error after it.
    void MarkLogStart();
    void DeleteCheckWidgets();
    // Keyboard: the Tab order of what the screen shows, and where the focus
    // goes when the widget that had it is hidden by a change of state.
    void UpdateTabOrder();
    bool FocusIsIdle(std::initializer_list<QWidget*> leaving) const;
    static void MoveFocus(QWidget* to);

    std::unique_ptr<Ui::CheckPCScreen> ui;
    KitSelectionWidget* kitSelectionWidget_ = nullptr;
    BrowserSelectionWidget* browserSelectionWidget_ = nullptr;
    MiniInstallKitWidget* miniInstallKitWidget_ = nullptr;
    PkgStatusWidget* pkgStatusWidget_ = nullptr;
    ReadinessWidget* readinessWidget_ = nullptr;
    std::shared_ptr<QDependent::CoreConnector> coreConnector_;
    std::set<QString> pkgNames_;
    QLabel* warningPopup_ = nullptr;
    QLabel* infoPopup_ = nullptr;
    // Beside a failure's fixed text: what failed, why, and what to do.
    QLabel* failureDetails_ = nullptr;
    QPushButton* showLogButton_ = nullptr;
    LogViewer logViewer_;
    std::uint64_t logStart_ = 0;
    bool isConfiguring_ = false;
    bool isKitChangeRequested_ = false;
    // Stopped by the user: the orange warning stays until resumed.
    bool isPaused_ = false;
    Announcer* announcer_ = nullptr;
    QString firstStepTitle_;
    std::shared_ptr<Fleet::RunLock> runLock_;
    bool packagesReported_ = false;
    bool certificatesReported_ = false;
    QPointer<QMessageBox> busyMessage_;
};

}  // namespace Kavrel::Branch
