// The crypto provider's side: its version and licence, the configuration's
// root certificates in its machine store, the plug-in's trusted sites.

#include <fstream>
#include <iterator>
#include <set>

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include "core/direct_downloader.h"
#include "core/text.h"
#include "crypto/manager.h"
#include "engine/kit_engine.h"
#include "platform/linux/package_linux.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"
#include "readiness/checks.h"
#include "readiness/licence.h"

namespace Kavrel::Readiness::Checks {
namespace {

using Core::InternalTag;

// Gives the kit's packages with this tag that are also platform packages; null entries and other
// package types are passed over. The pointers are borrowed and do not keep the packages alive, so
// they must not outlast the configuration. Without a configuration the list is empty.
std::vector<const Platform::Package*> PackagesOf(const Context& context, InternalTag tag) {
    std::vector<const Platform::Package*> found;
    if (!context.configuration)
        return found;
    for (const Core::PackagePtr& package : context.configuration->GetPackages(context.kit))
        if (package && package->GetInternalTag() == tag)
            if (const auto* platform = dynamic_cast<const Platform::Package*>(package.get()))
                found.push_back(platform);
    return found;
}

// "… не удалось загрузить настройки" with the download's own reason, when
// the document was asked for and did not come.
std::string NoDocumentRu(const Context& context) {
    // A failure that is Ok, or has no text, adds nothing, so the phrase never ends in a bare
    // colon. The callers put the full stop.
    const Core::StepResult& why = context.documentFailure;
    return "не удалось загрузить настройки" + (why.Ok() || why.Ru().empty() ? "" : ": " + why.Ru());
}
// The English twin tests its own text, so a reason that exists in one language only is shown in
// that language and left out of the other.
std::string NoDocumentEn(const Context& context) {
    const Core::StepResult& why = context.documentFailure;
    return "the configuration document could not be downloaded" +
           (why.Ok() || why.En().empty() ? "" : ": " + why.En());
}

// One certificate the engine could identify, reduced to what the verdict and the details need.
// Outcomes that failed never become one of these; RootCertificates keeps them in a separate list.
struct WantedCert {
    std::string url;
    std::string thumbprint;
    std::string name;
    bool present = false;
    std::string validTo;  // the store's "Not valid after", when present
};

// "CN=Root, O=Org" -> "Root": the name a person knows the certificate by.
std::string CommonName(const std::string& subject) {
    // CN must stand at the start or follow a comma or slash, so a longer attribute name ending in
    // "CN" does not match. "O=Org, CN=Root" gives "Root", and so does "/O=Org/CN=Root". The value
    // ends at the next comma or slash. A subject without CN is returned whole, which for an empty
    // subject means an empty name.
    const QString text = QString::fromStdString(subject);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("(?:^|[,/]\\s*)CN=([^,/]+)")).match(text);
    return match.hasMatch() ? match.captured(1).trimmed().toStdString() : subject;
}

}  // namespace

// Judges the provider by its own tool: whether cpconfig starts decides if the provider is
// installed, and its licence listing decides the rest. The configuration only adds a version to
// the texts, so the check also works when the document did not arrive.
CheckResult CryptoProvider(const Context& context) {
    CheckResult result = Make(kCryptoProvider, "Криптопровайдер", "Crypto provider");
    if (!FactsOf(context.kit).cryptoProvider) {
        Set(result, CheckStatus::Skip, "Этот комплект работает без КриптоПро CSP.",
            "This kit works without CryptoPro CSP.");
        return result;
    }
    std::string version;
    // The first package that reports a version wins, and the others are not asked. With no
    // configuration the loop has nothing to go through and the product is named without a version.
    for (const Platform::Package* package : PackagesOf(context, InternalTag::CryptoProCsp))
        if (version.empty())
            version = package->InstalledVersion();
    if (!version.empty())
        result.details.insert("version", QString::fromStdString(version));
    const std::string product = "КриптоПро CSP" + (version.empty() ? "" : " " + version);
    const std::string productEn = "CryptoPro CSP" + (version.empty() ? "" : " " + version);

    Platform::ProcessOptions options;
    options.program = Platform::Tools::Program(Platform::Tools::kCpconfig_);
    options.arguments = QStringList{"-license", "-view"};
    // ParseLicence reads the tool's words, so the tool runs in the C locale; a translated listing
    // could not be relied on to match.
    options.environment = Platform::Tools::CLocaleEnvironment();
    options.finishMsecs = context.queryMsecs;
    const Platform::ProcessResult run = Platform::RunProcess(options);
    // Only a program that could not be started means "not installed". One that started and then
    // failed goes on to the licence branches, where its failure is reported as an unknown state.
    if (!run.started) {
        Set(result, CheckStatus::Fail, "КриптоПро CSP не установлен.",
            "CryptoPro CSP is not installed (cpconfig: " + run.errorText.toStdString() + ").");
        return result;
    }
    // The listing holds the serial: it is parsed here and never logged.
    const Licence licence = run.Ok() ? ParseLicence(run.output) : Licence{};
    // Only the masked serial reaches the details. The raw output must not be added to the result
    // or to a message, because it holds the full one.
    if (!licence.maskedSerial.empty())
        result.details.insert("serial", QString::fromStdString(licence.maskedSerial));
    if (!licence.type.empty())
        result.details.insert("licence_type", QString::fromStdString(licence.type));
    switch (licence.state) {
    case Licence::State::Permanent:
        result.details.insert("licence", "permanent");
        Set(result, CheckStatus::Ok, product + ": бессрочная лицензия.",
            productEn + " with a permanent licence.");
        break;
    case Licence::State::Trial:
        result.details.insert("licence", "trial");
        result.details.insert("days_left", licence.daysLeft);
        // A running time limit is a warning however few days are left; it becomes a failure only
        // in the Expired state.
        Set(result, CheckStatus::Warn,
            product + ": временная лицензия, до окончания " +
                CountRu(licence.daysLeft, "день", "дня", "дней") + ".",
            productEn + " runs on a time-limited licence: " +
                CountEn(licence.daysLeft, "day", "days") + " left.");
        break;
    case Licence::State::Expired:
        result.details.insert("licence", "expired");
        result.details.insert("days_left", 0);
        Set(result, CheckStatus::Fail, product + ": срок лицензии истёк, подпись не работает.",
            productEn + ": the licence has expired; signing does not work.");
        break;
    // The provider did start, so this is a warning and not a failure. The English text separates a
    // listing without a licence term from a run that failed, using the end of the run's own error.
    case Licence::State::Unknown:
        result.details.insert("licence", "unknown");
        Set(result, CheckStatus::Warn, product + ": не удалось узнать состояние лицензии.",
            productEn + ": the licence state could not be read (cpconfig -license -view: " +
                (run.Ok() ? std::string("no licence term in its listing") : run.FailureTail()) +
                ").");
        break;
    }
    return result;
}

// Lets the kit engine decide, in Check mode, which certificates are present, then sorts its
// outcomes into present, missing and unreadable. A missing certificate is reported ahead of an
// unreadable one, because it can be fixed.
CheckResult RootCertificates(const Context& context) {
    CheckResult result = Make(kRootCertificates, "Корневые сертификаты", "Root certificates");
    if (!Engine::CarriesRootCertificates(context.kit)) {
        Set(result, CheckStatus::Skip, "Этот комплект не устанавливает корневые сертификаты.",
            "This kit installs no root certificates.");
        return result;
    }
    // A missing document is a warning, not a skip: the kit does carry root certificates, but which
    // ones is not known.
    if (!context.configuration) {
        Set(result, CheckStatus::Warn, "Корневые сертификаты не проверены: " + NoDocumentRu(context) + ".",
            "The root certificates could not be checked: " + NoDocumentEn(context) + ".");
        return result;
    }
    // Asked before the engine is built, so a configuration without certificates is skipped even on
    // a machine whose store cannot be read.
    if (Engine::RootCertificatesOf(*context.configuration, context.kit).empty()) {
        Set(result, CheckStatus::Skip, "Настройки не требуют корневых сертификатов.",
            "The configuration names no root certificates.");
        return result;
    }
    // Present or not as the kit engine's own step decides it, nothing added.
    Engine::KitEngine engine(context.configuration, context.kit, Engine::Mode::Check,
                             context.Machine(), Engine::Part::RootCertificates);
    // Run needs an observer; this plain one is there to satisfy it, and the check reads the
    // outcomes afterwards. RootStoreRead and Certificates are to be asked only after Run.
    Engine::Observer quiet;
    engine.Run(quiet);
    using Store = Engine::KitEngine::Store;
    if (engine.RootStoreRead() == Store::NoProvider) {
        Set(result, CheckStatus::Fail, "КриптоПро CSP не установлен: хранилище сертификатов недоступно.",
            "CryptoPro CSP is not installed: its certificate store cannot be read.");
        return result;
    }
    // Any state but Listed ends the check here. Going on would judge certificates against a store
    // that was not read.
    if (engine.RootStoreRead() != Store::Listed) {
        Set(result, CheckStatus::Warn, "Не удалось прочитать хранилище корневых сертификатов.",
            "The machine root store could not be read.");
        return result;
    }
    std::vector<WantedCert> wanted;
    std::vector<std::string> unreadable;
    std::vector<std::string> unreadableWhy;
    for (const Engine::CertificateOutcome& e : engine.Certificates()) {
        // A certificate that failed has no reliable identity to look for, so it is counted neither
        // as present nor as missing.
        if (e.action == Engine::Action::Failed) {
            unreadable.push_back(e.url);
            // Equal reasons are kept once. Three addresses that fail for the same reason give
            // "(3)" followed by that reason a single time.
            const std::string why = e.result.failure.Ru();
            if (!why.empty() &&
                std::find(unreadableWhy.begin(), unreadableWhy.end(), why) == unreadableWhy.end())
                unreadableWhy.push_back(why);
            continue;
        }
        const std::string name = CommonName(e.result.subject);
        // Action None means the engine had nothing to add, so the certificate is already in the
        // store. The file name from the address stands in when the subject gives no name.
        wanted.push_back({e.url, e.result.thumbprint, name.empty() ? Core::FileNameOf(e.url) : name,
                          e.action == Engine::Action::None, e.result.validTo});
    }
    std::vector<std::string> missingNames;
    std::vector<std::string> missingUrls;
    QJsonArray entries;
    for (const WantedCert& cert : wanted) {
        const bool there = cert.present;
        QJsonObject entry{{"name", QString::fromStdString(cert.name)},
                          {"thumbprint", QString::fromStdString(cert.thumbprint)},
                          {"present", there}};
        // As the store lists it, for monitoring's earliest expiry.
        if (there && !cert.validTo.empty())
            entry.insert("valid_to", QString::fromStdString(cert.validTo));
        entries.append(entry);
        if (there)
            continue;
        missingNames.push_back(cert.name);
        // Names are listed for each certificate, addresses once. If two missing certificates come
        // from one address, the message shows two names and the fix gets one item, so the file is
        // not handled twice.
        if (std::find(missingUrls.begin(), missingUrls.end(), cert.url) == missingUrls.end())
            missingUrls.push_back(cert.url);
    }
    result.details.insert("certificates", entries);
    if (!missingNames.empty()) {
        result.fix.kind = Fix::Kind::AddRootCertificates;
        result.fix.items = missingUrls;
        Set(result, CheckStatus::Fail,
            "В хранилище компьютера нет корневых сертификатов: " + Core::Joined(missingNames, ", ") + ".",
            "Root certificates missing from the machine store: " + Core::Joined(missingNames, ", ") + ".");
        return result;
    }
    // Reached only when nothing is known to be missing, so the verdict is a warning about what
    // could not be compared, and no fix is offered.
    if (!unreadable.empty()) {
        // The addresses go to the English line and the details; the row says why.
        QJsonArray addresses;
        for (const std::string& url : unreadable)
            addresses.append(QString::fromStdString(url));
        result.details.insert("unreadable", addresses);
        Set(result, CheckStatus::Warn,
            "Не удалось загрузить для проверки корневые сертификаты (" +
                std::to_string(unreadable.size()) + ")" +
                (unreadableWhy.empty() ? std::string() : ": " + Core::Joined(unreadableWhy, "; ")) + ".",
            "Root certificates that could not be downloaded to be checked: " +
                Core::Joined(unreadable, ", ") + ".");
        return result;
    }
    // Both numbers are the same on purpose: a missing or unreadable certificate has already
    // returned above, so five wanted certificates read as "5 из 5".
    Set(result, CheckStatus::Ok,
        "Корневые сертификаты установлены (" + std::to_string(wanted.size()) + " из " +
            std::to_string(wanted.size()) + ").",
        "Every root certificate of the configuration is in the machine store (" +
            std::to_string(wanted.size()) + ").");
    return result;
}

// Works like RootCertificates: the kit engine compares in Check mode and this method words the
// outcome. The engine must have run before TrustedSites is asked, and must live as long as the
// references to its outcome are used below.
CheckResult TrustedSites(const Context& context) {
    CheckResult result = Make(kTrustedSites, "Доверенные сайты", "Trusted sites");
    if (!FactsOf(context.kit).cryptoProvider) {
        Set(result, CheckStatus::Skip, "Этот комплект не использует доверенные сайты.",
            "This kit has no trusted sites.");
        return result;
    }
    if (!context.configuration) {
        Set(result, CheckStatus::Warn, "Доверенные сайты не проверены: " + NoDocumentRu(context) + ".",
            "The trusted sites could not be checked: " + NoDocumentEn(context) + ".");
        return result;
    }
    // Registered or not as the kit engine's own step decides it.
    Engine::KitEngine engine(context.configuration, context.kit, Engine::Mode::Check,
                             context.Machine(), Engine::Part::TrustedSites);
    Engine::Observer quiet;
    engine.Run(quiet);
    const Engine::SitesOutcome& outcome = engine.TrustedSites();
    const Engine::Sites& wanted = outcome.wanted;
    if (wanted.empty()) {
        Set(result, CheckStatus::Skip, "Настройки не требуют доверенных сайтов.",
            "The configuration names no trusted sites.");
        return result;
    }
    // No value means the list could not be read. An empty list is a different case: it was read
    // and holds nothing, so each wanted site counts as missing.
    if (!outcome.before) {
        Set(result, CheckStatus::Fail, "Не удалось прочитать доверенные сайты плагина КриптоПро.",
            "The CryptoPro plug-in's trusted sites could not be read.");
        return result;
    }
    // Only for the texts. With a and b wanted and b and c registered, missing is just a; the extra
    // c is not an error.
    std::vector<std::string> missing;
    for (const std::string& site : wanted)
        if (!outcome.before->count(site))
            missing.push_back(site);
    QJsonArray sites;
    for (const std::string& site : wanted)
        sites.append(QString::fromStdString(site));
    result.details.insert("sites", sites);
    // The engine's action gives the verdict, not the missing list, so the check agrees with what
    // the engine would do when applying.
    if (outcome.action == Engine::Action::Configure) {
        // What apply would leave: sites someone added stay in the list.
        result.fix.kind = Fix::Kind::AddTrustedSites;
        // The fix carries the complete list to be left behind, unlike the certificate fix, which
        // names only what is missing. Passing only the missing sites would lose the others
        // wherever the list is written as a whole.
        if (outcome.after)
            result.fix.items.assign(outcome.after->begin(), outcome.after->end());
        Set(result, CheckStatus::Fail, "Сайты не добавлены в доверенные: " + Core::Joined(missing, ", ") + ".",
            "Sites missing from the plug-in's trusted sites: " + Core::Joined(missing, ", ") + ".");
        return result;
    }
    Set(result, CheckStatus::Ok,
        "Доверенные сайты плагина КриптоПро добавлены (" + std::to_string(wanted.size()) + ").",
        "Every trusted site of the configuration is registered (" + std::to_string(wanted.size()) +
            ").");
    return result;
}

}  // namespace Kavrel::Readiness::Checks
