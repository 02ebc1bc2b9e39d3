#include "platform/linux/process_runner.h"

#include <algorithm>
#include <atomic>

namespace Kavrel::Platform {
namespace {

std::atomic<int> timeoutCap{0};

int Capped(int msecs) {
    const int cap = timeoutCap.load();
    return cap > 0 ? std::min(msecs, cap) : msecs;
}

}  // namespace

void CapTimeoutsForTests(int msecs) {
    timeoutCap = msecs;
}

std::string ProcessResult::FailureTail() const {
    return errorText.toStdString() + " exitCode: " + std::to_string(exitCode);
}

ProcessResult RunProcess(const QString& program, const QStringList& arguments, int finishMsecs,
                         const QString& workingDirectory, int startMsecs,
                         const QProcessEnvironment& environment) {
    ProcessResult result;
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments, QIODevice::ReadWrite);
    result.started = process.waitForStarted(Capped(startMsecs));
    QString timedOutText;
    if (result.started) {
        process.closeWriteChannel();
        result.finished = process.waitForFinished(Capped(finishMsecs));
        if (!result.finished) {
            // Keep "timed out" rather than the "crashed" the kill leaves behind.
            timedOutText = process.errorString();
            // Ask first: sudo passes SIGTERM on to the command it runs, while
            // a SIGKILL would leave that command behind.
            process.terminate();
            if (!process.waitForFinished(2000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
        result.output = process.readAllStandardOutput();
        result.errors = process.readAllStandardError();
    }
    result.exitCode = process.exitCode();
    if (result.finished && process.exitStatus() != QProcess::NormalExit && result.exitCode == 0)
        result.exitCode = -1;  // a crash is never a success
    result.errorText = timedOutText.isEmpty() ? process.errorString() : timedOutText;
    return result;
}

}  // namespace Kavrel::Platform
