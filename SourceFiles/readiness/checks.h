#pragma once

// The checks one by one; readiness.cpp plans and dispatches them.

#include <string>
#include <vector>

#include "readiness/browsers.h"
#include "readiness/readiness.h"

namespace Kavrel::Readiness {

// What a kit brings that the checks look for.
struct KitFacts {
    bool cryptoProvider = false;  // CryptoPro CSP, its stores and trusted sites
    // The token's PKCS#11 library file name; empty: the kit has none of its own.
    std::string tokenModule;
    std::string tokenRu;  // "Рутокен", for the reasons
    std::string tokenEn;
    // The browser plug-in's native-messaging host name; empty: no plug-in
    // host. hostIsPrefix: every host whose name begins with it.
    std::string pluginHost;
    bool hostIsPrefix = false;
};
KitFacts FactsOf(Core::InstallKitType kit);

namespace Checks {

// Stable ids.
constexpr const char* kService = "smartcard_service";
constexpr const char* kReaders = "smartcard_readers";
constexpr const char* kTokenLibrary = "token_library";
constexpr const char* kCryptoProvider = "crypto_provider";
constexpr const char* kBrowserPlugin = "browser_plugin";  // ".<browser>" per browser
constexpr const char* kSnapInterface = "snap_pcscd";      // ".<snap>" per snap browser
constexpr const char* kBrowserExtension = "browser_extension";  // ".<browser>" per browser
constexpr const char* kRootCertificates = "root_certificates";
constexpr const char* kTrustedSites = "trusted_sites";
constexpr const char* kUserCertificate = "user_certificate";    // ".<thumbprint prefix>" each
constexpr const char* kUserCertificates = "user_certificates";  // when none can be listed

CheckResult SmartCardService(const Context& context);
CheckResult Readers(const Context& context);
CheckResult TokenLibrary(const Context& context);
CheckResult CryptoProvider(const Context& context);
CheckResult BrowserPlugin(const Context& context, const std::string& browserKey);
// Without browsers, or for a kit without a plug-in host.
CheckResult NoBrowserPlugin(const Context& context);
CheckResult SnapInterface(const Context& context, const std::string& snap);
// For the browsers whose family the configuration names an extension for.
std::vector<PlannedCheck> PlanBrowserExtensions(const Context& context,
                                                const std::vector<BrowserKind>& browsers);
CheckResult BrowserExtension(const Context& context, const std::string& browserKey);
CheckResult RootCertificates(const Context& context);
CheckResult TrustedSites(const Context& context);

// Carries out the fix a result offers; true when it went through. Every
// step is logged.
bool Apply(const Context& context, const CheckResult& result);

// Result helpers.
CheckResult Make(const char* id, const char* titleRu, const char* titleEn);
void Set(CheckResult& result, CheckStatus status, std::string reasonRu, std::string reasonEn);
// "1 день", "3 дня", "11 дней": n and the Russian word that goes with it.
std::string CountRu(long n, const char* one, const char* few, const char* many);
// "1 day", "3 days".
std::string CountEn(long n, const char* one, const char* many);

}  // namespace Checks
}  // namespace Kavrel::Readiness
