/*
 * Finds, for one browser and one home directory, the profiles there and the state of one extension
 * in each, by reading the browser's own files. ReadProfiles picks the user-data directory from the
 * layout table and passes it to the Chromium or the Firefox reader, which fills the result. For
 * another account, ReadProfilesAs runs this program again as that user; the child's
 * ListProfilesCommand calls ReadProfiles and prints JSON, which the parent parses back. Trouble
 * with a single profile stays in that profile's state and reason, while trouble with the list of
 * profiles goes to the result's error.
 */
#include "readiness/browser_profiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "core/logger.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"
#include "privilege/held_file.h"
#include "privilege/session.h"

namespace Kavrel::Readiness {
namespace {

constexpr const char* kProfilesPrefix = "BrowserProfiles: ";

// A busy profile's Preferences or extensions.json is some hundred kilobytes
// to a few megabytes; 32 MiB leaves room for the largest while a runaway
// file (or a link to something endless) cannot make the child parse
// gigabytes. profiles.ini is a few lines.
constexpr std::size_t kJsonCap = 32u << 20;
// The shift count 20 makes the unit MiB; ReadBounded shifts back by 20 for its message, so a cap
// below 1 MiB would be shown as 0.
constexpr std::size_t kIniCap = 1u << 20;
// More profiles than anyone keeps; the answer stays bounded.
constexpr std::size_t kMaxProfiles = 100;
// Limit for the child that ReadProfilesAs starts: 15 seconds.
constexpr int kChildMsecs = 15000;

// Where a layout names several directories their order matters: ReadProfiles takes the first that
// exists, and names the first of all when none does.
const std::vector<ProfileLayout>& Layouts() {
    using F = BrowserFamily;
    // The user-data directories the browsers' Linux builds default to
    // (chrome://version shows "Profile Path"); a snap's home is
    // ~/snap/<name>/common for data kept across its revisions. Firefox keeps
    // ~/.mozilla/firefox where it exists; current releases (Debian's ESR
    // 153 seen here) start a fresh home in ~/.config/mozilla/firefox.
    static const std::vector<ProfileLayout> layouts = {
        {"chrome", F::Chromium, {".config/google-chrome"}},
        {"chromium", F::Chromium, {".config/chromium"}},
        {"chromium-snap", F::Chromium, {"snap/chromium/common/chromium"}},
        {"yandex", F::Chromium, {".config/yandex-browser"}},
        {"opera", F::Chromium, {".config/opera"}},
        {"vivaldi", F::Chromium, {".config/vivaldi"}},
        {"firefox", F::Firefox, {".mozilla/firefox", ".config/mozilla/firefox"}},
        {"firefox-snap", F::Firefox, {"snap/firefox/common/.mozilla/firefox"}},
    };
    return layouts;
}

struct FileRead {
    enum class Kind { Missing, Read, Failed };
    // Missing is the starting value, so ReadBounded can return an untouched result for a file that
    // is not there. Callers treat that as an ordinary case and Failed as trouble to report.
    Kind kind = Kind::Missing;
    QByteArray bytes;
    std::string why;  // Failed
    // Set once the open file has been examined, so it can be present even when kind is Failed; it
    // stays 0 when the open itself failed.
    std::int64_t modifiedMsecs = 0;
};

std::string Errno(int error) {
    return std::strerror(error);
}

// Without O_NONBLOCK a FIFO in a file's place would hold the open; what is
// not a regular file is refused before a byte is read.
FileRead ReadBounded(const std::string& path, std::size_t cap) {
    FileRead result;
    Privilege::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.Valid()) {
        // Kept at once, because building the message below may make calls that change errno.
        const int error = errno;
        // ENOTDIR means that a part of the path is not a directory, so the file cannot exist
        // either. Other errors, such as a refused permission, are reported as Failed and not
        // mistaken for an absent file.
        if (error == ENOENT || error == ENOTDIR)
            return result;
        result.kind = FileRead::Kind::Failed;
        result.why = "cannot be opened: " + Errno(error);
        return result;
    }
    struct stat info {};
    // Examines the open descriptor and not the path, so the type, size and time belong to the very
    // file that is read below, even if the browser replaces it in the meantime.
    if (::fstat(fd.Get(), &info) != 0) {
        result.kind = FileRead::Kind::Failed;
        result.why = "cannot be examined: " + Errno(errno);
        return result;
    }
    // Milliseconds since the epoch: 5 s and 250000000 ns give 5 * 1000 + 250 = 5250. The widening
    // comes before the multiplication so that the product is 64-bit.
    result.modifiedMsecs =
        std::int64_t(info.st_mtim.tv_sec) * 1000 + std::int64_t(info.st_mtim.tv_nsec / 1000000);
    if (!S_ISREG(info.st_mode)) {
        result.kind = FileRead::Kind::Failed;
        result.why = "not a regular file";
        return result;
    }
    // Refuses an oversized file before reading it. A size equal to the cap is still accepted.
    if (std::uint64_t(info.st_size) > cap) {
        result.kind = FileRead::Kind::Failed;
        result.why = "larger than " + std::to_string(cap >> 20) + " MiB";
        return result;
    }
    std::string why;
    // The cap is passed again because the file can grow between the size check and the read.
    const std::optional<std::string> content = Privilege::ReadAll(fd.Get(), cap, &why);
    if (!content) {
        result.kind = FileRead::Kind::Failed;
        result.why = "cannot be read: " + why;
        return result;
    }
    result.kind = FileRead::Kind::Read;
    result.bytes = QByteArray(content->data(), int(content->size()));
    return result;
}

// A file being written shows as JSON cut short: the browsers replace their
// files whole, but a copy, a full disk or a crash can leave one so.
std::optional<QJsonObject> ParseObject(const FileRead& file, const std::string& name,
                                       std::string* why) {
    // An empty file ends here too, as a parse error: it holds no JSON value. The why pointer is
    // written without a check on each failure, so callers must pass one.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        *why = name + ": not valid JSON (" + error.errorString().toStdString() + " at offset " +
               std::to_string(error.offset) + "); it may be being written";
        return std::nullopt;
    }
    // Valid JSON may still be an array at the top, which would have no keys to look up.
    if (!document.isObject()) {
        *why = name + ": not a JSON object";
        return std::nullopt;
    }
    return document.object();
}

// Gives 0 when the file cannot be examined, which loses against any real time when the caller
// takes the maximum.
std::int64_t ModifiedMsecs(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return std::int64_t(info.st_mtim.tv_sec) * 1000 + std::int64_t(info.st_mtim.tv_nsec / 1000000);
}

// stat follows symbolic links, so a linked directory counts as one; any failure reads as no.
bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A profile directory named by a file of the browser's: one name, never a
// path out of the user-data directory.
bool IsPlainName(const QString& name) {
    // The name is later appended to the user-data directory, so "Profile 1" passes while "..",
    // "a/b" and a name with a NUL character are dropped.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains(QChar(0));
}

// --- Chromium family ---

// What current Chromium writes (seen from Debian's chromium 156): the entry
// extensions.settings.<id> in the profile's Preferences (Secure
// Preferences holds only its MACs on Linux; builds that keep the extension
// settings there write the same entry), with "disable_reasons" a list of
// reason numbers, empty when enabled, and no "state". Older builds wrote
// "state" (1 enabled, 0 disabled, 2 removed by the user though external)
// and "disable_reasons" as a bit mask.
ProfileExtension ChromiumProfile(const std::string& directory, const std::string& name,
                                 const QString& id) {
    ProfileExtension profile;
    profile.name = name;
    profile.directory = directory;
    // Stays empty until one of the two files holds an object for the id; the first one found is
    // kept.
    std::optional<QJsonObject> entry;
    bool anyPreferences = false;
    // The protected store first: where a build keeps the settings there,
    // an entry left in Preferences is an old copy.
    for (const char* file : {"Secure Preferences", "Preferences"}) {
        // Both files are read even when the first already has the entry. The written time is thus
        // the newer of the two, and a broken Preferences makes the profile Unreadable whatever
        // Secure Preferences says.
        const FileRead read = ReadBounded(directory + "/" + file, kJsonCap);
        if (read.kind == FileRead::Kind::Missing)
            continue;
        if (read.kind == FileRead::Kind::Failed) {
            profile.state = ExtensionState::Unreadable;
            profile.reason = std::string(file) + ": " + read.why;
            return profile;
        }
        anyPreferences = true;
        profile.writtenMsecs = std::max(profile.writtenMsecs, read.modifiedMsecs);
        std::string why;
        const std::optional<QJsonObject> object = ParseObject(read, file, &why);
        if (!object) {
            profile.state = ExtensionState::Unreadable;
            profile.reason = why;
            return profile;
        }
        // A missing or mistyped level turns into an empty object, so the chain ends in an
        // undefined value, meaning no entry here, and needs no check at each step.
        const QJsonValue found =
            object->value("extensions").toObject().value("settings").toObject().value(id);
        if (!entry && found.isObject())
            entry = found.toObject();
    }
    // Neither file exists. This is told apart from a used profile without the extension, which
    // returns just below with no reason.
    if (!anyPreferences) {
        profile.reason = "no Preferences: the profile has not been used yet";
        return profile;
    }
    if (!entry)
        return profile;
    // Where the key is absent isDouble() is false, so neither the test for 2 nor the later one for
    // 0 applies and the disable reasons decide alone.
    const QJsonValue state = entry->value("state");
    if (state.isDouble() && state.toInt() == 2) {
        profile.reason = "removed by the user";
        return profile;
    }
    std::vector<int> reasons;
    // Both forms end up as one list of numbers. An absent or otherwise typed value leaves the list
    // empty, which counts as no reason.
    const QJsonValue disable = entry->value("disable_reasons");
    if (disable.isArray()) {
        for (const QJsonValue& reason : disable.toArray())
            reasons.push_back(reason.toInt());
    } else if (disable.isDouble()) {
        // Splits the mask into its set bits: 5 gives the reasons 1 and 4. Bit 31 is left out
        // because it is the sign bit of a 32-bit int.
        for (int bit = 0; bit < 31; ++bit)
            if (disable.toInt() & (1 << bit))
                reasons.push_back(1 << bit);
    }
    // Enabled needs both an empty list and a state that is not an explicit 0; an old entry with
    // state 0 and no reasons falls through and is reported as "turned off".
    if (reasons.empty() && !(state.isDouble() && state.toInt() == 0)) {
        profile.state = ExtensionState::Enabled;
        return profile;
    }
    profile.state = ExtensionState::Disabled;
    std::string text;
    for (int reason : reasons)
        text += (text.empty() ? "" : ", ") +
                (reason == 1 ? std::string("1 (by the user)") : std::to_string(reason));
    // The reasons 1 and 4 read "disable reasons 1 (by the user), 4".
    profile.reason = text.empty() ? "turned off" : "disable reasons " + text;
    return profile;
}

// Collects the profile names from Local State, falls back on what the directory itself shows, then
// reads each profile. An unreadable or malformed Local State ends in error with no profiles, since
// the list would be a guess; a missing one is no error.
void ReadChromium(BrowserProfiles& result, const QString& id) {
    std::vector<std::pair<std::string, std::string>> profiles;  // directory name, shown name
    const FileRead localState = ReadBounded(result.directory + "/Local State", kJsonCap);
    if (localState.kind == FileRead::Kind::Failed) {
        result.error = "Local State: " + localState.why;
        return;
    }
    if (localState.kind == FileRead::Kind::Read) {
        std::string why;
        const std::optional<QJsonObject> object = ParseObject(localState, "Local State", &why);
        if (!object) {
            result.error = why;
            return;
        }
        // The keys of info_cache are directory names inside the user-data directory; each value
        // carries the name shown to the user.
        const QJsonObject cache =
            object->value("profile").toObject().value("info_cache").toObject();
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (!IsPlainName(it.key()))
                continue;
            // An entry without a name is shown under its directory name.
            const QString shown = it.value().toObject().value("name").toString();
            profiles.emplace_back(it.key().toStdString(),
                                  (shown.isEmpty() ? it.key() : shown).toStdString());
        }
    }
    // Opera keeps its one profile in the user-data directory itself
    // (opera://about shows ~/.config/opera as the profile): Preferences
    // there and no Default folder, whatever Local State calls it.
    const bool defaultFolder = IsDirectory(result.directory + "/Default");
    // All three conditions are needed: a Default folder means the usual layout, and a list with
    // several profiles, or one under another name, is read from its own folders. If Local State
    // lists only "Default", shown as "Work", the single result has the user-data directory and the
    // name "Work".
    if (!defaultFolder && IsRegularFile(result.directory + "/Preferences") &&
        (profiles.empty() || (profiles.size() == 1 && profiles[0].first == "Default"))) {
        const std::string shown = profiles.empty() ? "Default" : profiles[0].second;
        result.note = "the profile is the user-data directory itself";
        result.profiles.push_back(ChromiumProfile(result.directory, shown, id));
        return;
    }
    if (profiles.empty()) {
        // Local State appears with the first run's end; a profile copied in
        // or a crashed first run has only the profile itself.
        if (defaultFolder) {
            profiles.emplace_back("Default", "Default");
            // Both ways of having no list lead to the same profile; the note records which one it
            // was, so that the result can be explained.
            result.note = localState.kind == FileRead::Kind::Missing
                              ? "no Local State: the Default profile is read"
                              : "Local State lists no profiles: the Default profile is read";
        } else {
            result.note = localState.kind == FileRead::Kind::Missing
                              ? "no Local State and no Default profile"
                              : "Local State lists no profiles";
        }
    }
    for (const auto& [directory, shown] : profiles) {
        // Checked before each read, so exactly 100 profiles bring no note and the 101st ends the
        // loop.
        if (result.profiles.size() >= kMaxProfiles) {
            result.note = "only the first " + std::to_string(kMaxProfiles) + " profiles are read";
            break;
        }
        result.profiles.push_back(ChromiumProfile(result.directory + "/" + directory, shown, id));
    }
}

// --- Firefox ---

struct IniSection {
    QString name;
    // Kept in file order with duplicates; Value() returns the first match, or a null string, which
    // callers test with isEmpty(), when the key is absent.
    std::vector<std::pair<QString, QString>> values;
    QString Value(const char* key) const {
        for (const auto& [k, v] : values)
            if (k == QLatin1String(key))
                return v;
        return QString();
    }
};

std::vector<IniSection> ParseIni(const QByteArray& bytes) {
    std::vector<IniSection> sections;
    for (const QByteArray& raw : bytes.split('\n')) {
        // Trimming also removes the carriage return of a file with CRLF line ends, which would
        // otherwise stay in every value and hide the closing bracket of a heading.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            // Each heading opens a new section, even if its name was seen before, so two sections
            // of one name are not merged.
            sections.push_back({line.mid(1, line.size() - 2).trimmed(), {}});
            continue;
        }
        const int equals = line.indexOf('=');
        // Skips lines with no key, as in "=x", and keys before the first heading, for which
        // sections.back() would have no element.
        if (equals <= 0 || sections.empty())
            continue;
        // Only the first equals sign splits the line, so "Path=a=b" gives the value "a=b".
        sections.back().values.emplace_back(line.left(equals).trimmed(),
                                            line.mid(equals + 1).trimmed());
    }
    return sections;
}

// extensions.json lists every add-on the profile has, "active" when it
// runs; "userDisabled" is the user's switch, "appDisabled" the browser's
// (incompatible, blocked or unsigned). An id may be listed once per
// install location: one active copy is enough.
ProfileExtension FirefoxProfile(const std::string& directory, const std::string& name,
                                const QString& id) {
    ProfileExtension profile;
    profile.name = name;
    profile.directory = directory;
    // Firefox rewrites sessionCheckpoints.json within seconds of every
    // start, prefs.js at exit, compatibility.ini when its version changes
    // and extensions.json when the add-ons do.
    for (const char* file : {"sessionCheckpoints.json", "prefs.js", "compatibility.ini"}) {
        // The newest of these files tells when the profile was last in use, even if its add-ons
        // have not changed for long; absent files count as 0.
        const std::int64_t written = ModifiedMsecs(directory + "/" + file);
        profile.writtenMsecs = std::max(profile.writtenMsecs, written);
    }
    const FileRead read = ReadBounded(directory + "/extensions.json", kJsonCap);
    if (read.kind == FileRead::Kind::Missing) {
        // With a written time the profile has been started, so the reason would be untrue and is
        // left empty.
        if (!profile.writtenMsecs)
            profile.reason = "no extensions.json: the profile has not been used yet";
        return profile;
    }
    // Taken before the check for failure, so a file that could be opened and examined but not read
    // still counts towards the written time.
    profile.writtenMsecs = std::max(profile.writtenMsecs, read.modifiedMsecs);
    if (read.kind == FileRead::Kind::Failed) {
        profile.state = ExtensionState::Unreadable;
        profile.reason = "extensions.json: " + read.why;
        return profile;
    }
    std::string why;
    const std::optional<QJsonObject> object = ParseObject(read, "extensions.json", &why);
    if (!object) {
        profile.state = ExtensionState::Unreadable;
        profile.reason = why;
        return profile;
    }
    bool listed = false;
    std::string reasons;
    for (const QJsonValue& value : object->value("addons").toArray()) {
        const QJsonObject addon = value.toObject();
        if (addon.value("id").toString() != id)
            continue;
        listed = true;
        // Ends the search at once, so reasons gathered from inactive copies earlier in the list do
        // not matter.
        if (addon.value("active").toBool()) {
            profile.state = ExtensionState::Enabled;
            profile.reason.clear();
            return profile;
        }
        // A flag set on several copies is named once: one copy with userDisabled and another with
        // userDisabled and appDisabled give "userDisabled, appDisabled".
        for (const char* flag : {"userDisabled", "appDisabled", "softDisabled", "embedderDisabled"})
            if (addon.value(flag).toBool() && reasons.find(flag) == std::string::npos)
                reasons += (reasons.empty() ? "" : ", ") + std::string(flag);
    }
    // An id that is not in the list leaves the state as it was initialised, without a reason.
    if (listed) {
        profile.state = ExtensionState::Disabled;
        profile.reason = reasons.empty() ? "not active" : reasons;
    }
    return profile;
}

void ReadFirefox(BrowserProfiles& result, const QString& id) {
    const FileRead ini = ReadBounded(result.directory + "/profiles.ini", kIniCap);
    // A directory without profiles.ini is a plain finding and gets a note; one whose profiles.ini
    // cannot be read gets an error, because profiles may exist unseen.
    if (ini.kind == FileRead::Kind::Missing) {
        result.note = "no profiles.ini";
        return;
    }
    if (ini.kind == FileRead::Kind::Failed) {
        result.error = "profiles.ini: " + ini.why;
        return;
    }
    // installs.ini and the [Install…] sections only say which of these
    // profiles each installation opens by default: every profile is a
    // [Profile<n>] section here.
    for (const IniSection& section : ParseIni(ini.bytes)) {
        if (!section.name.startsWith(QLatin1String("Profile")))
            continue;
        const QString path = section.Value("Path");
        if (path.isEmpty())
            continue;
        if (result.profiles.size() >= kMaxProfiles) {
            result.note = "only the first " + std::to_string(kMaxProfiles) + " profiles are read";
            break;
        }
        // With IsRelative=1, "Profiles/x" is taken below the user-data directory. Otherwise the
        // path must start with a slash; a section that fits neither is skipped, since the path
        // would depend on the current directory.
        const bool relative = section.Value("IsRelative") == QLatin1String("1");
        if (!relative && !path.startsWith('/'))
            continue;
        const std::string directory =
            relative ? result.directory + "/" + path.toStdString() : path.toStdString();
        const QString shown = section.Value("Name");
        result.profiles.push_back(
            FirefoxProfile(directory, (shown.isEmpty() ? path : shown).toStdString(), id));
    }
    // Sections skipped for their path also lead here, if no other profile was read.
    if (result.profiles.empty())
        result.note = "profiles.ini lists no profiles";
}

// Indexed by the numeric value of ExtensionState, so the order must match the enumerators.
// ProfilesFromJson turns the index back into the enum with a fixed bound of 4, which has to change
// along with this list.
const char* const kStateNames[] = {"enabled", "disabled", "absent", "unreadable"};

bool AcceptableId(const std::string& id) {
    if (id.empty() || id.size() > 256)
        return false;
    // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and fail the
    // first test, so UTF-8 ids would be refused. Spaces, control characters and DEL are what it
    // rejects.
    for (unsigned char c : id)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

}  // namespace

// Returns a copy, or nothing for a key that is not in the table; ListProfilesCommand also uses it
// to validate its first argument.
std::optional<ProfileLayout> ProfileLayoutOf(const std::string& browserKey) {
    for (const ProfileLayout& layout : Layouts())
        if (layout.key == browserKey)
            return layout;
    return std::nullopt;
}

// The state must be one of the enumerators, as the index is not checked.
const char* ExtensionStateName(ExtensionState state) {
    return kStateNames[int(state)];
}

// Three outcomes without profiles differ: an unknown browser sets error, an absent user-data
// directory leaves found false with no error, and an existing one gets whatever note or error its
// reader sets.
BrowserProfiles ReadProfiles(const std::string& browserKey, const std::string& home,
                             const std::string& extensionId) {
    BrowserProfiles result;
    result.browser = browserKey;
    const std::optional<ProfileLayout> layout = ProfileLayoutOf(browserKey);
    if (!layout) {
        result.error = "the profiles of this browser are not read";
        return result;
    }
    for (const std::string& directory : layout->directories) {
        result.directory = home + "/" + directory;
        result.found = IsDirectory(result.directory);
        if (result.found)
            break;
    }
    // Names the preferred place even though it is absent, so that the result says where the
    // browser was looked for and not the last candidate tried.
    if (!result.found)
        result.directory = home + "/" + layout->directories.front();
    if (!result.found)
        return result;
    const QString id = QString::fromStdString(extensionId);
    if (layout->family == BrowserFamily::Firefox)
        ReadFirefox(result, id);
    else
        ReadChromium(result, id);
    return result;
}

// True when at least one profile has a file time at or after the given moment, in milliseconds
// since the epoch. No profiles gives false.
bool StartedSince(const BrowserProfiles& profiles, std::int64_t sinceMsecs) {
    for (const ProfileExtension& profile : profiles.profiles)
        if (profile.writtenMsecs >= sinceMsecs)
            return true;
    return false;
}

// The child's half of the exchange with ProfilesFromJson; the keys must stay the same in both
// functions.
QByteArray ProfilesToJson(const BrowserProfiles& profiles) {
    QJsonArray list;
    for (const ProfileExtension& profile : profiles.profiles)
        list.append(QJsonObject{{"name", QString::fromStdString(profile.name)},
                                {"directory", QString::fromStdString(profile.directory)},
                                {"state", ExtensionStateName(profile.state)},
                                {"reason", QString::fromStdString(profile.reason)},
                                {"written_msecs", double(profile.writtenMsecs)}});
    const QJsonObject top{{"browser", QString::fromStdString(profiles.browser)},
                          {"directory", QString::fromStdString(profiles.directory)},
                          {"found", profiles.found},
                          {"note", QString::fromStdString(profiles.note)},
                          {"error", QString::fromStdString(profiles.error)},
                          {"profiles", list}};
    return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

std::optional<BrowserProfiles> ProfilesFromJson(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // These two keys show that the output is an answer at all. Other text fields may be missing
    // and then read as empty.
    if (!document.isObject() || !document.object().value("profiles").isArray() ||
        !document.object().value("found").isBool())
        return std::nullopt;
    const QJsonObject top = document.object();
    BrowserProfiles profiles;
    profiles.browser = top.value("browser").toString().toStdString();
    profiles.directory = top.value("directory").toString().toStdString();
    profiles.found = top.value("found").toBool();
    profiles.note = top.value("note").toString().toStdString();
    profiles.error = top.value("error").toString().toStdString();
    for (const QJsonValue& value : top.value("profiles").toArray()) {
        const QJsonObject object = value.toObject();
        ProfileExtension profile;
        const QString state = object.value("state").toString();
        bool known = false;
        for (int i = 0; i < 4; ++i) {
            if (state == QLatin1String(kStateNames[i])) {
                profile.state = ExtensionState(i);
                known = true;
            }
        }
        // One unknown state rejects the whole answer, so a caller never gets a list with a profile
        // silently misjudged or left out.
        if (!known)
            return std::nullopt;
        profile.name = object.value("name").toString().toStdString();
        profile.directory = object.value("directory").toString().toStdString();
        profile.reason = object.value("reason").toString().toStdString();
        profile.writtenMsecs = std::int64_t(object.value("written_msecs").toDouble());
        profiles.profiles.push_back(std::move(profile));
    }
    return profiles;
}

// Returns nothing when no answer could be had; troubles the reader met inside the browser's files
// still come back as a result with its error or states filled in.
std::optional<BrowserProfiles> ReadProfilesAs(const std::string& user,
                                              const std::string& browserKey,
                                              const std::string& extensionId) {
    const std::optional<Privilege::Account> account = Privilege::AccountByName(user);
    // The home must be absolute, which the child checks again on its argument.
    if (!account || account->home.empty() || account->home.front() != '/') {
        Core::Logger::Log(std::string(kProfilesPrefix) + "no account \"" + user + "\" with a home",
                          Core::Logger::WarnLevel, true);
        return std::nullopt;
    }
    // Already running as the account, so no child is needed and the files are read in this
    // process.
    if (account->uid == ::geteuid())
        return ReadProfiles(browserKey, account->home, extensionId);
    const QString home = QString::fromStdString(account->home);
    Platform::ProcessOptions options;
    options.program = Platform::Tools::Program(Platform::Tools::kSelf_);
    // The order must match what ListProfilesCommand expects: browser key, home, extension id.
    options.arguments = QStringList{QString::fromLatin1(kListProfilesCommand),
                                    QString::fromStdString(browserKey), home,
                                    QString::fromStdString(extensionId)};
    options.environment = Platform::AccountEnvironment(account->name, account->home);
    options.user = QString::fromStdString(account->name);
    options.finishMsecs = kChildMsecs;
    const Platform::ProcessResult run = Platform::RunProcess(options);
    // A failed run and output that does not parse both end as no value, and are logged below.
    std::optional<BrowserProfiles> profiles =
        run.Ok() ? ProfilesFromJson(run.output) : std::nullopt;
    if (!profiles)
        Core::Logger::Log(std::string(kProfilesPrefix) +
                              run.Explain("reading the " + browserKey + " profiles of \"" +
                                          user + "\""),
                          Core::Logger::WarnLevel, true);
    return profiles;
}

int ListProfilesCommand(const std::vector<std::string>& arguments) {
    // Checks everything before any file is touched: three arguments, a known browser, an absolute
    // home and an acceptable id. Bad usage exits with 2, apart from the 1 for output that could
    // not be written.
    if (arguments.size() != 3 || !ProfileLayoutOf(arguments[0]) || arguments[1].empty() ||
        arguments[1].front() != '/' || !AcceptableId(arguments[2])) {
        std::fprintf(stderr, "orvant-installer: %s takes BROWSER HOME EXTENSION-ID\n",
                     kListProfilesCommand);
        return 2;
    }
    // Reader troubles travel inside the JSON and the command still exits with 0, so the parent can
    // tell them from a failed run.
    const QByteArray json = ProfilesToJson(ReadProfiles(arguments[0], arguments[1], arguments[2]));
    std::fwrite(json.constData(), 1, std::size_t(json.size()), stdout);
    std::fputc('\n', stdout);
    // Standard output is buffered, so a write error may show only at the flush; its result decides
    // the exit code.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace Kavrel::Readiness
