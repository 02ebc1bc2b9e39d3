#pragma once

#include <filesystem>

#include <QString>
#include <QStringList>

namespace TestSupport {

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
