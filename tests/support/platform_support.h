#pragma once

// Helpers for the platform-layer tests: the run's log lines, stand-in tools
// in a private folder, and plain command runs for test set-up.

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <utility>

#include "core/global_holder.h"
#include "core/logger.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"
#include "support/log_reader.h"
#include "support/test_paths.h"

namespace TestSupport {

inline bool IsRoot() {
    return geteuid() == 0;
}

// Points the logger at a fresh data folder once per test program.
// The log lines written after construction, as "LEVEL message".
class LogCapture {
public:
    LogCapture() : offset_(Size()) {}

    QStringList Lines() const {
        QStringList lines;
        for (const QString& line : TestSupport::LogTextFrom(offset_).split('\n')) {
            // "[date time] [LEVEL] message"
            const int open = line.indexOf("] [");
            const int close = line.indexOf("] ", open + 3);
            if (open < 0 || close < 0)
                continue;
            lines << line.mid(open + 3, close - open - 3) + " " + line.mid(close + 2);
        }
        return lines;
    }
    bool Has(const QString& line) const { return Lines().contains(line); }
    // Some line of that level that starts with the text.
    bool HasStart(const QString& level, const QString& start) const {
        for (const QString& line : Lines())
            if (line.startsWith(level + " " + start))
                return true;
        return false;
    }
    int Count(const QString& level) const {
        int count = 0;
        for (const QString& line : Lines())
            count += line.startsWith(level + " ");
        return count;
    }
    QString Dump() const { return Lines().join("\n"); }

private:
    static QString Path() {
        return QString::fromStdString(Kavrel::Core::Logger::Instance().CurrentPath().string());
    }
    static qint64 Size() { return QFileInfo(Path()).size(); }
    qint64 offset_;
};

// The stand-ins of tests/standins, copied into a folder every account may
// read and run, so that they also work through "sudo -u".
class StandIns {
public:
    bool Prepare() {
        if (!dir_.isValid())
            return false;
        QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                               QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther);
        const QDir source(QString::fromUtf8(TestSupport::Paths::kStandInsDir));
        for (const QString& name : source.entryList(QDir::Files)) {
            if (!QFile::copy(source.filePath(name), Path(name)))
                return false;
        }
        return true;
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    QString Folder() const { return dir_.path(); }
    // The lines a stand-in recorded in <file> beside itself.
    QStringList Record(const QString& file) const {
        QFile f(Path(file));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    void ClearRecord(const QString& file) const { QFile::remove(Path(file)); }

private:
    QTemporaryDir dir_;
};

// Runs a set-up command; returns its output, fails the test on a non-zero exit.
struct Command {
    bool ok = false;
    QByteArray output;
};
inline Command RunOnce(const QString& program, const QStringList& arguments,
                       const QString& workingDirectory, int msecs);

// dpkg and apt wait for another package manager's lock (up to a minute)
// rather than fail the test on a busy machine.
inline Command Run(const QString& program, const QStringList& arguments,
                   const QString& workingDirectory = QString(), int msecs = 300000) {
    const bool locks = program == "dpkg" || program == "apt" || program == "apt-get";
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        Command result = RunOnce(program, arguments, workingDirectory, msecs);
        if (result.ok || !locks || waited.elapsed() > 60000 ||
            !(result.output.contains("lock") || result.output.contains("Could not get lock")))
            return result;
        QThread::msleep(1000);
    }
}

inline Command RunOnce(const QString& program, const QStringList& arguments,
                       const QString& workingDirectory, int msecs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    Command result;
    if (!process.waitForStarted(30000)) {
        qWarning() << "could not start" << program;
        return result;
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(msecs)) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.output = process.readAll();
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!result.ok)
        qWarning().noquote() << program << arguments.join(' ') << "failed:\n"
                             << QString::fromLocal8Bit(result.output);
    return result;
}

// Whether a command succeeds; prints nothing.
inline bool Succeeds(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return false;
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline bool WriteFile(const QString& path, const QByteArray& content,
                      QFileDevice::Permissions permissions = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(content) == content.size();
    file.close();
    if (permissions)
        file.setPermissions(permissions);
    return written;
}

}  // namespace TestSupport
