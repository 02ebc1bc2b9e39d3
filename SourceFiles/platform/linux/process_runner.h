#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace Kavrel::Platform {

// Time given to finish to installation and configuration commands.
constexpr int increasedTimeoutMsecs = 120000;
constexpr int startTimeoutMsecs = 30000;
constexpr int queryTimeoutMsecs = 30000;

// What one child process run came to.
struct ProcessResult {
    bool started = false;
    bool finished = false;  // ended within its time-out
    int exitCode = -1;
    QString errorText;      // the process object's error text
    QByteArray output;      // standard output
    QByteArray errors;      // standard error

    // Started, finished in time and exited with code 0.
    bool Ok() const { return started && finished && exitCode == 0; }
    // "<error text> exitCode: <code>", the tail of every failure log line.
    std::string FailureTail() const;
};

// Runs program with its arguments (never through a shell) and waits for it.
// A child still running after finishMsecs is killed. An empty environment
// means the program's own.
ProcessResult RunProcess(const QString& program, const QStringList& arguments, int finishMsecs,
                         const QString& workingDirectory = QString(),
                         int startMsecs = startTimeoutMsecs,
                         const QProcessEnvironment& environment = QProcessEnvironment());

// Test seam, never used by the program: caps every start and finish wait at
// msecs (0 lifts the cap), so that hanging stand-ins end quickly.
void CapTimeoutsForTests(int msecs);

}  // namespace Kavrel::Platform
