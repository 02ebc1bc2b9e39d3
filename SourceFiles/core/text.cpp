#include "core/text.h"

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

std::string EscapeControl(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace Kavrel::Core
