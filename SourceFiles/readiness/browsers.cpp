/*
 * Recognises browsers from their desktop entries and judges the native-messaging manifests that
 * connect a plug-in's host program to them. One fixed table drives the lookups: installed ids
 * select its rows, and the rows' directories show where manifests live for each family. Manifest
 * checks first map a path under the context's root, then parse the text, then test the program it
 * names on disk. Nothing here writes to disk; callers turn the returned states into results and
 * repairs.
 */
#include "core/json_values.h"
#include "readiness/browsers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>

namespace Kavrel::Readiness {
namespace {

constexpr const char* kChromeDir = "/etc/opt/chrome/native-messaging-hosts";
constexpr const char* kChromiumDir = "/etc/chromium/native-messaging-hosts";
constexpr const char* kYandexDir = "/etc/opt/yandex/browser/native-messaging-hosts";
constexpr const char* kMozillaDir = "/usr/lib/mozilla/native-messaging-hosts";
constexpr const char* kMozilla64Dir = "/usr/lib64/mozilla/native-messaging-hosts";

// Pairs what callers receive with the desktop ids that select it; the ids stay private to this
// table.
struct Known {
    BrowserKind kind;
    std::vector<const char*> ids;
};

// The desktop-entry ids are those browser discovery accepts; the name_name
// ids are snap packages. Opera reads Google Chrome's directory; Vivaldi's is
// not checked.
const std::vector<Known>& Table() {
    using F = BrowserFamily;
    // Row order matters twice: BrowsersFromIds reports browsers in it, and FamilyDirectories
    // collects directories in it, so it also decides which directory is tried first as a source
    // for copies. An empty directory list marks a browser whose manifests are not checked.
    static const std::vector<Known> table = {
        {{"yandex", "Яндекс Браузер", "Yandex Browser", F::Chromium, {kYandexDir}, ""},
         {"yandex-browser.desktop"}},
        {{"chrome", "Google Chrome", "Google Chrome", F::Chromium, {kChromeDir}, ""},
         {"google-chrome.desktop"}},
        {{"chromium", "Chromium", "Chromium", F::Chromium, {kChromiumDir}, ""},
         {"chromium.desktop", "chromium-browser.desktop"}},
        {{"chromium-snap", "Chromium (snap)", "Chromium (snap)", F::Chromium, {kChromiumDir},
          "chromium"},
         {"chromium_chromium.desktop"}},
        {{"firefox", "Mozilla Firefox", "Mozilla Firefox", F::Firefox, {kMozillaDir, kMozilla64Dir},
          ""},
         {"firefox.desktop", "firefox-esr.desktop", "org.mozilla.firefox.desktop"}},
        {{"firefox-snap", "Mozilla Firefox (snap)", "Mozilla Firefox (snap)", F::Firefox,
          {kMozillaDir, kMozilla64Dir}, "firefox"},
         {"firefox_firefox.desktop"}},
        {{"opera", "Opera", "Opera", F::Chromium, {kChromeDir}, ""}, {"opera.desktop"}},
        {{"opera-snap", "Opera (snap)", "Opera (snap)", F::Chromium, {kChromeDir}, "opera"},
         {"opera_opera.desktop"}},
        {{"vivaldi", "Vivaldi", "Vivaldi", F::Chromium, {}, ""}, {"vivaldi-stable.desktop"}},
        {{"vivaldi-snap", "Vivaldi (snap)", "Vivaldi (snap)", F::Chromium, {}, "vivaldi"},
         {"vivaldi_vivaldi.desktop"}},
    };
    return table;
}

// Manifests are looked up below the context's root, while messages keep the plain absolute path.
QString Under(const Context& context, const std::string& absolute) {
    return QString::fromStdString(context.Path(absolute).string());
}

// Starts from a fresh state, so hostProgram is empty in the result; a caller that already knows
// the program has to set it again.
ManifestState Invalid(std::string en, std::string ru) {
    ManifestState state;
    state.kind = ManifestState::Kind::Invalid;
    state.problemEn = std::move(en);
    state.problemRu = std::move(ru);
    return state;
}

}  // namespace

// Walks the table rather than the ids, so the result keeps table order and holds no repeats. For
// example, "firefox-esr.desktop" and "firefox.desktop" together give one "firefox" entry. Ids that
// match no row are ignored.
std::vector<BrowserKind> BrowsersFromIds(const QStringList& ids) {
    std::vector<BrowserKind> browsers;
    for (const Known& known : Table()) {
        for (const char* id : known.ids) {
            if (ids.contains(QString::fromLatin1(id))) {
                browsers.push_back(known.kind);
                // One matching id is enough; without this break a browser with two installed
                // entries would be listed twice.
                break;
            }
        }
    }
    return browsers;
}

std::optional<BrowserKind> BrowserByKey(const std::string& key) {
    for (const Known& known : Table())
        if (known.kind.key == key)
            return known.kind;
    return std::nullopt;
}

// Several browsers share a directory, so repeats are dropped while first-seen order is kept.
// Chromium gives the Yandex, Chrome and Chromium directories, in that order; Opera and the snap
// rows add nothing new.
std::vector<std::string> FamilyDirectories(BrowserFamily family) {
    std::vector<std::string> directories;
    for (const Known& known : Table()) {
        if (known.kind.family != family)
            continue;
        for (const std::string& directory : known.kind.directories)
            if (std::find(directories.begin(), directories.end(), directory) == directories.end())
                directories.push_back(directory);
    }
    return directories;
}

// Tests run from the syntax to the program on disk and stop at the first failure, so the state
// carries one problem, worded in both languages.
ManifestState InspectManifestText(const Context& context, const QByteArray& text,
                                  const std::string& host, BrowserFamily family) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        const std::string where = " at offset " + std::to_string(error.offset);
        return Invalid("not valid JSON: " + error.errorString().toStdString() + where,
                       "файл не является корректным JSON (" + error.errorString().toStdString() +
                           ", позиция " + std::to_string(error.offset) + ")");
    }
    if (!document.isObject())
        return Invalid("not a JSON object", "файл не содержит объекта JSON");
    const QJsonObject object = document.object();
    // A missing or non-string "name" becomes an empty string here and so fails the comparison with
    // the host.
    const QString name = object.value("name").toString();
    if (name != QString::fromStdString(host))
        return Invalid("its \"name\" is \"" + name.toStdString() + "\", not \"" + host + "\"",
                       "имя в файле не совпадает с именем программы плагина");
    if (object.value("type").toString() != QLatin1String("stdio"))
        return Invalid("its \"type\" is not \"stdio\"", "тип в файле не «stdio»");
    // The key depends on the family, so a manifest made for Firefox fails for Chromium even if the
    // rest is right. An empty list is refused like a missing one, as it would let no extension
    // call the host.
    const char* callers = family == BrowserFamily::Firefox ? "allowed_extensions" : "allowed_origins";
    if (!object.value(QLatin1String(callers)).isArray() ||
        object.value(QLatin1String(callers)).toArray().isEmpty())
        return Invalid(std::string("it has no \"") + callers + "\" list for this browser",
                       "в файле нет списка расширений для этого браузера");
    const std::string program = Core::JsonValues::GetString(object, "path");
    if (program.empty() || program[0] != '/')
        return Invalid("its \"path\" is not an absolute path", "путь к программе плагина не полный");
    // The kind is still Missing at this point; it becomes Valid only after both disk tests have
    // passed.
    ManifestState state;
    state.hostProgram = program;
    struct stat info {};
    // The disk is asked about the path under the context's root, but the messages name the path as
    // the manifest writes it. stat follows symbolic links, so a link to a regular file passes.
    const std::string onDisk = context.Path(program).string();
    if (::stat(onDisk.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        state = Invalid("the program it names, " + program + ", is missing",
                        "нет программы плагина " + program);
        // Invalid() returned a new state, so the program's path is put back for the caller.
        state.hostProgram = program;
        return state;
    }
    // access() tests the real user of this process, so the answer is about that account.
    if (::access(onDisk.c_str(), X_OK) != 0) {
        state = Invalid("the program it names, " + program + ", may not be run",
                        "программу плагина " + program + " нельзя запустить");
        state.hostProgram = program;
        return state;
    }
    state.kind = ManifestState::Kind::Valid;
    return state;
}

ManifestState InspectManifest(const Context& context, const std::string& directory,
                              const std::string& host, BrowserFamily family) {
    // A file that does not exist gives the default state, Missing, whereas one that exists but
    // cannot be opened is Invalid; callers treat the two differently.
    QFile file(Under(context, directory + "/" + host + ".json"));
    if (!file.exists())
        return ManifestState{};
    if (!file.open(QIODevice::ReadOnly))
        return Invalid("cannot be read: " + file.errorString().toStdString(),
                       "файл не читается");
    // A manifest is a few hundred bytes; anything far larger is not one.
    return InspectManifestText(context, file.read(1 << 20), host, family);
}

// An exact name is returned without looking at the disk, so the list is never empty in that case.
// A prefix is searched for in both families' directories and may find nothing.
std::vector<std::string> PluginHosts(const Context& context, const std::string& host,
                                     bool isPrefix) {
    if (!isPrefix)
        return {host};
    // The set merges a host registered in several directories into one entry and gives a sorted,
    // repeatable order.
    std::set<std::string> hosts;
    for (BrowserFamily family : {BrowserFamily::Chromium, BrowserFamily::Firefox}) {
        for (const std::string& directory : FamilyDirectories(family)) {
            const QDir dir(Under(context, directory));
            const QStringList names = dir.entryList(
                {QString::fromStdString(host) + "*.json"}, QDir::Files | QDir::NoDotAndDotDot);
            // Dropping five characters removes ".json": "abc.v2.json" becomes the host name
            // "abc.v2".
            for (const QString& name : names)
                hosts.insert(name.chopped(5).toStdString());
        }
    }
    return {hosts.begin(), hosts.end()};
}

std::optional<bool> PcscdPlugConnected(const QByteArray& connections, const std::string& snap) {
    static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
    const QString plug = QString::fromStdString(snap) + ":pcscd";
    const QStringList lines = QString::fromUtf8(connections).split('\n', Qt::SkipEmptyParts);
    // "Interface  Plug  Slot  Notes"; an unconnected plug has "-" as slot.
    for (int i = 1; i < lines.size(); ++i) {
        // Columns are padded with a varying number of spaces, so runs of whitespace separate them;
        // trimming first avoids an empty leading column. For the snap "opera", the row "pcscd
        // opera:pcscd :pcscd -" has the slot ":pcscd" and gives true; with "-" as the slot it
        // gives false.
        const QStringList columns = lines[i].trimmed().split(kSpaces);
        if (columns.size() >= 3 && columns[0] == QLatin1String("pcscd") && columns[1] == plug)
            return columns[2] != QLatin1String("-");
    }
    // No row for this plug differs from an unconnected one: the caller can offer to connect the
    // latter only.
    return std::nullopt;
}

}  // namespace Kavrel::Readiness
