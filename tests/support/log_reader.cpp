/*
 * Directs the logger into a test's folder and reads back what it wrote. The readers that take no
 * path ask the logger for its current file at each call.
 */
#include "support/log_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/global_holder.h"
#include "core/logger.h"

namespace TestSupport {

bool StartLogging(const QTemporaryDir& dataDir) {
    if (!dataDir.isValid())
        return false;
    // This must precede Enable, which makes the log file under this directory.
    Kavrel::Core::GlobalHolder::DataDir() = dataDir.path().toStdString();
    return Kavrel::Core::Logger::Enable(true);
}

QString LogPath() {
    return QString::fromStdString(Kavrel::Core::Logger::Instance().CurrentPath().string());
}

QString LogText() {
    return LogText(Kavrel::Core::Logger::Instance().CurrentPath());
}

QString LogText(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QStringList LogLines() {
    return LogLines(Kavrel::Core::Logger::Instance().CurrentPath());
}

QStringList LogLines(const std::filesystem::path& path) {
    return LogText(path).split('\n', Qt::SkipEmptyParts);
}

qint64 LogSize() {
    return QFileInfo(LogPath()).size();
}

// The offset counts bytes, not characters: a Cyrillic letter takes two in UTF-8. Take it from
// LogSize() before the step under test.
QString LogTextFrom(qint64 offset) {
    QFile file(LogPath());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace TestSupport
