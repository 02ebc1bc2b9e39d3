#include "platform/linux/process_runner.h"

namespace Kavrel::Platform {

std::string ProcessResult::FailureTail() const {
    return errorText.toStdString() + " exitCode: " + std::to_string(exitCode);
}

ProcessResult RunProcess(const QString& program, const QStringList& arguments, int finishMsecs,
                         const QString& workingDirectory, int startMsecs) {
    ProcessResult result;
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments, QIODevice::ReadWrite);
    result.started = process.waitForStarted(startMsecs);
    if (result.started) {
        process.closeWriteChannel();
        result.finished = process.waitForFinished(finishMsecs);
        if (!result.finished) {
            process.kill();
            process.waitForFinished(5000);
        } else if (process.exitStatus() != QProcess::NormalExit) {
            result.finished = true;
        }
        result.output = process.readAllStandardOutput();
        result.errors = process.readAllStandardError();
    }
    result.exitCode = process.exitCode();
    if (result.finished && process.exitStatus() != QProcess::NormalExit && result.exitCode == 0)
        result.exitCode = -1;  // a crash is never a success
    result.errorText = process.errorString();
    return result;
}

}  // namespace Kavrel::Platform
