#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QStringList>

#include "privilege/command_line.h"
#include "privilege/session.h"
#include "qdependent/main_window.h"
#include "qdependent/startup.h"

namespace Kavrel::QDependent {

class Application : public QApplication {
    Q_OBJECT
public:
    static constexpr Qt::WindowFlags kWindowFlags_ = Qt::CustomizeWindowHint |
                                                     Qt::WindowTitleHint |
                                                     Qt::WindowMinimizeButtonHint |
                                                     Qt::WindowMaximizeButtonHint |
                                                     Qt::WindowCloseButtonHint;

    Application(int& argc, char** argv);
    ~Application() override;

    // Start-up; 0 when the main window was initialised and shown.
    int Prepare();

private:
    std::unique_ptr<MainWindow> mainWindow_;
};


// A command of the program that runs without the window: the command line,
// the start-up lines for PrepareCore; returns the exit code.
struct Subcommand {
    const char* name;
    int (*run)(const Privilege::CommandLine& line, const std::vector<Privilege::Note>& notes);
    // One line for the program's --help.
    const char* summary = "";
    // Shows a window: runs with a checked display, like the program's own.
    bool window = false;
    // The program's own helpers, started by itself: never offered to a user.
    bool hidden = false;
};

// Where a build of the program adds its own steps to the run.
struct ProgramHooks {
    // Runs once the environment is the program's own, before anything reads it.
    std::function<void()> afterEnvironment;
    // Runs once the application object exists.
    std::function<void()> beforePrepare;
};

// The whole run of the program: start-up, event loop, shut-down, or one of
// the commands; returns the exit code.
int RunProgram(int argc, char** argv, const std::vector<Subcommand>& commands,
               const ProgramHooks& hooks = {});

// The program's own arguments once checked ("--started-user" and its
// account), for the window's launch configuration.
QStringList CheckedArguments();

}  // namespace Kavrel::QDependent
