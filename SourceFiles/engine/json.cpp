/*
 * Reads the configuration document's JSON into a Configuration. Json::CreateCfg loads the file and
 * refuses it only when it cannot be opened or its top level is no JSON object. It then has
 * SetPackages build the packages through Json::CreatePkg and sort them into kits, and fills in the
 * certificate addresses, their pins and the browser extensions. A digest that cannot be used is
 * kept as a mark, so that it is not mistaken for a missing one, while malformed intermediate
 * addresses and extension entries are dropped with a warning.
 */
#include "engine/json.h"

#include <cassert>
#include <map>
#include <optional>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include "core/json_values.h"
#include "core/logger.h"
#include "privilege/command_line.h"

namespace Kavrel::Engine {
namespace {

using Core::Logger;
using namespace Core::JsonValues;

std::string Quoted(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
}

// An empty value adds no key, so a key in the map means that the document gave something for it.
void StoreIfNotEmpty(Core::Package::Additionally& map, const char* key, const std::string& value) {
    if (!value.empty())
        map[key] = value;
}

// The hex SHA-256 of the installer file. Any other value asked for a pin
// that cannot be checked, so the package's installer is never fetched.
void ReadSha256(const QJsonObject& object, Core::Package& package) {
    const QJsonValue value = object.value(QStringLiteral("sha256"));
    // Only an absent key means that no pin was asked for; an explicit null is not undefined and
    // goes on to be marked malformed.
    if (value.isUndefined())
        return;
    static const QRegularExpression kDigest(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (value.isString() && kDigest.match(value.toString()).hasMatch()) {
        package.SetSha256(value.toString().toLower().toStdString());
        return;
    }
    // QJsonDocument takes only an array or an object at its top, so the value is wrapped in an
    // array and the brackets are cut off again: 5 becomes [5] and then 5.
    const QJsonArray wrapped{value};
    const QByteArray text = QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
    package.SetMalformedSha256(Privilege::Printable(text.mid(1, text.size() - 2).toStdString()));
}

// "machineRootCertsSha256": {"<address>": "<hex sha256>"}. A value that is
// no digest stays as written, so that its certificate is never added.
std::map<std::string, std::string> RootCertPins(const QJsonObject& top,
                                                const char* key = "machineRootCertsSha256") {
    std::map<std::string, std::string> pins;
    static const QRegularExpression kDigest(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QJsonObject object = GetObject(top, key);
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString value = it.value().toString();
        // toString gives an empty string for a number or an object, so the type and the pattern
        // both have to hold. An address that the document does not list gets no entry at all,
        // which keeps "no pin" apart from "malformed".
        const bool digest = it.value().isString() && kDigest.match(value).hasMatch();
        if (!digest)
            Logger::Log(std::string("CreateCfg: ") + key + " for " +
                            Privilege::Printable(it.key().toStdString()) +
                            " is not a SHA-256 digest; that certificate will not be added",
                        Logger::WarnLevel, true);
        // Digests are kept in lower case, so the same pin written in either case gives the same
        // string. The word "malformed" cannot clash with a digest, which has 64 characters;
        // AddDocumentCert refuses the certificate when it meets it.
        pins[it.key().toStdString()] = digest ? value.toLower().toStdString() : "malformed";
    }
    return pins;
}

// "machineIntermediateCertsToAdd": ["https://..."]. The key is newer than
// the document format most sites have, so an entry that is no web address
// is left out with a warning instead of failing the document.
std::vector<std::string> IntermediateCertUrls(const QJsonObject& top) {
    std::vector<std::string> urls;
    const QJsonValue value = top.value(QStringLiteral("machineIntermediateCertsToAdd"));
    // A missing key and an explicit null both mean an empty list and give no warning, unlike a
    // value of another type.
    if (value.isUndefined() || value.isNull())
        return urls;
    if (!value.isArray()) {
        Logger::Log("CreateCfg: machineIntermediateCertsToAdd is not a list; ignored",
                    Logger::WarnLevel, true);
        return urls;
    }
    // Plain http is accepted here, unlike for browser extensions; an address with a blank inside,
    // or with another scheme such as ftp, is dropped.
    static const QRegularExpression kAddress(QStringLiteral("^https?://[^\\s]+$"));
    for (const QJsonValue& entry : value.toArray()) {
        if (entry.isString() && kAddress.match(entry.toString()).hasMatch()) {
            urls.push_back(entry.toString().toStdString());
            continue;
        }
        const QByteArray text = QJsonDocument(QJsonArray{entry}).toJson(QJsonDocument::Compact);
        Logger::Log("CreateCfg: machineIntermediateCertsToAdd entry " +
                        Privilege::Printable(text.mid(1, text.size() - 2).toStdString(), 120) +
                        " is not a web address; ignored",
                    Logger::WarnLevel, true);
    }
    return urls;
}

void WarnExtension(const std::string& where, const std::string& why) {
    Logger::Log("CreateCfg: browserExtensions." + Privilege::Printable(where, 120) + " " + why +
                    "; ignored",
                Logger::WarnLevel, true);
}

// One family's entry: {"id": ..., "updateUrl"/"installUrl": "https://..."}.
// Chromium ids are 32 letters a-p (the key's hash spelled in them); Firefox
// ids are "name@domain" or a braced UUID. The address is fetched by the
// browser with no user at hand, so it is https or nothing.
std::optional<Core::BrowserExtension> ExtensionEntry(const QJsonValue& value, bool chromium,
                                                     const std::string& where) {
    // The checks run in the order object, id, address, and the first that fails ends the entry
    // with one warning; an entry wrong in both fields is reported for its id only.
    if (!value.isObject()) {
        WarnExtension(where, "is not an object");
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const char* urlKey = chromium ? "updateUrl" : "installUrl";
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue url = object.value(QLatin1String(urlKey));
    static const QRegularExpression kChromiumId(QStringLiteral("^[a-p]{32}$"));
    static const QRegularExpression kFirefoxId(QStringLiteral(
        "^([A-Za-z0-9._+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*|\\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-"
        "[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\})$"));
    // A ';' would end the id;url pair Chrome's list is made of.
    static const QRegularExpression kAddress(QStringLiteral("^https://[^\\s;/]+(/[^\\s;]*)?$"));
    // Gives the offending value as JSON for the warning, whatever its type, by the same array
    // wrapping as in ReadSha256.
    const auto shown = [](const QJsonValue& v) {
        const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        return Privilege::Printable(text.mid(1, text.size() - 2).toStdString(), 120);
    };
    if (!id.isString() || !(chromium ? kChromiumId : kFirefoxId).match(id.toString()).hasMatch()) {
        WarnExtension(where, "id " + shown(id) +
                                 (chromium ? " is not 32 letters a-p"
                                           : " is neither name@domain nor {uuid}"));
        return std::nullopt;
    }
    if (!url.isString() || !kAddress.match(url.toString()).hasMatch()) {
        WarnExtension(where, std::string(urlKey) + " " + shown(url) + " is not an https address");
        return std::nullopt;
    }
    // Reached only with both fields valid, so an extension never has an id without an address or
    // the reverse.
    return Core::BrowserExtension{id.toString().toStdString(), url.toString().toStdString()};
}

// "browserExtensions": {"<plug-in role>": {"chromium": {...}, "firefox": {...}}}.
// Newer than most documents: whatever is malformed is left out with a
// warning and the rest read.
std::map<Core::InternalTag, Core::PluginExtensions> BrowserExtensions(const QJsonObject& top) {
    std::map<Core::InternalTag, Core::PluginExtensions> extensions;
    const QJsonValue value = top.value(QStringLiteral("browserExtensions"));
    if (value.isUndefined() || value.isNull())
        return extensions;
    if (!value.isObject()) {
        Logger::Log("CreateCfg: browserExtensions is not an object; ignored", Logger::WarnLevel,
                    true);
        return extensions;
    }
    const QJsonObject plugins = value.toObject();
    for (auto plugin = plugins.begin(); plugin != plugins.end(); ++plugin) {
        const std::string role = plugin.key().toStdString();
        const Core::InternalTag tag = Core::ToInernalTag(role);
        // Other roles are refused even when they name a known package, since only these two
        // plug-ins are given browser extensions.
        if (tag != Core::InternalTag::CryptoProCadesPlugin &&
            tag != Core::InternalTag::RutokenPlugin) {
            WarnExtension(role, "is not a plug-in with a browser extension "
                                "(CryptoProCadesPlugin, RutokenPlugin)");
            continue;
        }
        if (!plugin.value().isObject()) {
            WarnExtension(role, "is not an object");
            continue;
        }
        // Each family is read on its own: a good chromium entry beside a bad firefox one leaves
        // found with chromium alone.
        Core::PluginExtensions found;
        const QJsonObject families = plugin.value().toObject();
        for (auto family = families.begin(); family != families.end(); ++family) {
            const std::string where = role + "." + family.key().toStdString();
            if (family.key() == QLatin1String("chromium"))
                found.chromium = ExtensionEntry(family.value(), true, where);
            else if (family.key() == QLatin1String("firefox"))
                found.firefox = ExtensionEntry(family.value(), false, where);
            else
                WarnExtension(where, "is not a browser family (chromium, firefox)");
        }
        // A role whose families were all refused gets no entry, so an entry in the result has at
        // least one extension to install.
        if (found.chromium || found.firefox)
            extensions[tag] = found;
    }
    return extensions;
}

}  // namespace

// Returns null when no Package could be created, and SetPackages skips such an element. A bad
// sha256 does not stop the package: it is built with the malformed mark set.
std::unique_ptr<Core::Package> Json::CreatePkg(const QJsonObject& object) {
    std::unique_ptr<Core::Package> package = Core::Package::Create();
    if (!package)
        return package;
    package->SetMandatoryDelivery(GetBool(object, "mandatoryDelivery"));
    package->SetTag(GetString(object, "packageTag"));
    package->SetDisplayName(GetString(object, "displayName"));
    package->SetDisplayNameEn(GetString(object, "displayNameEn"));
    // The fallback reads the display name back from the package, so SetDisplayName has to run
    // before this.
    std::string guiName = GetString(object, "guiName");
    package->SetGuiName(guiName.empty() ? package->DisplayName() : guiName);
    package->SetVersion(GetString(object, "version"));
    package->SetMinimumRequiredVersion(GetString(object, "minimumRequiredVersion"));
    package->SetDirectUrl(GetString(object, "directUrl"));
    package->SetInstallerName(GetString(object, "installerName"));
    ReadSha256(object, *package);

    const QJsonObject additionally = GetQJsonObj(object, "additionally");
    // packageManager is read as a single string, the other three through GetMultiString; each
    // lands in the map under its own name in the document.
    Core::Package::Additionally map;
    StoreIfNotEmpty(map, "trustedSites", GetMultiString(additionally, "trustedSites"));
    StoreIfNotEmpty(map, "packages", GetMultiString(additionally, "packages"));
    StoreIfNotEmpty(map, "install", GetMultiString(additionally, "install"));
    StoreIfNotEmpty(map, "packageManager", GetString(additionally, "packageManager"));
    package->SetAdditionally(map);

    package->SetPackageFiles(GetJsonArray(object, "packageFiles"));
    return package;
}

void SetPackages(const QJsonObject& object, Core::Configuration* configuration) {
    assert(configuration);
    const QJsonValue value = object.value(QStringLiteral("installationPackages"));
    // With the key missing, of another type or an empty list, none of the setters below is called
    // and the configuration keeps its initial package lists.
    if (!value.isArray() || value.toArray().isEmpty())
        return;
    const QJsonArray array = value.toArray();

    Core::Packages all;
    all.reserve(static_cast<size_t>(array.size()));
    std::map<Core::InstallKitType, Core::Packages> kits;
    // This loop only makes room in advance. A kit outside its range would still work, because
    // operator[] creates an empty list on first use.
    for (int kit = 0; kit <= static_cast<int>(Core::InstallKitType::JacartaWeb); ++kit)
        kits[Core::InstallKitType(kit)].reserve(6);

    for (const QJsonValue& element : array) {
        if (!element.isObject())
            continue;
        // One object is shared by every list it goes into: a package that belongs to two kits sits
        // in three lists, and a change made through one shows in the others.
        std::shared_ptr<Core::Package> package = Json::CreatePkg(element.toObject());
        if (!package)
            continue;
        for (Core::InstallKitType kit : Core::KitsOf(package->GetInternalTag()))
            kits[kit].push_back(package);
        // Added even when KitsOf names no kit, so the full list holds each package that was
        // created, in the document's order.
        all.push_back(package);
    }
    using Kit = Core::InstallKitType;
    // The setters run once the loop is done, so the lists are complete; a kit without packages is
    // given an empty list. A new kit needs its own line here, or its packages appear only in the
    // full list.
    configuration->SetAllPackages(all);
    configuration->SetCryptoProPackages(kits[Kit::CryptoPro]);
    configuration->SetCryptoProJacartaPackages(kits[Kit::CryptoProJacarta]);
    configuration->SetCryptoProRutokenPackages(kits[Kit::CryptoProRutoken]);
    configuration->SetJacartaFullPackages(kits[Kit::JacartaFull]);
    configuration->SetRutokenFullPackages(kits[Kit::RutokenFull]);
    configuration->SetJacartaWebPackages(kits[Kit::JacartaWeb]);
    configuration->SetRutokenPluginPackages(kits[Kit::RutokenPlugin]);
}

std::unique_ptr<Core::Configuration> Json::CreateCfg(const std::filesystem::path& path,
                                                     std::string* why) {
    // The same text goes with Start and with the closing Successful or Unsuccessful, so the log
    // shows how each reading ended; every return below has to log one of the two.
    const std::string step = "CreateCfg: " + Quoted(path);
    Logger::Log(step, Logger::Start, true);

    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        Logger::Log("CreateCfg: unable to open " + Quoted(path), Logger::ErrorLevel, true);
        Logger::Log(step, Logger::Unsuccessful, true);
        if (why)
            *why = "unable to open " + Quoted(path);
        return nullptr;
    }
    QByteArray content = file.readAll();
    // The JSON parser would reject bytes after the closing brace, so the content is cut at the
    // first NUL: an object followed by a NUL and leftovers is read as the object alone.
    const int nul = content.indexOf('\0');
    if (nul >= 0)
        content.truncate(nul);
    const QJsonDocument document = QJsonDocument::fromJson(content);
    // fromJson gives a null document for text it cannot parse; a top-level array parses but is
    // refused too, since the settings are looked up by key.
    if (document.isNull() || !document.isObject()) {
        Logger::Log("CreateCfg: bad json content in " + Quoted(path), Logger::ErrorLevel, true);
        Logger::Log(step, Logger::Unsuccessful, true);
        if (why)
            *why = "bad json content in " + Quoted(path);
        return nullptr;
    }
    const QJsonObject top = document.object();
    // From here on nothing returns null: a fault in a single setting is handled by its own reader
    // and does not lose the rest of the document.
    auto configuration = std::make_unique<Core::Configuration>();
    SetPackages(top, configuration.get());
    configuration->SetRootCertsUrls(GetStrings(top, "machineRootCertsToAdd"));
    configuration->SetRootCertPins(RootCertPins(top));
    configuration->SetIntermediateCertsUrls(IntermediateCertUrls(top));
    // The same reader with the other key, so a bad digest for an intermediate certificate becomes
    // "malformed" just as for a root.
    configuration->SetIntermediateCertPins(RootCertPins(top, "machineIntermediateCertsSha256"));
    configuration->SetBrowserExtensions(BrowserExtensions(top));
    Logger::Log(step, Logger::Successful, true);
    return configuration;
}

}  // namespace Kavrel::Engine
