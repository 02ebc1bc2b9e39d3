// The plug-in's browser extension in the user's own profiles: installed by
// the browser from the machine's enterprise policy, which the program writes.

#include <sys/stat.h>

#include <QJsonArray>

#include "core/global_holder.h"
#include "engine/rules.h"
#include "readiness/browser_profiles.h"
#include "readiness/browsers.h"
#include "readiness/checks.h"

namespace Kavrel::Readiness::Checks {
namespace {

namespace Policy = Platform::BrowserPolicy;

// Without a configuration the list is empty, which the callers read as "no extension needed": the
// planner adds no row and the check is skipped. A family other than Firefox gets the Chromium
// list.
std::vector<Core::BrowserExtension> FamilyExtensions(const Context& context,
                                                     BrowserFamily family) {
    if (!context.configuration)
        return {};
    const Core::PluginExtensions::List all = Engine::ExtensionsOf(*context.configuration, context.kit);
    return family == BrowserFamily::Firefox ? all.firefox : all.chromium;
}

// The policy file a browser reads, as the engine's extension step writes it.
std::optional<Policy::Target> TargetFor(const Policy::Browsers& found, const std::string& key) {
    // The first match in the list's order wins. The key "firefox-snap" is also answered by a
    // Firefox target whose English name contains "(snap)", even though that target's own key
    // differs; without this the snap browser would look as if no policy could reach it.
    for (const Policy::Target& target : found.targets) {
        const bool snapShares = key == "firefox-snap" && target.family == Policy::Family::Firefox &&
                                target.nameEn.find("(snap)") != std::string::npos;
        if (target.key == key || snapShares)
            return target;
    }
    return std::nullopt;
}

std::optional<Policy::Unreached> UnreachedFor(const Policy::Browsers& found,
                                              const std::string& key) {
    // An empty result is normal here: BrowserExtension then falls back to advising an installation
    // by hand.
    for (const Policy::Unreached& away : found.unreached)
        if (away.key == key)
            return away;
    return std::nullopt;
}

// When the policy file was last written (milliseconds since the epoch); 0
// when it cannot be told.
std::int64_t WrittenMsecs(const Context& context, const std::filesystem::path& file) {
    struct stat status {};
    // The path goes through context.Path first, so the file looked at is the one the context maps
    // to, not necessarily the literal path.
    if (::stat(context.Path(file.string()).c_str(), &status) != 0)
        return 0;
    // Seconds are widened to 64 bits before the multiplication, so a narrow time_t cannot
    // overflow. For example, 1700000000 s and 250000000 ns give 1700000000250; what is left below
    // a millisecond is cut off, not rounded.
    return std::int64_t(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
}

// The context's own reader, when set, replaces the real one completely, and the started user is
// not consulted. No value means there was nobody to read for; a read that was tried and failed
// comes back as a value with its error filled in. BrowserExtension treats the two differently.
std::optional<BrowserProfiles> Profiles(const Context& context, const std::string& key,
                                        const std::string& id) {
    if (context.profiles)
        return context.profiles(key, id);
    const std::string& user = Core::GlobalHolder::StartedUser();
    if (user.empty())
        return std::nullopt;
    return ReadProfilesAs(user, key, id);
}

// The count follows the preposition «в», so the forms are prepositional: «профиле» for one and
// «профилях» for both the few and the many, which is why that word is passed twice.
std::string ProfileCountRu(std::size_t n) {
    return CountRu(long(n), "профиле", "профилях", "профилях");
}

}  // namespace

// Plans one row for each browser whose family has an extension in the configuration. The id is the
// common prefix, a dot and the browser's key; BrowserExtension builds its id the same way, and the
// two must stay equal for a result to match its planned row.
std::vector<PlannedCheck> PlanBrowserExtensions(const Context& context,
                                                const std::vector<BrowserKind>& browsers) {
    std::vector<PlannedCheck> plan;
    for (const BrowserKind& browser : browsers)
        if (!FamilyExtensions(context, browser.family).empty())
            plan.push_back({std::string(kBrowserExtension) + "." + browser.key,
                            "Расширение плагина в браузере " + browser.nameRu,
                            "Plug-in extension in " + browser.nameEn});
    return plan;
}

// Compares what the policy would install with what the user's profiles hold. The order of the
// verdicts matters: installed, then disabled, then unreadable, then the reasons for absence. The
// later branches rely on the earlier ones having returned, so moving one changes what its message
// may claim.
CheckResult BrowserExtension(const Context& context, const std::string& key) {
    const std::string id = std::string(kBrowserExtension) + "." + key;
    CheckResult result = Make(id.c_str(), "Расширение плагина в браузере",
                              "Plug-in extension in the browser");
    const std::optional<BrowserKind> browser = BrowserByKey(key);
    if (!browser) {
        Set(result, CheckStatus::Skip, "Этот браузер не проверяется.", "This browser is not checked.");
        return result;
    }
    // The general title set by Make stays only for an unknown key; from here on the row names the
    // browser.
    result.titleRu = "Расширение плагина в браузере " + browser->nameRu;
    result.titleEn = "Plug-in extension in " + browser->nameEn;
    const std::vector<Core::BrowserExtension> extensions = FamilyExtensions(context, browser->family);
    if (extensions.empty()) {
        Set(result, CheckStatus::Skip, "Для этого браузера расширение не требуется.",
            "The configuration names no extension for this browser.");
        return result;
    }
    QJsonArray ids;
    for (const Core::BrowserExtension& extension : extensions)
        ids.append(QString::fromStdString(extension.id));
    result.details.insert("extensions", ids);

    // The machine's side: the policy that makes the browser install it.
    const Policy::Browsers found = context.Machine().PolicyBrowsers();
    const std::optional<Policy::Target> target = TargetFor(found, key);
    bool inPlace = false;
    std::int64_t policyMsecs = 0;
    if (target) {
        // The outcome is used purely as a comparison: None means there is nothing to change, so
        // the policy counts as in place. Any other action, a failure included, counts as not in
        // place.
        const Policy::Outcome look = context.Machine().PutPolicy(*target, extensions, false);
        inPlace = look.action == Policy::Outcome::Action::None;
        // The date matters only for a policy that is already right. The date of a file with other
        // contents would say nothing about when this extension was asked for.
        policyMsecs = inPlace ? WrittenMsecs(context, target->file) : 0;
        result.details.insert("policy_file", QString::fromStdString(target->file.string()));
        result.details.insert("policy_in_place", inPlace);
    }

    // The user's side: every profile the browser knows.
    std::vector<BrowserProfiles> read;
    bool unreadable = false;
    // The profiles are read once per extension, so the same profile comes up again for each
    // extension of the family.
    for (const Core::BrowserExtension& extension : extensions) {
        std::optional<BrowserProfiles> profiles = Profiles(context, key, extension.id);
        if (!profiles || !profiles->error.empty()) {
            // Only a reported error marks the profiles unreadable. A missing value leaves the flag
            // alone, so the check goes on to judge by the policy instead of blaming the browser.
            unreadable = unreadable || (profiles && !profiles->error.empty());
            if (profiles)
                result.details.insert("profiles_error", QString::fromStdString(profiles->error));
            continue;
        }
        read.push_back(std::move(*profiles));
    }
    // These count pairs of extension and profile. With two extensions read over three profiles,
    // profileCount is 6, and enabled must reach 6 for the Ok verdict, while the message shows 3.
    std::size_t profileCount = 0, enabled = 0;
    std::vector<std::string> disabledIn, absentIn, unreadableIn;
    // With no usable date, the browser is taken to have started since. Otherwise a file whose time
    // cannot be read would keep asking for a restart that changes nothing.
    bool startedSince = policyMsecs == 0;
    for (const BrowserProfiles& profiles : read) {
        if (policyMsecs > 0 && StartedSince(profiles, policyMsecs))
            startedSince = true;
        for (const ProfileExtension& profile : profiles.profiles) {
            ++profileCount;
            switch (profile.state) {
            case ExtensionState::Enabled: ++enabled; break;
            case ExtensionState::Disabled: disabledIn.push_back(profile.name); break;
            case ExtensionState::Absent: absentIn.push_back(profile.name); break;
            case ExtensionState::Unreadable: unreadableIn.push_back(profile.name); break;
            }
        }
    }
    result.details.insert("profiles", int(profileCount));
    // Shown per profile, though each extension of the family was looked for.
    const std::size_t shownCount = read.empty() ? 0 : read.front().profiles.size();
    // Guards the comparison below: with no profiles, 0 enabled out of 0 would otherwise pass as
    // installed.
    const bool profilesKnown = !read.empty() && profileCount > 0;
    if (profilesKnown && enabled == profileCount) {
        Set(result, CheckStatus::Ok,
            "Расширение плагина установлено и включено в браузере " + browser->nameRu + " (в " +
                ProfileCountRu(shownCount) + ").",
            "The extension is installed and enabled in " +
                CountEn(long(shownCount), "profile", "profiles") + ".");
        return result;
    }
    // One disabled pair is enough for this verdict, even if the extension is absent elsewhere. No
    // fix is offered: the user has to turn the extension on in the browser.
    if (!disabledIn.empty()) {
        Set(result, CheckStatus::Warn,
            "Расширение плагина отключено в браузере " + browser->nameRu + " (профиль «" +
                disabledIn.front() + "») — включите его на странице расширений браузера.",
            "The extension is disabled in the profile \"" + disabledIn.front() + "\".");
        return result;
    }
    // Covers both a single profile that could not be read and a whole read that failed. Only the
    // first kind has a profile name to show in the English line.
    if (!unreadableIn.empty() || unreadable) {
        Set(result, CheckStatus::Warn,
            "Не удалось прочитать профиль браузера " + browser->nameRu +
                " — закройте браузер и повторите проверку.",
            "A browser profile could not be read" +
                (unreadableIn.empty() ? std::string() : " (\"" + unreadableIn.front() + "\")") +
                ": the browser may be writing it.");
        return result;
    }
    // Here the extension is missing somewhere and no policy file is known for the browser. The
    // reason comes from the list of unreached browsers when it has this key.
    if (!target) {
        const std::optional<Policy::Unreached> away = UnreachedFor(found, key);
        Set(result, CheckStatus::Warn,
            "Расширение плагина не установлено в браузере " + browser->nameRu +
                "; программа не может установить его сама: " +
                (away ? away->whatRu : std::string("установите расширение вручную")) + ".",
            "The extension is not installed, and the program writes no policy for this browser: " +
                (away ? away->whatEn : std::string("install the extension by hand")) + ".");
        return result;
    }
    if (inPlace) {
        // Unknown profiles are grouped with "not started yet", because a browser that has not made
        // a profile cannot be blamed for failing to install. The other branch needs both a start
        // after the policy and profiles that were really read.
        if (!startedSince || !profilesKnown) {
            Set(result, CheckStatus::Warn,
                "Расширение плагина установится в браузере " + browser->nameRu +
                    " при его следующем запуске — перезапустите браузер.",
                "The policy is in place; the browser has not started since it was written: "
                "restart the browser.");
        } else {
            Set(result, CheckStatus::Warn,
                "Браузер " + browser->nameRu +
                    " не установил расширение плагина, хотя политика записана, — проверьте "
                    "доступ к магазину расширений.",
                "The policy is in place and the browser has run since, but the extension is "
                "not installed: check that the browser can reach the extension's address.");
        }
        return result;
    }
    // What remains is a known target whose policy is not in place. This is the one verdict in the
    // check that carries a fix, since writing the policy is something the program can do.
    Set(result, CheckStatus::Fail,
        "Расширение плагина не установлено в браузере " + browser->nameRu +
            " — нажмите «Исправить».",
        "The extension is not installed and the policy that installs it is not in place.");
    result.fix.kind = Fix::Kind::WriteExtensionPolicy;
    return result;
}

}  // namespace Kavrel::Readiness::Checks
