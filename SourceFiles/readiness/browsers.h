#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QStringList>

#include "readiness/readiness.h"

namespace Kavrel::Readiness {

// Browsers of the Chromium family read "allowed_origins" from a host
// manifest, Firefox reads "allowed_extensions"; a copy never crosses families.
enum class BrowserFamily { Chromium, Firefox };

// One browser as the plug-in check sees it.
struct BrowserKind {
    std::string key;  // "chromium", "firefox-snap", ...: the id's last part
    std::string nameRu;
    std::string nameEn;
    BrowserFamily family = BrowserFamily::Chromium;
    // System-wide native-messaging host directories the browser reads, in
    // the order a missing manifest is written to; empty: not checked.
    std::vector<std::string> directories;
    std::string snap;  // the snap's name for a snap browser
};

// The browsers behind desktop-entry ids, each once, in a fixed order.
std::vector<BrowserKind> BrowsersFromIds(const QStringList& ids);
std::optional<BrowserKind> BrowserByKey(const std::string& key);
// Every directory a browser of the family reads, for copies.
std::vector<std::string> FamilyDirectories(BrowserFamily family);

// What a host manifest file comes to.
struct ManifestState {
    enum class Kind { Missing, Invalid, Valid };
    Kind kind = Kind::Missing;
    std::string problemEn;  // Invalid: what is wrong, with the parse error
    std::string problemRu;
    std::string hostProgram;  // the "path" it names
};

// Reads <directory>/<host>.json under the context's root: valid JSON, an
// object named host, of type "stdio", with the family's list of allowed
// callers, naming an absolute host program that exists and may be run.
ManifestState InspectManifest(const Context& context, const std::string& directory,
                              const std::string& host, BrowserFamily family);
ManifestState InspectManifestText(const Context& context, const QByteArray& text,
                                  const std::string& host, BrowserFamily family);

// The native-messaging hosts of the plug-in that are installed for any
// browser: the host itself, or for a prefix every "<prefix>*.json" found.
std::vector<std::string> PluginHosts(const Context& context, const std::string& host,
                                     bool isPrefix);

// Snap's own listing of a snap's interfaces: whether its "pcscd" plug is
// connected (true), not connected (false), or absent (none).
std::optional<bool> PcscdPlugConnected(const QByteArray& connections, const std::string& snap);

}  // namespace Kavrel::Readiness
