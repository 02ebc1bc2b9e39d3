#pragma once

#include <string>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace Kavrel::Platform {

// Time given to finish to installation and configuration commands.
constexpr int increasedTimeoutMsecs = 120000;
constexpr int queryTimeoutMsecs = 30000;
// How long a command past its time-out has to end after being asked to.
constexpr int terminateGraceMsecs = 2000;

// One child process run: the program, its arguments, and how it runs.
struct ProcessOptions {
    QString program;
    QStringList arguments;
    int finishMsecs = queryTimeoutMsecs;
    QString workingDirectory;  // empty: the program's own
    // Empty: the program's own. With user, the command's whole environment.
    QProcessEnvironment environment;
    // Run as this account through sudo; empty: as the program itself.
    QString user;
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

    static constexpr int kErrorsTailBytes = 300;
};

// Runs the program with its arguments (never through a shell) in a process
// group of its own, and waits for it. Its output goes to anonymous files,
// not pipes, so the command never dies of this program's death. A command
// still running after its time-out is asked to end (SIGTERM to the whole
// group), then killed with the group after the grace period.
ProcessResult RunProcess(const ProcessOptions& options);
ProcessResult RunProcess(const QString& program, const QStringList& arguments, int finishMsecs,
                         const QString& workingDirectory = QString(),
                         const QProcessEnvironment& environment = QProcessEnvironment());

// Test seam, never used by the program: caps every finish wait at msecs
// (0 lifts the cap), so that hanging stand-ins end quickly.
void CapTimeoutsForTests(int msecs);

}  // namespace Kavrel::Platform
