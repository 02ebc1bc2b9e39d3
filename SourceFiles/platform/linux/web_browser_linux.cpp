#include "platform/linux/web_browser_linux.h"

#include <gio/gio.h>

#include <QRegularExpression>

#include <array>
#include <utility>

#include "core/global_holder.h"
#include "core/logger.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/user_linux.h"

namespace Kavrel::Core {

std::unique_ptr<WebBrowser> WebBrowser::Create() {
    return std::make_unique<Platform::WebBrowser>();
}

}  // namespace Kavrel::Core

namespace Kavrel::Platform {
namespace {

constexpr const char* kHttpsHandler = "x-scheme-handler/https";
constexpr const char* kPrefix = "SearchForBrowsers: ";

struct SnapCommand {
    QString program = QStringLiteral("snap");
    int finishMsecs = queryTimeoutMsecs;
};

SnapCommand& Snap() {
    static SnapCommand command;
    return command;
}

struct KnownIds {
    Core::WebBrowser::Type type;
    std::vector<const char*> ids;
};

const std::vector<KnownIds>& Known() {
    using T = Core::WebBrowser::Type;
    static const std::vector<KnownIds> known = {
        {T::Yandex, {"yandex-browser.desktop"}},
        {T::GoogleChrome, {"google-chrome.desktop"}},
        {T::MozillaFirefox,
         {"firefox.desktop", "org.mozilla.firefox.desktop", "firefox_firefox.desktop"}},
        {T::Opera, {"opera.desktop", "opera_opera.desktop"}},
        {T::Chromium,
         {"chromium.desktop", "chromium-browser.desktop", "chromium_chromium.desktop"}},
        {T::Vivaldi, {"vivaldi-stable.desktop", "vivaldi_vivaldi.desktop"}},
    };
    return known;
}

std::string AppInfoText(GAppInfo* info) {
    const char* id = g_app_info_get_id(info);
    const char* name = g_app_info_get_name(info);
    return std::string(id ? id : "") + " " + (name ? name : "");
}

}  // namespace

std::vector<WebBrowser::Type> WebBrowser::TypesFromIds(const QStringList& ids) {
    std::vector<Type> types;
    for (const KnownIds& entry : Known()) {
        for (const char* id : entry.ids) {
            if (ids.contains(QString::fromUtf8(id), Qt::CaseSensitive)) {
                types.push_back(entry.type);
                break;
            }
        }
    }
    return types;
}

WebBrowser::Type WebBrowser::DefaultTypeFromId(const QString& id) {
    if (id == QLatin1String("yandex-browser.desktop"))
        return Type::Yandex;
    if (id == QLatin1String("google-chrome.desktop"))
        return Type::GoogleChrome;
    return Type::MozillaFirefox;
}

QStringList WebBrowser::SnapIdsFromList(const QByteArray& snapListOutput) {
    static const std::array<const char*, 6> kSnaps = {"yandex", "chrome", "firefox",
                                                      "opera", "chromium", "vivaldi"};
    static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
    QStringList ids;
    QStringList lines = QString::fromUtf8(snapListOutput).split('\n', Qt::SkipEmptyParts);
    for (int i = 1; i < lines.size(); ++i) {
        const QString line = lines[i].replace(kSpaces, QStringLiteral(" ")).trimmed();
        const QString name = line.section(' ', 0, 0);
        for (const char* snap : kSnaps)
            if (name == QLatin1String(snap))
                ids << name + "_" + name + ".desktop";
    }
    return ids;
}

void WebBrowser::SetSnapCommandForTesting(const QString& program, int finishMsecs) {
    Snap().program = program;
    Snap().finishMsecs = finishMsecs;
}

QStringList WebBrowser::findInstalledBrowsers() const {
    QStringList result;
    GList* all = g_app_info_get_all_for_type(kHttpsHandler);
    for (GList* it = all; it; it = it->next) {
        GAppInfo* info = G_APP_INFO(it->data);
        const char* id = g_app_info_get_id(info);
        result << QString::fromUtf8(id ? id : "");
        Core::Logger::Log(std::string(kPrefix) + "Found browser " + AppInfoText(info),
                          Core::Logger::InfoLevel, true);
    }
    g_list_free_full(all, g_object_unref);

    setUserName(Core::GlobalHolder::StartedUser());
    // The snap list is the desktop user's own; it is asked for only on behalf
    // of an account that exists. A missing or failing snap adds nothing.
    if (const std::optional<std::string> user = StartedUserAccount(kPrefix)) {
        const ProcessResult snap =
            RunProcess(QStringLiteral("sudo"),
                       {QStringLiteral("-u"), QString::fromStdString(*user), Snap().program,
                        QStringLiteral("list")},
                       Snap().finishMsecs);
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

WebBrowser::Type WebBrowser::Default() const {
    GAppInfo* info = g_app_info_get_default_for_type(kHttpsHandler, TRUE);
    if (!info)
        return Type::MozillaFirefox;
    Core::Logger::Log(std::string("DefaultBrowser: ") + "Default browser is: " + AppInfoText(info),
                      Core::Logger::InfoLevel, true);
    const char* id = g_app_info_get_id(info);
    const Type result = DefaultTypeFromId(QString::fromUtf8(id ? id : ""));
    g_object_unref(info);
    return result;
}

bool WebBrowser::Init(Type requested) {
    if (requested == Type::None)
        requested = Default();
    if (kNames_.find(requested) == kNames_.end())
        return false;
    type = requested;
    return true;
}

}  // namespace Kavrel::Platform
