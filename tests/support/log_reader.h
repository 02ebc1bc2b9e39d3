#pragma once

#include <filesystem>

#include <QString>
#include <QStringList>

class QTemporaryDir;

namespace TestSupport {

// Logging on, into a fresh log file under dataDir as the program's data
// directory; false when the folder or the file cannot be made.
bool StartLogging(const QTemporaryDir& dataDir);

// The log files as a test reads them: the whole text (empty when the file
// cannot be read), or its non-empty lines. Without a path: this process's
// current log file.
QString LogPath();
QString LogText();
QString LogText(const std::filesystem::path& path);
QStringList LogLines();
QStringList LogLines(const std::filesystem::path& path);
// The current log file's size, and its text from that byte on.
qint64 LogSize();
QString LogTextFrom(qint64 offset);

}  // namespace TestSupport
