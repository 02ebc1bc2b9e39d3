#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <QSize>

#include "qdependent/core_connector.h"
#include "qdependent/main_window.h"

class QMessageBox;

namespace Ui {
class MainWindow;
}

namespace Kavrel::Branch {

class CheckPCScreen;
class StepProgressWidget;

// The branded main window: navigation bar with the step indicator, and the
// screen area with the check-PC screen.
class MainWindow : public QDependent::MainWindow {
    Q_OBJECT
public:
    // The window class, as StartupWMClass of the desktop entry names it.
    static constexpr const char* kWindowClass_ = "orvant-installer";
    // The size the window opens at, and the smallest it can be made.
    static constexpr QSize kMinimumSize_{800, 610};

    MainWindow(QWidget* parent, Qt::WindowFlags flags,
               std::shared_ptr<QDependent::CoreConnector> connector =
                   std::make_shared<QDependent::CoreConnector>());
    ~MainWindow() override;

    bool Init() override;
    void onCheckPCScreen();
    void UpdateActiveScreen(CheckPCScreen* screen);

    // Read-only views for tests.
    CheckPCScreen* ActiveScreen() const { return activeScreen_; }
    StepProgressWidget* StepProgress() const { return stepProgressWidget_; }

    // Puts the close question to the user: by default the modal box waits
    // for a click. Tests answer it in place by clicking one of its buttons.
    using CloseQuestion = std::function<void(QMessageBox& box)>;
    void SetCloseQuestion(CloseQuestion ask) { askToClose_ = std::move(ask); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SetWindowIdentity();

    std::unique_ptr<Ui::MainWindow> ui;
    CheckPCScreen* activeScreen_ = nullptr;
    StepProgressWidget* stepProgressWidget_ = nullptr;
    std::shared_ptr<QDependent::CoreConnector> connector_;
    CloseQuestion askToClose_;
    // After «Да»: the window waits for the step under way, then closes.
    bool stopping_ = false;
    bool stepEnded_ = false;
};

}  // namespace Kavrel::Branch
