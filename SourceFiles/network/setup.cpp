#include "network/setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "core/logger.h"
#include "core/service_addresses.h"
#include "network/bundle.h"
#include "network/proxy.h"
#include "network/settings.h"

namespace Kavrel::Network {

namespace {

using Core::Logger;

// The organisation's CA: trusted only from a file root alone may change.
void TrustCaBundle(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    std::string why;
    if (fd < 0) {
        Logger::Log("Network: ca_bundle " + path + " cannot be opened, ignored", Logger::ErrorLevel,
                    true);
        return;
    }
    QByteArray pem;
    if (OwnedByRootAlone(fd, &why)) {
        char buffer[8192];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && pem.size() < 4 * 1024 * 1024)
            pem.append(buffer, int(got));
    }
    ::close(fd);
    if (!why.empty()) {
        Logger::Log("Network: ca_bundle " + path + " refused: " + why, Logger::ErrorLevel, true);
        return;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certificates.isEmpty()) {
        Logger::Log("Network: ca_bundle " + path + " holds no PEM certificate, ignored",
                    Logger::ErrorLevel, true);
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(config);
    Logger::Log("Network: trusting " + std::to_string(certificates.size()) +
                    " certificate(s) of ca_bundle " + path,
                Logger::InfoLevel, true);
}

}  // namespace

void PrepareNetwork() {
    const std::filesystem::path file = SettingsPath();
    SettingsRead read = ReadSettings(file);
    for (const Privilege::Note& note : read.notes)
        Logger::Log(note.text, Logger::Level(note.level), true);
    if (!read.found)
        Logger::Log("Settings: no " + file.string() + ", shipped values used", Logger::InfoLevel,
                    true);
    const Settings& s = read.settings;

    Core::ServiceUrls& services = Core::ServiceAddresses();
    if (s.configService)
        services.config = *s.configService;
    if (s.logService)
        services.log = *s.logService;
    if (s.logUpload && !*s.logUpload)
        services.log.clear();
    Logger::Log("Network: configuration service " + services.config + ", log service " +
                    (services.log.empty() ? std::string("off") : services.log),
                Logger::InfoLevel, true);
    if (s.caBundle)
        TrustCaBundle(*s.caBundle);

    std::vector<Privilege::Note> notes;
    const ProxyChoice choice = ChooseProxy(GatherProxySources(s.proxy, file.string()), notes);
    for (const Privilege::Note& note : notes)
        Logger::Log(note.text, Logger::Level(note.level), true);
    if (choice.proxy && choice.source == file.string() && !choice.proxy->password.empty() &&
        read.readableByAll)
        Logger::Log("Settings: " + file.string() +
                        " holds a proxy password and is readable by every account; make it "
                        "mode 0600",
                    Logger::WarnLevel, true);
    InstallProxy(choice);
    Logger::Log(choice.proxy ? "Network: proxy " + choice.proxy->Shown() + " from " + choice.source +
                                   (choice.noProxy.empty() ? std::string()
                                                           : " (no_proxy honoured)")
                             : "Network: no proxy: direct (" + choice.source + ")",
                Logger::InfoLevel, true);

    if (s.offlineSource) {
        std::string why;
        if (UseBundle(*s.offlineSource, &why))
            Logger::Log("Network: offline bundle " + *s.offlineSource +
                            ": every file comes from it",
                        Logger::InfoLevel, true);
        else {
            // Told to work offline: a bad bundle is no reason to go online.
            Logger::Log("Network: offline bundle refused: " + why, Logger::ErrorLevel, true);
            RefuseBundle(*s.offlineSource, why);
        }
    }
}

std::string DocumentUrlFor(const std::string& productType) {
    if (const auto bundle = CurrentBundle(); bundle && bundle->refused.empty())
        return bundle->manifest.documentUrl;
    return Core::CfgJsonUrlFor(Core::ServiceAddresses().config, productType);
}

}  // namespace Kavrel::Network
