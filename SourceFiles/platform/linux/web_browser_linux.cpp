/*
 * Finds the desktop user's browsers and their default through GIO, and maps desktop file ids to
 * the browser types the program knows. Listed() fetches the listing once and keeps it;
 * Installed(), Sandboxed() and Default() all work from that copy. When the starting user is
 * another account than this process runs as, ListAs() starts the program again as that user, and
 * the listing comes back as JSON on standard output, written by ToJson() and read by FromJson().
 * If that yields nothing, Listed() falls back to ListHere() in this process.
 */
#include "platform/linux/web_browser_linux.h"

#include <dlfcn.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/global_holder.h"
#include "core/logger.h"
#include "platform/linux/library_symbols.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"
#include "platform/linux/user_linux.h"
#include "privilege/environment.h"
#include "privilege/session.h"

namespace Kavrel::Core {

std::unique_ptr<WebBrowser> WebBrowser::Create() {
    return std::make_unique<Platform::WebBrowser>();
}

}  // namespace Kavrel::Core

namespace Kavrel::Platform {
namespace {

constexpr const char* kHttpsHandler = "x-scheme-handler/https";
constexpr const char* kPrefix = "SearchForBrowsers: ";

// One browser type and the desktop file ids it can be installed under. The order of kKnown is also
// the order in which TypesFromIds returns types.
struct KnownIds {
    Core::WebBrowser::Type type;
    std::array<const char*, 4> ids;  // unused places are null
};

// A constant: no destructor for a discovery thread still reading it at exit
// to race with.
constexpr std::array<KnownIds, 6> kKnown = {{
    // Distribution packages, snaps, then Flatpak applications.
    {Core::WebBrowser::Type::Yandex, {"yandex-browser.desktop", "ru.yandex.Browser.desktop"}},
    {Core::WebBrowser::Type::GoogleChrome, {"google-chrome.desktop", "com.google.Chrome.desktop"}},
    // firefox-esr: Debian's own Firefox.
    {Core::WebBrowser::Type::MozillaFirefox,
     {"firefox.desktop", "firefox-esr.desktop", "org.mozilla.firefox.desktop",
      "firefox_firefox.desktop"}},
    {Core::WebBrowser::Type::Opera,
     {"opera.desktop", "opera_opera.desktop", "com.opera.Opera.desktop"}},
    {Core::WebBrowser::Type::Chromium,
     {"chromium.desktop", "chromium-browser.desktop", "chromium_chromium.desktop",
      "org.chromium.Chromium.desktop"}},
    {Core::WebBrowser::Type::Vivaldi,
     {"vivaldi-stable.desktop", "vivaldi_vivaldi.desktop", "com.vivaldi.Vivaldi.desktop"}},
}};

}  // namespace

std::vector<WebBrowser::Type> WebBrowser::TypesFromIds(const QStringList& ids) {
    std::vector<Type> types;
    for (const KnownIds& entry : kKnown) {
        for (const char* id : entry.ids) {
            if (id && ids.contains(QString::fromUtf8(id), Qt::CaseSensitive)) {
                types.push_back(entry.type);
                // One match is enough, so a type appears once however many of its ids are present:
                // "opera.desktop", "firefox.desktop" and "firefox-esr.desktop" give Firefox, then
                // Opera.
                break;
            }
        }
    }
    return types;
}

WebBrowser::Type WebBrowser::DefaultTypeFromId(const QString& id) {
    // Any browser the program knows is pre-selected when it is the default;
    // one it does not know leaves Firefox, the usual one, chosen.
    const std::vector<Type> known = TypesFromIds({id});
    return known.empty() ? Type::MozillaFirefox : known.front();
}

QStringList WebBrowser::SnapIdsFromList(const QByteArray& snapListOutput) {
    static const std::array<const char*, 6> kSnaps = {"yandex", "chrome", "firefox",
                                                      "opera", "chromium", "vivaldi"};
    static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
    QStringList ids;
    QStringList lines = QString::fromUtf8(snapListOutput).split('\n', Qt::SkipEmptyParts);
    // Starts at 1 because the first line of the listing holds the column headings.
    for (int i = 1; i < lines.size(); ++i) {
        // Columns are padded with runs of spaces; squeezing them leaves the snap's name as the
        // first word. A line starting with "firefox" then yields "firefox_firefox.desktop", the
        // snap form that kKnown lists.
        const QString line = lines[i].replace(kSpaces, QStringLiteral(" ")).trimmed();
        const QString name = line.section(' ', 0, 0);
        for (const char* snap : kSnaps)
            if (name == QLatin1String(snap))
                ids << name + "_" + name + ".desktop";
    }
    return ids;
}

namespace {

// GIO is loaded when browsers are first listed rather than with the
// program: its libraries would cost every start, the window's first.
struct Gio {
    // decltype takes each signature from GIO's own header without using the function, so the
    // program does not link against the library.
    decltype(&g_app_info_get_all_for_type) allForType = nullptr;
    decltype(&g_app_info_get_default_for_type) defaultForType = nullptr;
    decltype(&g_app_info_get_id) id = nullptr;
    decltype(&g_app_info_get_name) name = nullptr;
    decltype(&g_desktop_app_info_get_type) desktopType = nullptr;
    decltype(&g_desktop_app_info_get_string) desktopString = nullptr;
    // Stands in for the GLib type-check macros, which would call this function directly and so
    // need it at link time.
    decltype(&g_type_check_instance_is_a) isA = nullptr;
    decltype(&g_object_unref) unref = nullptr;
    decltype(&g_list_free_full) listFree = nullptr;
    decltype(&g_free) free = nullptr;
};

const Gio* LoadGio() {
    // A static initialiser runs once, even with several threads calling. A failure is kept as
    // well, so the library is not tried again and the error is logged once.
    static const std::optional<Gio> loaded = []() -> std::optional<Gio> {
        // The handle is never closed, because the pointers kept in Gio are valid only while the
        // library stays loaded.
        void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            Core::Logger::Log(std::string("Browsers: GIO not loaded: ") + ::dlerror(),
                              Core::Logger::ErrorLevel, true);
            return std::nullopt;
        }
        Gio gio;
        const bool all = Resolve(library, "g_app_info_get_all_for_type", gio.allForType) &&
                         Resolve(library, "g_app_info_get_default_for_type", gio.defaultForType) &&
                         Resolve(library, "g_app_info_get_id", gio.id) &&
                         Resolve(library, "g_app_info_get_name", gio.name) &&
                         Resolve(library, "g_desktop_app_info_get_type", gio.desktopType) &&
                         Resolve(library, "g_desktop_app_info_get_string", gio.desktopString) &&
                         Resolve(library, "g_type_check_instance_is_a", gio.isA) &&
                         Resolve(library, "g_object_unref", gio.unref) &&
                         Resolve(library, "g_list_free_full", gio.listFree) &&
                         Resolve(library, "g_free", gio.free);
        if (!all) {
            Core::Logger::Log("Browsers: GIO lacks a function the listing uses",
                              Core::Logger::ErrorLevel, true);
            return std::nullopt;
        }
        return gio;
    }();
    return loaded ? &*loaded : nullptr;
}

}  // namespace

// Lists what the calling process sees, so the result depends on its account and XDG variables.
// Without GIO the listing is empty, not an error.
WebBrowser::Listing WebBrowser::ListHere() {
    Listing listing;
    const Gio* gio = LoadGio();
    if (!gio)
        return listing;
    // The caller owns both the list and a reference to each entry; listFree below releases them
    // together.
    GList* all = gio->allForType(kHttpsHandler);
    for (GList* it = all; it; it = it->next) {
        auto* info = static_cast<GAppInfo*>(it->data);
        // These strings belong to info, so they are copied into QStrings before the entry is
        // released.
        const char* id = gio->id(info);
        const char* name = gio->name(info);
        // A missing id or name is stored as an empty string, not skipped, so that ids and names
        // keep matching by index.
        listing.ids << QString::fromUtf8(id ? id : "");
        listing.names << QString::fromUtf8(name ? name : "");
        // GAppInfo is an interface, and desktopString may be called only on an object that really
        // is a GDesktopAppInfo.
        if (gio->isA(reinterpret_cast<GTypeInstance*>(info), gio->desktopType())) {
            gchar* flatpak =
                gio->desktopString(reinterpret_cast<GDesktopAppInfo*>(info), "X-Flatpak");
            if (flatpak)
                listing.flatpakIds << listing.ids.last();
            // desktopString returns a new string, or null when the key is absent; g_free accepts
            // null.
            gio->free(flatpak);
        }
    }
    gio->listFree(all, gio->unref);
    // TRUE asks for a handler that accepts URIs, not just local files. With none set, defaultId
    // stays empty, which Default() takes as no default.
    if (GAppInfo* info = gio->defaultForType(kHttpsHandler, TRUE)) {
        const char* id = gio->id(info);
        const char* name = gio->name(info);
        listing.defaultId = QString::fromUtf8(id ? id : "");
        listing.defaultName = QString::fromUtf8(name ? name : "");
        gio->unref(info);
    }
    return listing;
}

// The format FromJson reads: an array "browsers" of objects with id, name and flatpak, and an
// object "default" that is left out when there is no default id.
QByteArray WebBrowser::ToJson(const Listing& listing) {
    QJsonArray browsers;
    for (int i = 0; i < listing.ids.size(); ++i)
        browsers.append(QJsonObject{{"id", listing.ids[i]},
                                    {"name", listing.names.value(i)},
                                    {"flatpak", listing.flatpakIds.contains(listing.ids[i])}});
    QJsonObject top{{"browsers", browsers}};
    if (!listing.defaultId.isEmpty())
        top.insert("default", QJsonObject{{"id", listing.defaultId}, {"name", listing.defaultName}});
    return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

std::optional<WebBrowser::Listing> WebBrowser::FromJson(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Nothing is returned only for output that is not a listing at all. An empty "browsers" array
    // is a valid answer and gives an empty listing, so Listed() does not fall back on it.
    if (!document.isObject() || !document.object().value("browsers").isArray())
        return std::nullopt;
    Listing listing;
    for (const QJsonValue& value : document.object().value("browsers").toArray()) {
        const QJsonObject browser = value.toObject();
        const QString id = browser.value("id").toString();
        // Also drops array elements that are not objects, since those read as an empty object.
        // Skipping happens before either list grows, so ids and names stay aligned.
        if (id.isEmpty())
            continue;
        listing.ids << id;
        listing.names << browser.value("name").toString();
        if (browser.value("flatpak").toBool())
            listing.flatpakIds << id;
    }
    // A missing "default" reads as an empty object and leaves both strings empty.
    const QJsonObject fallback = document.object().value("default").toObject();
    listing.defaultId = fallback.value("id").toString();
    listing.defaultName = fallback.value("name").toString();
    return listing;
}

std::optional<WebBrowser::Listing> WebBrowser::ListAs(const std::string& user) {
    const std::optional<Privilege::Account> account = Privilege::AccountByName(user);
    if (!account || account->home.empty())
        return std::nullopt;
    // The user's desktop as a login would set it up: their home and the
    // standard data directories, Flatpak's and snap's exports included.
    const QString home = QString::fromStdString(account->home);
    // With options.user set, this is the child's whole environment, so whatever GIO needs to find
    // the user's applications has to be inserted here.
    QProcessEnvironment environment = AccountEnvironment(account->name, account->home);
    environment.insert("XDG_DATA_HOME", home + "/.local/share");
    environment.insert("XDG_CONFIG_HOME", home + "/.config");
    environment.insert("XDG_DATA_DIRS", home +
                                            "/.local/share/flatpak/exports/share:"
                                            "/var/lib/flatpak/exports/share:/usr/local/share:"
                                            "/usr/share:/var/lib/snapd/desktop");
    environment.insert("XDG_CONFIG_DIRS", "/etc/xdg");
    // Their own display and session bus, which the window was handed; root's
    // children never get them.
    if (const std::optional<Privilege::UserDesktop> desktop =
            Privilege::UserDesktopOf(account->uid)) {
        // The pairs refer to the strings inside desktop, which lives until the end of this block.
        // An empty value is left out, so the child sees the variable as unset rather than blank.
        const std::pair<const char*, const std::string&> session[] = {
            {"DISPLAY", desktop->display},
            {"XAUTHORITY", desktop->xauthority},
            {"DBUS_SESSION_BUS_ADDRESS", desktop->sessionBus}};
        for (const auto& [name, value] : session)
            if (!value.empty())
                environment.insert(name, QString::fromStdString(value));
    }
    ProcessOptions options;
    options.program = Tools::Program(Tools::kSelf_);
    options.arguments = QStringList{"list-browsers"};
    options.environment = environment;
    options.user = QString::fromStdString(account->name);
    const ProcessResult run = RunProcess(options);
    // A run that succeeds but prints something other than a listing counts as a failure too.
    std::optional<Listing> listing = run.Ok() ? FromJson(run.output) : std::nullopt;
    if (!listing)
        Core::Logger::Log(
            std::string(kPrefix) + run.Explain("listing the browsers of \"" + user + "\""),
            Core::Logger::WarnLevel, true);
    return listing;
}

const WebBrowser::Listing& WebBrowser::Listed() const {
    if (listing_)
        return *listing_;
    // Root's own desktop database is not the user's: ask in their context.
    const std::string& user = Core::GlobalHolder::StartedUser();
    // An unknown account, or one this process already runs as, needs no child and goes straight to
    // ListHere().
    const std::optional<Privilege::Account> account = Privilege::AccountByName(user);
    if (account && account->uid != ::geteuid())
        listing_ = ListAs(user);
    // ListHere() always returns a listing, even if an empty one, so listing_ is set from here on
    // and later calls do no new search.
    if (!listing_)
        listing_ = ListHere();
    return *listing_;
}

QStringList WebBrowser::findInstalledBrowsers() const {
    const Listing& listing = Listed();
    // A copy, so that the snap ids added below stay out of the kept listing that Sandboxed() and
    // Default() read.
    QStringList result = listing.ids;
    for (int i = 0; i < listing.ids.size(); ++i)
        Core::Logger::Log(std::string(kPrefix) + "Found browser " + listing.ids[i].toStdString() +
                              " " + listing.names.value(i).toStdString(),
                          Core::Logger::InfoLevel, true);

    setUserName(Core::GlobalHolder::StartedUser());
    // The snap list is the desktop user's own; it is asked for only on behalf
    // of an account that exists. A missing or failing snap adds nothing.
    if (const std::optional<std::string> user = StartedUserAccount(kPrefix)) {
        // Waits at most the default query time-out. An id that GIO has already reported may be
        // added again; Installed() still returns its type once.
        const ProcessResult snap =
            RunProcess({Tools::Program(Tools::kSudo_),
                        {QStringLiteral("-u"), QString::fromStdString(*user),
                         Tools::Program(Tools::kSnap_), QStringLiteral("list")}});
        if (snap.Ok())
            result << SnapIdsFromList(snap.output);
    }

    if (result.isEmpty())
        Core::Logger::Log(std::string(kPrefix) + "SearchForBrowsers failed",
                          Core::Logger::ErrorLevel, true);
    return result;
}

std::vector<WebBrowser::Type> WebBrowser::Installed() const {
    return TypesFromIds(findInstalledBrowsers());
}

std::vector<WebBrowser::Type> WebBrowser::Sandboxed() const {
    const Listing& listing = Listed();
    QStringList native;
    for (const QString& id : listing.ids)
        if (!listing.flatpakIds.contains(id))
            native << id;
    // A browser installed both ways is reachable through its package.
    const std::vector<Type> reachable = TypesFromIds(native);
    std::vector<Type> sandboxed;
    for (Type flatpak : TypesFromIds(listing.flatpakIds)) {
        if (std::find(reachable.begin(), reachable.end(), flatpak) != reachable.end())
            continue;
        sandboxed.push_back(flatpak);
        Core::Logger::Log(std::string(kPrefix) + kNames_.at(flatpak) +
                              " is a Flatpak application: the plug-in cannot reach it",
                          Core::Logger::InfoLevel, true);
    }
    return sandboxed;
}

WebBrowser::Type WebBrowser::Default() const {
    const Listing& listing = Listed();
    if (listing.defaultId.isEmpty())
        return Type::MozillaFirefox;
    Core::Logger::Log(std::string("DefaultBrowser: ") + "Default browser is: " +
                          listing.defaultId.toStdString() + " " + listing.defaultName.toStdString(),
                      Core::Logger::InfoLevel, true);
    return DefaultTypeFromId(listing.defaultId);
}

bool WebBrowser::Init(Type requested) {
    // None means no choice was made, so the user's default browser is taken.
    if (requested == Type::None)
        requested = Default();
    // A type without an entry in kNames_ is refused, and the type set earlier stays as it was.
    if (kNames_.find(requested) == kNames_.end())
        return false;
    type = requested;
    return true;
}

int ListBrowsersCommand() {
    const QByteArray json = WebBrowser::ToJson(WebBrowser::ListHere());
    // Standard output must carry nothing but this JSON, because FromJson parses all of it and
    // extra text would make it reject the listing.
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fputc('\n', stdout);
    // Output is buffered, so a failed write may show only at the flush. Exit code 1 then tells the
    // parent not to use the listing.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace Kavrel::Platform
