#pragma once

#include <functional>
#include <memory>

#include <QApplication>

#include "qdependent/main_window.h"

namespace Kavrel::QDependent {

class Application : public QApplication {
    Q_OBJECT
public:
    static constexpr Qt::WindowFlags kWindowFlags_ = Qt::CustomizeWindowHint |
                                                     Qt::WindowTitleHint |
                                                     Qt::WindowMinimizeButtonHint |
                                                     Qt::WindowCloseButtonHint;

    Application(int& argc, char** argv);
    ~Application() override;

    // Start-up; 0 when the main window was initialised and shown.
    int Prepare();

private:
    std::unique_ptr<MainWindow> mainWindow_;
};

void PrepareSystem();
void LogSystem();

// The whole run of the program, for main: start-up, event loop, shut-down;
// returns the exit code. beforePrepare runs once the application object exists.
int RunProgram(int argc, char** argv, const std::function<void()>& beforePrepare = {});

// Copies "DISPLAY=" and "XAUTHORITY=" arguments into the environment.
void CopyDisplayArguments(int argc, char** argv);

}  // namespace Kavrel::QDependent
