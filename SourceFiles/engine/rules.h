#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/configuration.h"

// What a kit is and when it is in place: the one answer the window, the
// fleet commands and the readiness check all give.
namespace Kavrel::Engine {

using Sites = std::set<std::string>;

// The stable words of the kits on command lines and in reports.
const std::vector<std::string>& KitWords();
std::string KitWord(Core::InstallKitType kit);
std::optional<Core::InstallKitType> KitFromWord(const std::string& word);

// The kits that contain the crypto provider. Only they have a machine root
// store to add the document's root certificates to, and a CAdES plug-in to
// register trusted sites with.
bool HasCryptoProvider(Core::InstallKitType kit);
bool CarriesRootCertificates(Core::InstallKitType kit);

// The root certificates a kit adds: the document's, when the kit carries them.
std::vector<std::string> RootCertificatesOf(const Core::Configuration& configuration,
                                            Core::InstallKitType kit);
// The intermediate authorities' certificates it adds, on the same terms.
std::vector<std::string> IntermediateCertificatesOf(const Core::Configuration& configuration,
                                                    Core::InstallKitType kit);

// The trusted sites the kit's CAdES plug-in packages name, blanks and
// duplicates dropped.
Sites WantedSites(const Core::Configuration& configuration, Core::InstallKitType kit);

// The browser extensions of the kit's plug-ins, by family, each once: what
// the extension policy forces (the readiness check asks
// Platform::BrowserPolicy::InPlace about them).
Core::PluginExtensions::List ExtensionsOf(const Core::Configuration& configuration,
                                          Core::InstallKitType kit);

// The package of the kit after whose step the plug-ins' browser extension
// policy is written: the last plug-in the document names an extension for.
std::optional<Core::PackagePtr> ExtensionPolicyAfter(const Core::Configuration& configuration,
                                                     Core::InstallKitType kit);

// True when every wanted site is registered: nothing to write.
bool SitesRegistered(const std::optional<Sites>& registered, const Sites& wanted);

}  // namespace Kavrel::Engine
