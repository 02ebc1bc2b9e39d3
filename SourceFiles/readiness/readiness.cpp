/*
 * Plans the readiness checks for a kit, runs them by id and applies the fixes they offer. Plan
 * builds the ordered list from the kit's facts and the browsers found; Run hands one id to the
 * check behind it, so a new kind of id in Plan needs a branch in Run as well. RunAll joins the
 * two, and ApplyFix puts a repair between two runs of the same check. Run logs each result before
 * it returns it. What a check works on comes in through the Context.
 */
#include "readiness/readiness.h"

#include "core/logger.h"
#include "engine/rules.h"
#include "platform/linux/web_browser_linux.h"
#include "readiness/browsers.h"
#include "readiness/checks.h"
#include "readiness/probe.h"
#include "readiness/user_certificates.h"

namespace Kavrel::Readiness {
namespace {

using Core::InstallKitType;

// compare looks at no more than prefix.size() characters, so a text shorter than the prefix just
// does not match.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A list set in the context wins even when it is empty, which then means no browsers; only an
// unset one leads to a search.
QStringList BrowserIds(const Context& context) {
    if (context.browserIds)
        return *context.browserIds;
    return Platform::WebBrowser().findInstalledBrowsers();
}

}  // namespace

const char* StatusWord(CheckStatus status) {
    switch (status) {
    case CheckStatus::Ok: return "ok";
    case CheckStatus::Warn: return "warn";
    case CheckStatus::Fail: return "fail";
    case CheckStatus::Skip: return "skip";
    }
    return "skip";
}

// The context does not own the machine it points to, so that object has to outlive the use of the
// returned reference.
Engine::Machine& Context::Machine() const {
    return machine ? *machine : Engine::SystemMachine();
}

// relative_path drops the leading slash; with it, the / operator would discard root and give back
// the absolute path. With root "/tmp/t", "/etc/x" becomes "/tmp/t/etc/x".
std::filesystem::path Context::Path(const std::string& absolute) const {
    if (root.empty() || root == "/")
        return absolute;
    return root / std::filesystem::path(absolute).relative_path();
}

// The token family comes from the two lists of kits below. A new kit that is in neither gets the
// general wording for the key carrier and no token module of its own.
KitFacts FactsOf(InstallKitType kit) {
    KitFacts facts;
    const bool rutoken = kit == InstallKitType::CryptoProRutoken ||
                         kit == InstallKitType::RutokenFull || kit == InstallKitType::RutokenPlugin;
    const bool jacarta = kit == InstallKitType::CryptoProJacarta ||
                         kit == InstallKitType::JacartaFull || kit == InstallKitType::JacartaWeb;
    facts.cryptoProvider = Engine::HasCryptoProvider(kit);
    if (rutoken) {
        facts.tokenModule = kRutokenModule;
        facts.tokenRu = "Рутокен";
        facts.tokenEn = "Rutoken";
    } else if (jacarta) {
        facts.tokenModule = kJacartaModule;
        facts.tokenRu = "JaCarta";
        facts.tokenEn = "JaCarta";
    } else {
        facts.tokenRu = "ключевой носитель";
        facts.tokenEn = "the key carrier";
    }
    // The crypto provider is asked about first, so a Rutoken kit that has a provider looks for the
    // provider's plug-in host. A kit in neither branch keeps the default pluginHost.
    if (facts.cryptoProvider) {
        facts.pluginHost = "ru.cryptopro.nmcades";
    } else if (kit == InstallKitType::RutokenFull || kit == InstallKitType::RutokenPlugin) {
        // The Rutoken plug-in's host names are its maker's; any of them counts.
        facts.pluginHost = "ru.rutoken.";
        facts.hostIsPrefix = true;
    }
    return facts;
}

std::vector<PlannedCheck> Plan(const Context& context) {
    std::vector<PlannedCheck> plan = {
        {Checks::kService, "Служба смарт-карт", "Smart-card service"},
        {Checks::kReaders, "Считыватели", "Readers"},
        {Checks::kTokenLibrary, "Библиотека токена", "Token library"},
        {Checks::kCryptoProvider, "Криптопровайдер", "Crypto provider"},
    };
    const KitFacts facts = FactsOf(context.kit);
    // Without a plug-in host BrowserIds is not called at all, which spares the search for
    // installed browsers.
    const std::vector<BrowserKind> browsers =
        facts.pluginHost.empty() ? std::vector<BrowserKind>() : BrowsersFromIds(BrowserIds(context));
    // With no browser to name, the bare id keeps a plug-in entry in the plan, and Run sends it to
    // NoBrowserPlugin. Otherwise each browser gets its own id, such as browser_plugin.chromium.
    if (browsers.empty())
        plan.push_back({Checks::kBrowserPlugin, "Плагин для браузера", "Browser plug-in"});
    for (const BrowserKind& browser : browsers)
        plan.push_back({std::string(Checks::kBrowserPlugin) + "." + browser.key,
                        "Плагин в браузере " + browser.nameRu,
                        "Plug-in in " + browser.nameEn});
    // A loop of its own keeps the snap checks together after the plug-in checks. Browsers with an
    // empty snap name get none.
    for (const BrowserKind& browser : browsers)
        if (!browser.snap.empty())
            plan.push_back({std::string(Checks::kSnapInterface) + "." + browser.snap,
                            "Доступ к смарт-картам для snap-пакета " + browser.snap,
                            "Smart-card access of the snap " + browser.snap});
    // The returned list lives until the loop ends and nobody else uses it, so its entries can be
    // moved out.
    for (PlannedCheck& extension : Checks::PlanBrowserExtensions(context, browsers))
        plan.push_back(std::move(extension));
    plan.push_back({Checks::kRootCertificates, "Корневые сертификаты", "Root certificates"});
    plan.push_back({Checks::kTrustedSites, "Доверенные сайты", "Trusted sites"});
    for (PlannedCheck& certificate : UserCerts::Plan(context))
        plan.push_back(std::move(certificate));
    return plan;
}

// Plain ids are compared whole, the others by a prefix that ends in a dot, so the bare plug-in id
// cannot be taken for one with a browser. What follows the dot goes to the check:
// browser_plugin.chromium calls BrowserPlugin with "chromium".
CheckResult Run(const Context& context, const std::string& id) {
    const std::string browserPrefix = std::string(Checks::kBrowserPlugin) + ".";
    const std::string snapPrefix = std::string(Checks::kSnapInterface) + ".";
    const std::string extensionPrefix = std::string(Checks::kBrowserExtension) + ".";
    const std::string certificatePrefix = std::string(Checks::kUserCertificate) + ".";
    CheckResult result;
    if (id == Checks::kService)
        result = Checks::SmartCardService(context);
    else if (id == Checks::kReaders)
        result = Checks::Readers(context);
    else if (id == Checks::kTokenLibrary)
        result = Checks::TokenLibrary(context);
    else if (id == Checks::kCryptoProvider)
        result = Checks::CryptoProvider(context);
    else if (id == Checks::kBrowserPlugin)
        result = Checks::NoBrowserPlugin(context);
    else if (StartsWith(id, browserPrefix))
        result = Checks::BrowserPlugin(context, id.substr(browserPrefix.size()));
    else if (StartsWith(id, snapPrefix))
        result = Checks::SnapInterface(context, id.substr(snapPrefix.size()));
    else if (StartsWith(id, extensionPrefix))
        result = Checks::BrowserExtension(context, id.substr(extensionPrefix.size()));
    else if (id == Checks::kRootCertificates)
        result = Checks::RootCertificates(context);
    else if (id == Checks::kTrustedSites)
        result = Checks::TrustedSites(context);
    else if (id == Checks::kUserCertificates)
        result = UserCerts::Summary(context);
    else if (StartsWith(id, certificatePrefix))
        result = UserCerts::Check(context, id.substr(certificatePrefix.size()));
    else {
        // The id serves as both titles, so that the result can be shown and logged like any other.
        result.id = id;
        result.titleRu = id;
        result.titleEn = id;
        Checks::Set(result, CheckStatus::Skip, "Такой проверки нет.", "There is no such check.");
    }
    LogResult(result);
    return result;
}

// Runs the checks one after another in planned order. The closing Successful entry says that the
// run came to its end, not that the checks passed.
std::vector<CheckResult> RunAll(const Context& context) {
    Core::Logger::Log("Readiness", Core::Logger::Start, true);
    std::vector<CheckResult> results;
    for (const PlannedCheck& planned : Plan(context))
        results.push_back(Run(context, planned.id));
    Core::Logger::Log("Readiness", Core::Logger::Successful, true);
    return results;
}

// Takes an id and not a result, so that the fix comes from the machine's present state and not
// from an older result the caller may hold.
CheckResult ApplyFix(const Context& context, const std::string& id, bool* applied) {
    const CheckResult before = Run(context, id);
    if (applied)
        *applied = false;
    // With nothing to repair, the first result is returned and the check is not run again; applied
    // stays false.
    if (!before.FixAvailable()) {
        Core::Logger::Log("Readiness: fix " + id + ": nothing to fix", Core::Logger::InfoLevel,
                          true);
        return before;
    }
    Core::Logger::Log("Readiness: fix " + id, Core::Logger::Start, true);
    const bool done = Checks::Apply(context, before);
    Core::Logger::Log("Readiness: fix " + id,
                      done ? Core::Logger::Successful : Core::Logger::Unsuccessful, true);
    if (applied)
        *applied = done;
    // Whatever the fix came to, the check says what the machine is like now.
    return Run(context, id);
}

// Ok and Skip share the info level, and the status word tells them apart. Keep to reasonEn here,
// since shownRu may name the user.
void LogResult(const CheckResult& result) {
    const Core::Logger::Level level = result.status == CheckStatus::Fail   ? Core::Logger::ErrorLevel
                                      : result.status == CheckStatus::Warn ? Core::Logger::WarnLevel
                                                                           : Core::Logger::InfoLevel;
    Core::Logger::Log("Readiness: " + result.id + ": " + StatusWord(result.status) + ": " +
                          result.reasonEn,
                      level, true);
}

namespace Checks {

// The status stays at Skip, the default of CheckResult, until Set gives another, so a check that
// returns early without Set reads as skipped.
CheckResult Make(const char* id, const char* titleRu, const char* titleEn) {
    CheckResult result;
    result.id = id;
    result.titleRu = titleRu;
    result.titleEn = titleEn;
    return result;
}

// Replaces the status and the two reasons only; a fix, details or shownRu set earlier stay, also
// when it is called a second time.
void Set(CheckResult& result, CheckStatus status, std::string reasonRu, std::string reasonEn) {
    result.status = status;
    result.reasonRu = std::move(reasonRu);
    result.reasonEn = std::move(reasonEn);
}

// The last digit picks the form, except that 11 to 14 take many. So 21 takes one, 22 takes few and
// 25 takes many, while 111 has the remainder 11 and takes many. A negative n has negative
// remainders and also gets many.
std::string CountRu(long n, const char* one, const char* few, const char* many) {
    const long tens = n % 100;
    const long units = n % 10;
    const char* word = many;
    if (tens < 11 || tens > 14) {
        if (units == 1)
            word = one;
        else if (units >= 2 && units <= 4)
            word = few;
    }
    return std::to_string(n) + " " + word;
}

// Only exactly 1 takes the singular, so 0 and 21 both get many.
std::string CountEn(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace Checks
}  // namespace Kavrel::Readiness
