#include "core/text.h"

#include <algorithm>
#include <cstdio>

#include <QChar>

namespace Kavrel::Core {

QString ToQString(const std::string& text) {
    return QString::fromStdString(text);
}

QString ToQString(const char* text) {
    return QString::fromUtf8(text);
}

QString ToQString(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

std::string ToStdString(const QString& text) {
    return text.toStdString();
}

std::string Joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i)
        joined += (i == 0 ? std::string() : separator) + items[i];
    return joined;
}

std::string Joined(const QStringList& items, const std::string& separator) {
    return items.join(ToQString(separator)).toStdString();
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string::size_type begin = 0;
    while (begin <= text.size()) {
        auto end = text.find(separator, begin);
        if (end == std::string::npos)
            end = text.size();
        if (end > begin)
            pieces.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return pieces;
}

std::string FileNameOf(const std::string& pathOrUrl) {
    const auto slash = pathOrUrl.rfind('/');
    if (slash == std::string::npos || slash + 1 == pathOrUrl.size())
        return pathOrUrl;
    return pathOrUrl.substr(slash + 1);
}

std::string LastExtension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::filesystem::path WithoutLastExtension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? path : path.parent_path() / name.substr(0, dot);
}

namespace {

// The length of the well-formed UTF-8 sequence at text[at] (Unicode's
// table 3-7: no overlong forms, no surrogates, nothing above U+10FFFF) and
// its code point; 0 when the byte there starts none.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t* point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (lead < 0x80) {
        *point = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (text.size() - at < length || byte(1) < low || byte(1) > high)
        return 0;
    char32_t value = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (byte(i) & 0x3f);
    }
    *point = value;
    return length;
}

// What a terminal, an editor or a log viewer acts on instead of showing:
// controls (C0, DEL, C1 with NEL), format characters (bidirectional
// overrides and isolates, zero-width characters and joiners, soft hyphen,
// byte order mark, interlinear annotation, tags) and the line and paragraph
// separators. Qt's table follows Unicode 13; the format characters assigned
// since (checked against Unicode 15) are listed here. Unassigned code points
// stay: to Qt they are also every emoji newer than its table.
bool ActedOn(char32_t point) {
    switch (QChar::category(static_cast<uint>(point))) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return (point >= 0x0890 && point <= 0x0891) || (point >= 0x13439 && point <= 0x1343f);
    }
}

}  // namespace

std::string EscapeControl(std::string_view text, std::size_t maxBytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::min(text.size(), maxBytes));
    for (std::size_t at = 0; at < text.size();) {
        if (out.size() >= maxBytes) {
            out += "...";
            break;
        }
        char32_t point = 0;
        const std::size_t length = DecodeUtf8(text, at, &point);
        if (length == 0) {
            // A byte of no character: shown, never passed on, so that it
            // cannot complete a sequence with what follows in the file.
            const auto byte = static_cast<unsigned char>(text[at]);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else if (point == '\n') {
            out += "\\n";
        } else if (point == '\r') {
            out += "\\r";
        } else if (point == '\t') {
            out += "\\t";
        } else if (point < 0x20 || point == 0x7f) {
            out += "\\x";
            out += kHex[point >> 4];
            out += kHex[point & 0xf];
        } else if (point >= 0x80 && ActedOn(point)) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", unsigned(point));
            out += escaped;
        } else {
            out.append(text.substr(at, length));
        }
        at += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace Kavrel::Core

namespace Kavrel::Core {

std::vector<std::string> LastLines(std::string_view output, std::size_t count,
                                   std::size_t maxBytesEach) {
    std::vector<std::string> lines;
    std::size_t end = output.size();
    while (lines.size() < count && end > 0) {
        const std::size_t newline = output.rfind('\n', end - 1);
        const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
        std::string_view line = output.substr(begin, end - begin);
        end = newline == std::string_view::npos ? 0 : newline;
        // A progress line redraws itself; only its last drawing was seen.
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (const std::size_t cr = line.rfind('\r'); cr != std::string_view::npos)
            line.remove_prefix(cr + 1);
        std::string plain;
        for (std::size_t at = 0; at < line.size(); ++at) {
            // ESC [ parameters final-letter: colours and cursor moves.
            if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
                std::size_t last = at + 2;
                while (last < line.size() && !(line[last] >= '@' && line[last] <= '~'))
                    ++last;
                at = last;
                continue;
            }
            plain += line[at];
        }
        plain = Trimmed(plain);
        if (!plain.empty())
            lines.insert(lines.begin(), EscapeControl(plain, maxBytesEach));
    }
    return lines;
}

}  // namespace Kavrel::Core
