/*
 * Finds the installed browsers and makes their managed policy force a given list of extensions.
 * Discovery yields targets whose policy file can be written and, apart from them, browsers the
 * administrator has to handle by hand. Writing a target opens its directory step by step, reads
 * the present file, computes the new content for its family and replaces the file only if
 * something changes. A dry run takes the same path and stops before the write, which is how the
 * check for a policy already in place works. Paths are kept absolute as the browser sees them and
 * are joined to a root directory only for file access.
 */
#include "platform/linux/browser_policy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "core/logger.h"
#include "privilege/command_line.h"
#include "privilege/held_file.h"

namespace Kavrel::Platform::BrowserPolicy {
namespace {

using Core::Logger;
namespace fs = std::filesystem;

// Policy files are small; anything larger is not one.
constexpr std::size_t kMaxPolicyBytes = 4 << 20;

// Chrome and Chromium read every file of <base>/managed/ (Chromium's
// docs/enterprise/policies.md: /etc/opt/chrome/policies for Google Chrome,
// /etc/chromium/policies for Chromium builds; Debian 12's chromium binary
// names /etc/chromium/policies, and its chrome://policy shows a file there
// as read, see test_browser_policy_system).
constexpr const char* kChromeManaged = "/etc/opt/chrome/policies/managed";
constexpr const char* kChromiumManaged = "/etc/chromium/policies/managed";
// Firefox on Linux reads /etc/firefox/policies/policies.json when it exists
// and its installation's distribution/policies.json otherwise, never both
// (EnterprisePoliciesParent.sys.mjs, _getLocalConfigurationFile; the snap
// reads the first through its system-files interface).
constexpr const char* kFirefoxSystem = "/etc/firefox/policies/policies.json";

// A Chromium-family browser to look for. key also selects its policy directory in Discover and is
// what TargetOf searches by.
struct Program {
    const char* key;
    const char* nameEn;
    const char* nameRu;
    std::vector<const char*> files;  // any of them present: installed
};

bool Exists(const fs::path& root, const std::string& absolute) {
    // lstat examines the entry itself, so a link counts as present even when its target does not
    // exist, as may happen with links seen from under another root.
    struct stat info {};
    // relative_path() drops the leading slash. Without that, joining an absolute path would
    // discard root: "/tmp/r" / "/opt/x" is "/opt/x", not "/tmp/r/opt/x".
    return ::lstat((root / fs::path(absolute).relative_path()).c_str(), &info) == 0;
}

bool AnyExists(const fs::path& root, const std::vector<const char*>& files) {
    return std::any_of(files.begin(), files.end(),
                       [&root](const char* file) { return Exists(root, file); });
}

std::string Errno(int error) {
    return std::strerror(error);
}

QByteArray Compact(const QJsonValue& value) {
    // A QJsonDocument holds only an array or an object, so a bare value is wrapped in an array and
    // the two brackets are cut off again: 5 becomes [5] and then 5.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// The Firefox installations' distribution directories: Debian's firefox-esr
// links its own to /usr/share/firefox-esr/distribution, which is where a
// policies.json of the organisation is then found.
std::optional<fs::path> DistributionPolicies(const fs::path& root) {
    // The firefox-esr directory is tried first, and the first one that holds a policies.json
    // decides.
    for (const char* dir : {"/usr/lib/firefox-esr/distribution", "/usr/lib/firefox/distribution"}) {
        std::error_code error;
        const fs::path under = root / fs::path(dir).relative_path();
        // canonical() resolves every link and fails when the directory does not exist, which skips
        // it. The resolved path matters later too: the dry run in Put opens directories without
        // following links.
        const fs::path real = fs::canonical(under, error);
        if (error)
            continue;
        // Outside root: not a place this run may write.
        const fs::path relative = real.lexically_relative(fs::canonical(root, error));
        // With root /tmp/r, a link that resolves to /usr/share/x gives ../../usr/share/x; the
        // leading ".." shows that it leaves root.
        if (error || relative.empty() || *relative.begin() == "..")
            continue;
        // The result is written as an absolute path below root, the same form as the fixed policy
        // paths, so that Put can treat both alike.
        if (Exists(root, "/" + (relative / "policies.json").string()))
            return "/" / relative / "policies.json";
    }
    return std::nullopt;
}

void Note(Outcome& outcome, const std::string& text) {
    Logger::Log("BrowserPolicy: " + text, Logger::WarnLevel, true);
    outcome.notes.push_back(text);
}

// Builds a fresh Outcome, so notes gathered before the failure are not in the result; they remain
// in the log only. The log gets the English text, which names the file, while the Russian one is
// the caller's alone.
Outcome Failed(const Target& target, const std::string& en, const std::string& ru) {
    Outcome outcome;
    outcome.action = Outcome::Action::Failed;
    outcome.en = target.file.string() + ": " + en;
    outcome.ru = ru;
    Logger::Log("BrowserPolicy: " + outcome.en, Logger::ErrorLevel, true);
    return outcome;
}

// The file in dir, read when it is there: nothing when missing; refused (with
// why) when a link, not a regular file, or unreadable.
struct Existing {
    // Tells a missing file from an empty one. For Firefox a missing file starts a new policy, but
    // an empty one is invalid JSON and stops the merge.
    bool present = false;
    std::string text;
};
std::optional<Existing> ReadExisting(int dir, const std::string& name, std::string* why) {
    struct stat info {};
    // The entry is examined without following links and before it is opened, so a link or a device
    // gets its own reason and is never read. Only ENOENT counts as missing; every other error is a
    // refusal.
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Existing{};
        *why = "cannot be examined: " + Errno(errno);
        return std::nullopt;
    }
    // Put looks for the word "link" in this reason to choose its Russian message, so the wording
    // has to keep it.
    if (S_ISLNK(info.st_mode)) {
        *why = "is a symbolic link";
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = "is not a regular file";
        return std::nullopt;
    }
    // The open goes through the same directory descriptor as the check above, not through a path
    // that would be resolved again from the top.
    std::optional<Privilege::HeldFile> held = Privilege::OpenBelow(dir, name, why);
    if (!held)
        return std::nullopt;
    std::optional<std::string> text = Privilege::ReadAll(held->fd.Get(), kMaxPolicyBytes, why);
    if (!text)
        return std::nullopt;
    return Existing{true, *text};
}

// The organisation's other files of a Chromium managed directory that set
// ExtensionInstallForcelist too: Chrome takes the list of the file last in
// name order whole, unless PolicyListMultipleSourceMergeList names it.
std::vector<std::string> OtherForcelists(int dir) {
    std::vector<std::string> others;
    // Opening "." gives the listing a descriptor of its own. fdopendir takes it over and closedir
    // closes it, while the caller goes on using dir; a dup would have shared the read position as
    // well.
    const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return others;
    DIR* listing = ::fdopendir(copy);
    // On failure fdopendir has not taken the descriptor, so it still has to be closed here.
    if (!listing) {
        ::close(copy);
        return others;
    }
    // readdir returns names in no particular order. The set puts them in byte order, and the
    // directory is closed before the files are read.
    std::set<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        // The program's own file is left out, and so are names starting with a dot.
        if (name != "." && name != ".." && name != kChromiumFileName && name[0] != '.')
            names.insert(name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        std::string why;
        const std::optional<Existing> file = ReadExisting(dir, name, &why);
        // A file that cannot be read is passed over silently: this search only feeds a warning and
        // must not stop the program's own policy from being written.
        if (!file || !file->present)
            continue;
        // Text that is not JSON gives a null document, for which isObject() is false, so such a
        // file is not listed.
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(file->text));
        if (document.isObject() && document.object().contains("ExtensionInstallForcelist"))
            others.push_back(name);
    }
    return others;
}

// The Chromium family's file: the program's own, holding
// {"ExtensionInstallForcelist": ["<id>;<update_url>", ...]}. Entries of
// extensions the document no longer names stay; an id's address is the
// document's.
std::optional<QByteArray> ChromiumContent(const Existing& existing,
                                          const std::vector<Core::BrowserExtension>& extensions,
                                          std::string* problem) {
    QJsonObject object;
    if (existing.present) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(existing.text), &error);
        // The program's own file: one nobody can read is written anew.
        if (document.isObject())
            object = document.object();
        else
            *problem = "was not valid JSON and is written anew";
    }
    // toArray() gives an empty array when the key is missing or holds another type. The next line
    // then marks a change, so a file without a proper list is written even if extensions added
    // nothing. The same holds after unreadable JSON, where object is still empty.
    QJsonArray list = object.value("ExtensionInstallForcelist").toArray();
    bool changed = !object.value("ExtensionInstallForcelist").isArray();
    for (const Core::BrowserExtension& extension : extensions) {
        const QString entry = QString::fromStdString(extension.id + ";" + extension.url);
        const QString prefix = QString::fromStdString(extension.id + ";");
        bool found = false;
        // Going backwards keeps the indexes still to be visited valid when removeAt shifts the
        // later entries down. Example: wanting "a;u2" in ["a;u1", "b;u", "a;u2"] keeps index 2,
        // passes index 1 and removes index 0, leaving ["b;u", "a;u2"].
        for (int i = list.size() - 1; i >= 0; --i) {
            const QString present = list.at(i).toString();
            // The first exact match met, which is the last in the list, stays where it is. If
            // nothing else needs removing, the list counts as unchanged and the file is not
            // rewritten.
            if (present == entry && !found) {
                found = true;
                continue;
            }
            // Further exact copies, the same id with another address, and a bare id without an
            // address all go, so each id ends up with one entry. The prefix includes the
            // semicolon, so "ab;" does not match an entry that begins with "abc;".
            if (present == entry || present.startsWith(prefix) ||
                present == QString::fromStdString(extension.id)) {
                list.removeAt(i);
                changed = true;
            }
        }
        if (!found) {
            list.append(entry);
            changed = true;
        }
    }
    if (!changed)
        return std::nullopt;
    // The list goes back into the object read from the file, so other policies in it are kept.
    object.insert("ExtensionInstallForcelist", list);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Firefox's policies.json, shared with the organisation: ExtensionSettings
// gets {"<id>": {"installation_mode": "force_installed", "install_url": ...}}
// merged in, everything else kept. Nothing when nothing changes; failed
// (with why) when the file cannot be merged into.
struct Merge {
    bool failed = false;
    std::string en;
    std::string ru;
    std::optional<QByteArray> content;
};
Merge FirefoxContent(const Existing& existing,
                     const std::vector<Core::BrowserExtension>& extensions) {
    Merge merge;
    QJsonObject top;
    if (existing.present) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(existing.text), &error);
        // This file is shared, so text that cannot be parsed ends the merge instead of being
        // replaced as in the Chromium case: rewriting it would lose the organisation's policies.
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            merge.failed = true;
            merge.en = "not valid JSON (" +
                       (error.error != QJsonParseError::NoError
                            ? error.errorString().toStdString() + " at offset " +
                                  std::to_string(error.offset)
                            : std::string("not an object")) +
                       "); left untouched: mend or remove it";
            merge.ru = "файл политики Firefox — не JSON: исправьте или удалите";
            return merge;
        }
        top = document.object();
    }
    // An absent key is undefined and simply starts an empty object. An explicit null is not
    // undefined, so "policies": null is refused like any other wrong type.
    const QJsonValue policiesValue = top.value("policies");
    if (!policiesValue.isUndefined() && !policiesValue.isObject()) {
        merge.failed = true;
        merge.en = "\"policies\" is " + Compact(policiesValue).left(60).toStdString() +
                   ", not an object; left untouched";
        merge.ru = "файл политики Firefox испорчен: исправьте его";
        return merge;
    }
    QJsonObject policies = policiesValue.toObject();
    const QJsonValue settingsValue = policies.value("ExtensionSettings");
    // The same rule one level down: absent is fine, any type other than an object stops the merge
    // with nothing written.
    if (!settingsValue.isUndefined() && !settingsValue.isObject()) {
        merge.failed = true;
        merge.en = "\"ExtensionSettings\" is not an object; left untouched";
        merge.ru = "файл политики Firefox испорчен: исправьте его";
        return merge;
    }
    QJsonObject settings = settingsValue.toObject();
    bool changed = false;
    for (const Core::BrowserExtension& extension : extensions) {
        const QString id = QString::fromStdString(extension.id);
        // An existing entry is extended, so its other keys survive. An entry that is not an object
        // becomes an empty one here and is replaced.
        QJsonObject entry = settings.value(id).toObject();
        const QString url = QString::fromStdString(extension.url);
        // Both the mode and the address must match. The right address under another installation
        // mode is still updated.
        if (entry.value("installation_mode").toString() == "force_installed" &&
            entry.value("install_url").toString() == url)
            continue;
        entry.insert("installation_mode", "force_installed");
        entry.insert("install_url", url);
        settings.insert(id, entry);
        changed = true;
    }
    if (!changed)
        return merge;
    // Qt's JSON objects are values, so the edited copies must be put back from the inside out:
    // settings into policies, then policies into top. Leaving out either step would drop the
    // change.
    policies.insert("ExtensionSettings", settings);
    top.insert("policies", policies);
    merge.content = QJsonDocument(top).toJson(QJsonDocument::Indented);
    return merge;
}

std::string EntryWords(const std::vector<Core::BrowserExtension>& extensions) {
    // Joins the ids for messages, for example "id1, id2"; an empty list gives an empty string.
    std::string words;
    for (const Core::BrowserExtension& extension : extensions)
        words += (words.empty() ? "" : ", ") + extension.id;
    return words;
}

}  // namespace

// Looks at the file system anew on each call and keeps nothing but its constant tables. A browser
// is reported only when one of its known files exists below root.
Browsers Discover(const fs::path& root) {
    Browsers found;
    static const std::vector<Program> kChromium = {
        {"chrome", "Google Chrome", "Google Chrome", {"/opt/google/chrome/chrome"}},
        {"chromium", "Chromium", "Chromium", {"/usr/lib/chromium/chromium"}},
    };
    for (const Program& program : kChromium) {
        if (!AnyExists(root, program.files))
            continue;
        Target target;
        target.key = program.key;
        target.nameEn = program.nameEn;
        target.nameRu = program.nameRu;
        target.family = Family::Chromium;
        // Any key other than "chrome" gets the Chromium directory, so a further entry in the table
        // above needs its own case here.
        target.file = fs::path(std::string(program.key) == "chrome" ? kChromeManaged
                                                                      : kChromiumManaged) /
                      kChromiumFileName;
        found.targets.push_back(target);
    }

    const bool firefox =
        AnyExists(root, {"/usr/lib/firefox-esr/firefox-esr", "/usr/lib/firefox/firefox"});
    const bool firefoxSnap = Exists(root, "/snap/bin/firefox");
    const bool systemFile = Exists(root, kFirefoxSystem);
    // The distribution file is looked for only when a packaged Firefox is installed and the system
    // file is absent. Once the system file exists, Firefox ignores the distribution one, so the
    // extension has to go into the system file.
    const std::optional<fs::path> distribution =
        systemFile || !firefox ? std::nullopt : DistributionPolicies(root);
    // The packaged Firefox and the snap share one target where possible. With both installed and
    // no distribution file, the system file serves them together. With a distribution file, that
    // one is the target and the snap is listed as unreached. With only the snap, the system file
    // is used.
    if (firefox || firefoxSnap) {
        Target target;
        target.key = "firefox";
        target.family = Family::Firefox;
        target.file = distribution ? *distribution : fs::path(kFirefoxSystem);
        if (firefox) {
            target.nameEn = "Mozilla Firefox";
            target.nameRu = "Mozilla Firefox";
        }
        // The snap reads only the system file: writing it would hide the
        // organisation's distribution file from the packaged Firefox.
        if (firefoxSnap && !distribution) {
            // Both installed gives "Mozilla Firefox, Mozilla Firefox (snap)". TargetOf searches
            // the name for "(snap)" to learn that this target covers the snap too, so the text is
            // more than a label.
            target.nameEn += std::string(firefox ? ", " : "") + "Mozilla Firefox (snap)";
            target.nameRu += std::string(firefox ? ", " : "") + "Mozilla Firefox (snap)";
        } else if (firefoxSnap) {
            found.unreached.push_back(
                {"firefox-snap", "Mozilla Firefox (snap)", "Mozilla Firefox (snap)",
                 "reads only " + std::string(kFirefoxSystem) +
                     ", which would hide the organisation's " + distribution->string() +
                     " from the packaged Firefox: add the extension there by hand",
                 "читает только " + std::string(kFirefoxSystem) +
                     "; добавьте расширение туда вручную"});
        }
        if (!target.nameEn.empty())
            found.targets.push_back(target);
    }

    // Installed, but with no policy location the program may write: what the
    // administrator does instead.
    struct Away {
        const char* key;
        const char* nameEn;
        const char* nameRu;
        std::vector<const char*> files;
        const char* whatEn;
        const char* whatRu;
    };
    static const std::vector<Away> kAway = {
        // Ubuntu's chromium snap reads /etc/chromium-browser/policies through
        // its system-files interface (Launchpad bug 1714244; "auto-connecting
        // the system-files interface for the chromium snap" on
        // forum.snapcraft.io); not verified here, so only told.
        {"chromium-snap", "Chromium (snap)", "Chromium (snap)", {"/snap/bin/chromium"},
         "the snap reads /etc/chromium-browser/policies/managed/ through its system-files "
         "interface; put the ExtensionInstallForcelist entry in a file there",
         "snap-пакет читает /etc/chromium-browser/policies/managed/; добавьте туда файл с "
         "ExtensionInstallForcelist"},
        // No public documentation of these browsers' Linux policy
        // directories was found: nothing is written where a browser may not read.
        {"yandex", "Yandex Browser", "Яндекс Браузер", {"/opt/yandex/browser/yandex_browser"},
         "its Linux policy directory is not publicly documented; install the extension through "
         "the browser's own management",
         "каталог политик для Linux не описан; установите расширение средствами управления "
         "браузером"},
        {"opera", "Opera", "Opera",
         {"/usr/lib/x86_64-linux-gnu/opera/opera", "/usr/lib/opera/opera"},
         "its Linux policy directory is not publicly documented; install the extension by hand",
         "каталог политик для Linux не описан; установите расширение вручную"},
        {"vivaldi", "Vivaldi", "Vivaldi", {"/opt/vivaldi/vivaldi"},
         "its Linux policy directory is not publicly documented; install the extension by hand",
         "каталог политик для Linux не описан; установите расширение вручную"},
        {"chromium-flatpak", "Chromium (Flatpak)", "Chromium (Flatpak)",
         {"/var/lib/flatpak/app/org.chromium.Chromium"},
         "a Flatpak browser reads policy only from inside its sandbox; install the extension by "
         "hand",
         "браузер Flatpak читает политики только внутри своей песочницы; установите расширение "
         "вручную"},
        {"chrome-flatpak", "Google Chrome (Flatpak)", "Google Chrome (Flatpak)",
         {"/var/lib/flatpak/app/com.google.Chrome"},
         "a Flatpak browser reads policy only from inside its sandbox; install the extension by "
         "hand",
         "браузер Flatpak читает политики только внутри своей песочницы; установите расширение "
         "вручную"},
        {"firefox-flatpak", "Mozilla Firefox (Flatpak)", "Mozilla Firefox (Flatpak)",
         {"/var/lib/flatpak/app/org.mozilla.firefox"},
         "a Flatpak browser reads policy only from inside its sandbox; install the extension by "
         "hand",
         "браузер Flatpak читает политики только внутри своей песочницы; установите расширение "
         "вручную"},
    };
    // These are reported in addition to the targets: a machine with both the packaged Chromium and
    // its snap gets one entry in each list.
    for (const Away& away : kAway)
        if (AnyExists(root, away.files))
            found.unreached.push_back(
                {away.key, away.nameEn, away.nameRu, away.whatEn, away.whatRu});
    return found;
}

std::optional<Target> TargetOf(const std::string& key, const fs::path& root) {
    const Browsers found = Discover(root);
    for (const Target& target : found.targets) {
        // The snap has no target of its own. Its key finds the Firefox target when that one covers
        // the snap, and finds nothing when Discover listed the snap as unreached.
        const bool snapShares = key == "firefox-snap" && target.family == Family::Firefox &&
                                target.nameEn.find("(snap)") != std::string::npos;
        if (target.key == key || snapShares)
            return target;
    }
    return std::nullopt;
}

// Dry run and write share every check and the computing of content, so a dry run fails for the
// same kinds of reason. It differs in making no directories and in stopping before the file is
// replaced.
Outcome Put(const fs::path& root, const Target& target,
            const std::vector<Core::BrowserExtension>& extensions, bool write) {
    Outcome outcome;
    if (extensions.empty())
        return outcome;
    const fs::path under = root / target.file.relative_path();
    const std::string name = target.file.filename().string();
    const fs::path relativeDir = target.file.parent_path().relative_path();

    std::string why;
    // Root and the directories above it are judged first, because everything below is opened
    // relative to this descriptor. A fault found there ends the call before any policy file is
    // read.
    std::optional<Privilege::Anchor> anchor = Privilege::OpenAnchor(fs::absolute(root), &why);
    if (!anchor)
        return Failed(target, why, "каталог политики " + target.nameRu + " недоступен");
    if (!anchor->chainFault.empty())
        return Failed(target, "refused: " + anchor->chainFault,
                      "каталог политики " + target.nameRu + " может менять не только root");
    // Reading needs no directory made; writing makes what is missing.
    std::optional<Privilege::Fd> dir;
    if (write) {
        // Mode 0755 lets browsers running as ordinary users enter the directories made here.
        dir = Privilege::OpenOrMakeBelow(anchor->fd.Get(), relativeDir, 0755, &why);
    } else {
        // The walk works on a duplicate, since current is replaced at each level while the anchor
        // keeps its own descriptor.
        Privilege::Fd current(::dup(anchor->fd.Get()));
        std::string fault;
        for (const auto& part : relativeDir) {
            // Opened one component at a time because O_NOFOLLOW guards only the last component of
            // a path. With the whole path in one call, a link in the middle would be followed.
            const int next = ::openat(current.Get(), part.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                // A missing directory is no error in a dry run: why stays empty and the policy is
                // treated as not yet there. Other errors are passed on through why.
                fault = errno == ENOENT ? "missing" : Errno(errno);
                break;
            }
            // The next level is opened through current before current gives up its old descriptor;
            // the reverse order would leave nothing to open from.
            current.Reset(next);
        }
        if (fault.empty())
            dir = std::move(current);
        else if (fault != "missing")
            why = target.file.parent_path().string() + ": " + fault;
    }
    // Both empty means a dry run met a missing directory, and the code goes on with
    // existing.present false.
    if (!dir && !why.empty())
        return Failed(target, why, "каталог политики " + target.nameRu + " недоступен");

    Existing existing;
    if (dir) {
        struct stat info {};
        if (::fstat(dir->Get(), &info) == 0) {
            // The policy directory itself is checked here, as the anchor's check covers only root
            // and what lies above it. Whoever can write in this directory could swap the policy
            // file whatever that file's own mode.
            const std::string fault =
                Privilege::WrittenByOthers(info, target.file.parent_path().string());
            if (!fault.empty())
                return Failed(target, "refused: " + fault,
                              "каталог политики " + target.nameRu + " может менять не только root");
        }
        const std::optional<Existing> read = ReadExisting(dir->Get(), name, &why);
        if (!read)
            return Failed(target, why + "; left alone",
                          why.find("link") != std::string::npos
                              ? "вместо файла политики " + target.nameRu + " — ссылка: не тронута"
                              : "файл политики " + target.nameRu + " не прочитан: не тронут");
        existing = *read;
    }

    std::optional<QByteArray> content;
    std::string rewritten;
    if (target.family == Family::Chromium) {
        content = ChromiumContent(existing, extensions, &rewritten);
        if (dir) {
            const std::vector<std::string> others = OtherForcelists(dir->Get());
            // Names are compared in byte order. A file sorted before the program's own does not
            // override it and gets no note. The check runs before the content is judged, so the
            // warning appears even when nothing needs writing, and in a dry run too.
            for (const std::string& other : others)
                if (other > kChromiumFileName)
                    Note(outcome, target.file.parent_path().string() + "/" + other +
                                      " also sets ExtensionInstallForcelist: " + target.nameEn +
                                      " uses that list instead of the program's unless "
                                      "PolicyListMultipleSourceMergeList names the policy");
        }
    } else {
        Merge merge = FirefoxContent(existing, extensions);
        if (merge.failed)
            return Failed(target, merge.en, merge.ru);
        content = merge.content;
    }
    // No content means that each requested extension is already forced with the right address. The
    // file is left untouched, and InPlace relies on this action value.
    if (!content) {
        outcome.action = Outcome::Action::None;
        outcome.en = target.file.string() + " already forces " + EntryWords(extensions);
        outcome.ru = "политика уже на месте";
        return outcome;
    }
    // Set before the dry run returns, so Add means that a change is needed, and only with write
    // also that it was made.
    outcome.action = Outcome::Action::Add;
    if (!write) {
        outcome.en = target.file.string() + " would force " + EntryWords(extensions);
        outcome.ru = "политика не записана";
        return outcome;
    }
    // ChromiumContent's remark says the file is written anew, so it is noted only when a write
    // really follows; a dry run drops it.
    if (!rewritten.empty())
        Note(outcome, target.file.string() + " " + rewritten);
    // dir is needed from here on, and a write run that could not open or make it has already
    // returned with the reason. Mode 0644 lets browsers of ordinary users read a file that only
    // its owner may change.
    if (!Privilege::ReplaceFile(dir->Get(), name, content->toStdString(), 0644, &why))
        return Failed(target, why, "не удалось записать политику " + target.nameRu);
    outcome.en = target.file.string() + " forces " + EntryWords(extensions);
    outcome.ru = "политика записана";
    Logger::Log("BrowserPolicy: " + outcome.en + " (" + Privilege::Printable(under.string()) + ")",
                Logger::InfoLevel, true);
    return outcome;
}

// True only when Put finds nothing to add. A failed check also gives false, so false does not
// prove that the policy is absent; the log holds the reason.
bool InPlace(const fs::path& root, const Target& target,
             const std::vector<Core::BrowserExtension>& extensions) {
    return Put(root, target, extensions, false).action == Outcome::Action::None;
}

}  // namespace Kavrel::Platform::BrowserPolicy
