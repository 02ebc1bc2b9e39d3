#pragma once

#include <string>
#include <utility>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace Kavrel::Platform {

// How long a command may run before it is ended: installation and
// configuration commands, and queries (versions, listings, stores).
constexpr int increasedTimeoutMsecs = 120000;
constexpr int queryTimeoutMsecs = 30000;
// How long a command past its time-out has to end after being asked to.
constexpr int terminateGraceMsecs = 2000;

// One child process run: the program, its arguments, and how it runs.
struct ProcessOptions {
    ProcessOptions() = default;
    ProcessOptions(QString command, QStringList commandArguments,
                   int finishWithinMsecs = queryTimeoutMsecs, QString directory = QString())
        : program(std::move(command)),
          arguments(std::move(commandArguments)),
          finishMsecs(finishWithinMsecs),
          workingDirectory(std::move(directory)) {}

    QString program;
    QStringList arguments;
    int finishMsecs = queryTimeoutMsecs;
    QString workingDirectory;  // empty: the program's own
    // Empty: the one every child gets (Privilege::ChildEnvironment). With
    // user, the command's whole environment.
    QProcessEnvironment environment;
    // Run as this account through sudo; empty: as the program itself.
    QString user;
    // Handed to the child as its descriptor 3; -1: none. Every other
    // descriptor of this program stays closed to the child.
    int descriptor3 = -1;
};

// What one child process run came to.
struct ProcessResult {
    bool started = false;
    bool finished = false;  // ended within its time-out
    int exitCode = -1;      // the signal number when a signal ended it
    QString errorText;      // why it did not start or finish, else "Unknown error"
    QByteArray output;      // standard output
    QByteArray errors;      // standard error

    // Started, finished in time and exited with code 0.
    bool Ok() const { return started && finished && exitCode == 0; }
    bool TimedOut() const { return started && !finished; }
    // "<error text> exitCode: <code>", the tail of every failure log line,
    // followed by " stderr: " and the last lines the tool wrote there, so the
    // log says why it failed.
    std::string FailureTail() const;
    // The last lines of standard error, at most kErrorsTailBytes, one line.
    std::string ErrorsTail() const;
    // The failure's log line: "<label> failed <FailureTail()>"; a few lines
    // of long standing spell the word differently ("failed:").
    std::string Explain(const std::string& label, const char* failed = "failed") const;

    static constexpr int kErrorsTailBytes = 300;
};

// Runs the program with its arguments (never through a shell) in a process
// group of its own, and waits for it. Its output goes to anonymous files,
// not pipes, so the command never dies of this program's death. A command
// still running after its time-out is asked to end (SIGTERM to the whole
// group), then killed with the group after the grace period.
// Every finish wait is cut to Core::Limits' process cap when a test set one.
ProcessResult RunProcess(const ProcessOptions& options);
// How many commands RunProcess is waiting for now (every thread).
int RunningChildren();

}  // namespace Kavrel::Platform
