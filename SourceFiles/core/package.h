#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QJsonObject>

#include "core/core.h"
#include "core/step_result.h"

namespace Kavrel::Core {

// Role of a package, from its tag string.
enum class InternalTag : int {
    Unknown = 0,
    CryptoProCsp = 1,
    CryptoProCadesPlugin = 2,
    RutokenDrivers = 3,
    RutokenPkcs = 4,
    RutokenControl = 5,
    RutokenPlugin = 6,
    JacartaDrivers = 7,
    JcWebClient = 8,
};

InternalTag ToInernalTag(std::string_view tag);

// One installable component of a kit.
class Package {
public:
    using Additionally = std::map<std::string, std::string>;

    static std::unique_ptr<Package> Create();

    virtual ~Package() = default;
    virtual Status IsInstalled() const = 0;
    // Each step says what it came to, with why when it failed.
    virtual StepResult Install(const std::function<void(int)>& progress) const = 0;
    virtual StepResult Configure() const = 0;
    virtual void SetPackageFiles(const std::vector<QJsonObject>& entries) = 0;
    // The version the package manager reports for this package now; empty
    // when it is not fully installed or cannot be asked. For reports only:
    // whether a version is sufficient is IsInstalled's to say.
    virtual std::string InstalledVersion() const { return {}; }

    void SetMandatoryDelivery(bool value) { mandatoryDelivery = value; }
    void SetTag(const std::string& value) { tag = value; }
    void SetDisplayName(const std::string& value) { displayName = value; }
    void SetDisplayNameEn(const std::string& value) { displayNameEn = value; }
    void SetGuiName(const std::string& value) { guiName = value; }
    void SetVersion(const std::string& value) { version = value; }
    void SetMinimumRequiredVersion(const std::string& value) { minimumRequiredVersion = value; }
    void SetDirectUrl(const std::string& value) { directUrl = value; }
    void SetInstallerName(const std::string& value) { installerName = value; }
    void SetAdditionally(const Additionally& value) { additionally = value; }
    // Lower-case hex SHA-256 the downloaded installer must have; empty: unchecked.
    void SetSha256(const std::string& value) { sha256 = value; }
    const std::string& Sha256() const { return sha256; }
    const std::string& DirectUrl() const { return directUrl; }
    const std::string& InstallerName() const { return installerName; }
    // A pin the document asked for but wrote unreadably: the installer is
    // never fetched. The text is the document's, for the log.
    void SetMalformedSha256(const std::string& text) { malformedSha256 = text; }

    bool MandatoryDelivery() const { return mandatoryDelivery; }
    const std::string& GuiName() const { return guiName; }
    const std::string& Tag() const { return tag; }
    const std::string& MinimumRequiredVersion() const { return minimumRequiredVersion; }
    std::string DisplayName() const;
    std::string PrettyName() const;
    InternalTag GetInternalTag() const { return ToInernalTag(tag); }

    // Fetches directUrl into the download directory as installerName.
    StepResult Download(const std::function<void(int)>& progress,
                        std::filesystem::path* path = nullptr) const;

protected:
    bool mandatoryDelivery = true;
    std::string tag;
    std::string displayName;
    std::string displayNameEn;
    std::string guiName;
    std::string version;
    std::string minimumRequiredVersion;
    std::string directUrl;
    std::string installerName;
    Additionally additionally;
    std::string sha256;
    std::optional<std::string> malformedSha256;
};

}  // namespace Kavrel::Core
