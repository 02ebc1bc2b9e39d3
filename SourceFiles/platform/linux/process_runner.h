#pragma once

#include <string>
#include <utility>
#include <vector>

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
    // A package tool: its process group is recorded in the run directory
    // while it runs, so that a run started after this one was killed finds
    // it still at work.
    bool recorded = false;
};

// A tool that installs or repairs packages: the installation time-out, and
// recorded while it runs.
inline ProcessOptions PackageTool(QString program, QStringList arguments,
                                  QString directory = QString()) {
    ProcessOptions options(std::move(program), std::move(arguments), increasedTimeoutMsecs,
                           std::move(directory));
    options.recorded = true;
    return options;
}

// The environment a login gives an account, as far as a child run as it
// through sudo needs one: its home, its names and a plain PATH.
QProcessEnvironment AccountEnvironment(const std::string& name, const std::string& home);

// What one child process run came to.
struct ProcessResult {
    bool started = false;
    bool finished = false;  // ended within its time-out
    int exitCode = -1;      // the signal number when a signal ended it
    bool signalled = false; // a signal ended it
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

    // The same for a person, in Russian: "программа WHAT завершилась с кодом
    // 3", "… не завершилась за отведённое время", "… не запустилась", with
    // ": " and the last lines the tool wrote (standard error, else standard
    // output) as it wrote them, one per line, at most kShownLines.
    std::string ExplainRu(const std::string& what) const;
    // Those lines alone.
    std::vector<std::string> ShownLines() const;

    static constexpr int kErrorsTailBytes = 300;
    static constexpr std::size_t kShownLines = 3;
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

// Root's directory for what lives only while a run does: Core::Limits'
// runDir, else /run/orvant-installer.
std::string RunDirectory();
// A package tool an earlier run started and did not see end.
struct RecordedTool {
    long group = 0;  // its process group, led by the tool
    std::string program;
};
// The recorded tools whose group still has a process in it; the records of
// the others go. A record whose group number now leads another process (a
// later start time) is taken for ended.
std::vector<RecordedTool> RecordedToolsAtWork();

}  // namespace Kavrel::Platform
