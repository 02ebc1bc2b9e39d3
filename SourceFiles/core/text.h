#pragma once

// Small text helpers every layer shares: Qt's and the standard library's
// strings (UTF-8 both ways), joining and splitting, and the parts of a file
// name or address.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>

namespace Kavrel::Core {

QString ToQString(const std::string& text);
QString ToQString(const char* text);
QString ToQString(const std::filesystem::path& path);
std::string ToStdString(const QString& text);

// The items with the separator between each two.
std::string Joined(const std::vector<std::string>& items, const std::string& separator = " ");
std::string Joined(const QStringList& items, const std::string& separator = " ");
// The text without the blanks (spaces, tabs, carriage returns) around it.
std::string Trimmed(const std::string& text);
// The text cut at each separator, empty pieces dropped.
std::vector<std::string> Split(const std::string& text, char separator);

// The text with every character a terminal or viewer would act on written
// out, so that a value from outside can never start a line of its own in a
// log, nor reorder or hide what follows it: \n, \r, \t and \xNN for the
// ASCII controls, \u{XXXX} for the others (C1 controls, format characters
// such as U+202E, the line and paragraph separators U+2028 and U+2029),
// \xNN for each byte of no valid UTF-8 character. With maxBytes it stops once the output holds that many bytes,
// never within a character, and ends with "..." where text was left out.
std::string EscapeControl(std::string_view text,
                          std::size_t maxBytes = std::string_view::npos);

// The last count lines of a tool's output that hold anything, oldest first,
// as a person would have seen them on a terminal: colour sequences dropped,
// a line redrawn after a carriage return read as its last drawing, blanks
// around it trimmed, and what is left passed through EscapeControl with
// maxBytesEach.
std::vector<std::string> LastLines(std::string_view output, std::size_t count,
                                   std::size_t maxBytesEach = 200);

// The text after the last "/" of a path or address; the whole text when
// there is no "/" or nothing follows the last one.
std::string FileNameOf(const std::string& pathOrUrl);
// The file name's text from its last "." on, or nothing.
std::string LastExtension(const std::filesystem::path& path);
// The path with that text removed from its file name.
std::filesystem::path WithoutLastExtension(const std::filesystem::path& path);

}  // namespace Kavrel::Core
