// The browser plug-in's wiring: its native-messaging host manifest in each
// browser's own directory, and a snap browser's access to the smart-card
// service.

#include <QJsonArray>

#include "engine/rules.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"
#include "readiness/browsers.h"
#include "readiness/checks.h"

namespace Kavrel::Readiness::Checks {
namespace {

// A valid manifest of the host in another directory of the family, whose
// copy would repair the one in target's directory.
std::optional<std::string> CopySource(const Context& context, const BrowserKind& browser,
                                      const std::string& host, const std::string& target) {
    // Directories come in table order and the first valid manifest wins. The target is skipped
    // because a file cannot repair itself. Staying within one family keeps the list of allowed
    // callers under the key this browser reads.
    for (const std::string& directory : FamilyDirectories(browser.family)) {
        if (directory == target)
            continue;
        if (InspectManifest(context, directory, host, browser.family).kind ==
            ManifestState::Kind::Valid)
            return directory + "/" + host + ".json";
    }
    return std::nullopt;
}

// A valid manifest of the host in the other family's directories, when the
// configuration names the extension that calls it from this family: the
// plug-in installed its host for one family only.
std::optional<std::string> DeriveSource(const Context& context, const BrowserKind& browser,
                                        const std::string& host, Fix* fix) {
    // Without a configuration there are no extension ids to put in the new manifest, so nothing
    // can be derived.
    if (!context.configuration)
        return std::nullopt;
    const Core::PluginExtensions::List extensions =
        Engine::ExtensionsOf(*context.configuration, context.kit);
    const bool firefox = browser.family == BrowserFamily::Firefox;
    const std::vector<Core::BrowserExtension>& callers =
        firefox ? extensions.firefox : extensions.chromium;
    // A manifest with an empty caller list would be judged invalid by InspectManifestText, so no
    // fix is offered.
    if (callers.empty())
        return std::nullopt;
    // The source is inspected by the rules of its own family, since it carries that family's
    // caller key.
    const BrowserFamily other = firefox ? BrowserFamily::Chromium : BrowserFamily::Firefox;
    for (const std::string& directory : FamilyDirectories(other)) {
        if (InspectManifest(context, directory, host, other).kind != ManifestState::Kind::Valid)
            continue;
        fix->callersKey = firefox ? "allowed_extensions" : "allowed_origins";
        fix->items.clear();
        for (const Core::BrowserExtension& extension : callers)
            fix->items.push_back(firefox ? extension.id
                                         : "chrome-extension://" + extension.id + "/");
        return directory + "/" + host + ".json";
    }
    return std::nullopt;
}

}  // namespace

// Stands in for the per-browser results, so its id has no browser suffix. A kit without a plug-in
// host is skipped; one that has a host but found no browser gets a warning.
CheckResult NoBrowserPlugin(const Context& context) {
    CheckResult result = Make(kBrowserPlugin, "Плагин для браузера", "Browser plug-in");
    if (FactsOf(context.kit).pluginHost.empty())
        Set(result, CheckStatus::Skip, "Этот комплект работает без плагина для браузера.",
            "This kit has no browser plug-in host.");
    else
        Set(result, CheckStatus::Warn, "Не найден ни один браузер для работы с плагином.",
            "No browser was found for the plug-in.");
    return result;
}

// Every host must have a manifest in at least one of the browser's directories and a broken one in
// none of them. The first host that fails this decides the result, with a repair attached where a
// source for it exists.
CheckResult BrowserPlugin(const Context& context, const std::string& key) {
    const std::string id = std::string(kBrowserPlugin) + "." + key;
    CheckResult result = Make(id.c_str(), "Плагин для браузера", "Browser plug-in");
    const std::optional<BrowserKind> browser = BrowserByKey(key);
    const KitFacts facts = FactsOf(context.kit);
    // Covers a key that is not in the table as well as a kit without a host; the titles stay
    // general because there may be no browser name to show.
    if (!browser || facts.pluginHost.empty()) {
        Set(result, CheckStatus::Skip, "Этот браузер не проверяется.", "This browser is not checked.");
        return result;
    }
    result.titleRu = "Плагин в браузере " + browser->nameRu;
    result.titleEn = "Plug-in in " + browser->nameEn;
    // Vivaldi's rows take this path: with no directory listed, there is nowhere to look, and
    // front() below needs at least one.
    if (browser->directories.empty()) {
        Set(result, CheckStatus::Skip,
            "Подключение плагина к браузеру " + browser->nameRu + " не проверяется.",
            "The plug-in's wiring into " + browser->nameEn + " is not checked.");
        return result;
    }
    const std::vector<std::string> hosts = PluginHosts(context, facts.pluginHost, facts.hostIsPrefix);
    // Only a prefix search can come back empty. An exact host name goes on to the loop and is
    // reported there as missing for this browser.
    if (hosts.empty()) {
        Set(result, CheckStatus::Fail, "Плагин не зарегистрирован ни в одном браузере.",
            "The plug-in's host is registered for no browser.");
        return result;
    }
    QJsonArray manifests;
    for (const std::string& host : hosts) {
        // Any directory of the browser may hold it; a broken copy counts
        // even beside a good one, since the browser may read either.
        std::optional<std::string> valid;
        // The loop does not stop at the first valid file, because a broken one in a later
        // directory still fails the check.
        for (const std::string& directory : browser->directories) {
            const std::string file = directory + "/" + host + ".json";
            const ManifestState state = InspectManifest(context, directory, host, browser->family);
            if (state.kind == ManifestState::Kind::Missing)
                continue;
            if (state.kind == ManifestState::Kind::Invalid) {
                // The repair overwrites the broken file in place with a valid copy from the same
                // family. With no such copy the failure is reported without a fix.
                if (const std::optional<std::string> source =
                        CopySource(context, *browser, host, directory)) {
                    result.fix.kind = Fix::Kind::WriteManifest;
                    result.fix.source = *source;
                    result.fix.target = file;
                }
                result.details.insert("manifest", QString::fromStdString(file));
                Set(result, CheckStatus::Fail,
                    "Плагин не работает в браузере " + browser->nameRu + ": файл " + file + " — " +
                        state.problemRu + ".",
                    "The plug-in does not work in " + browser->nameEn + ": " + file + " is wrong: " +
                        state.problemEn + ".");
                return result;
            }
            // Keeps the first valid path in directory order, which is the one shown in the
            // details.
            if (!valid)
                valid = file;
        }
        if (!valid) {
            // A missing manifest goes to the browser's first directory. For Firefox and a host
            // "abc" that is /usr/lib/mozilla/native-messaging-hosts/abc.json.
            const std::string target = browser->directories.front() + "/" + host + ".json";
            // A copy from the same family is preferred, as it already lists callers under the
            // right key. Only without one is a manifest derived from the other family, for which
            // DeriveSource also fills in the callers. This has to come before the reason is set,
            // because its Russian wording depends on whether a fix is available.
            if (const std::optional<std::string> source =
                    CopySource(context, *browser, host, browser->directories.front())) {
                result.fix.kind = Fix::Kind::WriteManifest;
                result.fix.source = *source;
                result.fix.target = target;
            } else if (const std::optional<std::string> derived =
                           DeriveSource(context, *browser, host, &result.fix)) {
                result.fix.kind = Fix::Kind::DeriveManifest;
                result.fix.source = *derived;
                result.fix.target = target;
            }
            result.details.insert("manifest", QString::fromStdString(target));
            // Words first; the path is in the details and the English line.
            Set(result, CheckStatus::Fail,
                "Плагин не подключён к браузеру " + browser->nameRu +
                    (result.FixAvailable() ? " — нажмите «Исправить»."
                                           : ": переустановите плагин для подписи."),
                "The plug-in is not registered for " + browser->nameEn + ": " + target +
                    " is missing.");
            return result;
        }
        manifests.append(QString::fromStdString(*valid));
    }
    // Reached only when every host passed, so the list holds one path per host.
    result.details.insert("manifests", manifests);
    Set(result, CheckStatus::Ok, "Плагин подключён к браузеру " + browser->nameRu + ".",
        "The plug-in is registered for " + browser->nameEn + ".");
    return result;
}

// Asks snap for the package's connections and turns the three possible answers about its pcscd
// plug into a warning, a failure with a fix, or a pass.
CheckResult SnapInterface(const Context& context, const std::string& snap) {
    const std::string id = std::string(kSnapInterface) + "." + snap;
    CheckResult result = Make(id.c_str(), "Доступ браузера к смарт-картам",
                              "Browser's smart-card access");
    result.titleRu = "Доступ к смарт-картам для snap-пакета " + snap;
    result.titleEn = "Smart-card access of the snap " + snap;
    // Names come from the snap list; nothing else reaches the command line.
    if (snap.empty() || snap.front() == '-' || snap.back() == '-' ||
        snap.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos) {
        // A leading "-" would be taken for an option by the command, so such a name is turned away
        // before any process starts.
        Set(result, CheckStatus::Skip, "Такого snap-пакета нет.", "No such snap.");
        return result;
    }
    const Platform::ProcessResult run =
        Platform::RunProcess({Platform::Tools::Program(Platform::Tools::kSnap_),
                              {"connections", QString::fromStdString(snap)}, context.queryMsecs});
    // A query that failed says nothing about the plug, so this is a warning and not a failure.
    if (!run.Ok()) {
        Set(result, CheckStatus::Warn,
            "Не удалось узнать у snap, есть ли у браузера доступ к смарт-картам.",
            run.Explain("snap connections " + snap, "failed:") + ".");
        return result;
    }
    const std::optional<bool> connected = PcscdPlugConnected(run.output, snap);
    // Without the plug there is nothing to connect, so no fix is offered, only the advice to use
    // another package.
    if (!connected) {
        Set(result, CheckStatus::Warn,
            "Браузер из snap-пакета " + snap +
                " не может работать со смарт-картами: установите браузер из пакетов системы.",
            "The snap " + snap + " has no pcscd plug: it cannot reach smart cards; use the "
            "distribution's own browser package.");
        return result;
    }
    result.details.insert("connected", *connected);
    if (!*connected) {
        // The snap's name travels with the fix, so the step that applies it knows which package to
        // connect.
        result.fix.kind = Fix::Kind::ConnectSnap;
        result.fix.snap = snap;
        Set(result, CheckStatus::Fail,
            "Браузеру из snap-пакета " + snap + " не разрешён доступ к смарт-картам.",
            "The snap " + snap + "'s pcscd interface is not connected.");
        return result;
    }
    Set(result, CheckStatus::Ok, "Браузеру из snap-пакета " + snap + " разрешён доступ к смарт-картам.",
        "The snap " + snap + "'s pcscd interface is connected.");
    return result;
}

}  // namespace Kavrel::Readiness::Checks
