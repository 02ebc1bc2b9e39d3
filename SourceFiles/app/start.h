#pragma once

#include <functional>
#include <vector>

#include "privilege/command_line.h"
#include "privilege/session.h"

namespace Kavrel::App {

// A command of the program that runs without the window: the command line,
// the start-up lines for the start-up (Prepare); returns the exit code.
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
    // Runs once the application object exists, before the start-up.
    std::function<void()> beforePrepare;
};

// The program: its window, or one of its commands, start-up to shut-down;
// returns the exit code. A build may add steps of its own through hooks.
int Start(int argc, char** argv, const ProgramHooks& hooks = {});

}  // namespace Kavrel::App
