/*
 * Applies the settings file to the process at start-up and records the outcome in the run context.
 * Settings are read first, then the service addresses, the CA, the bundle key, the proxy and the
 * offline source follow, each logged as it is settled. The proxy is only registered here as a
 * callback that chooses later. The addresses live in shared state that the TLS code and the
 * document URL also read, so a change made there reaches them.
 */
#include "network/setup.h"

#include <optional>

#include <QByteArray>
#include <QSslCertificate>

#include "core/logger.h"
#include "core/service_addresses.h"
#include "network/bundle.h"
#include "network/proxy.h"
#include "network/service_tls.h"
#include "network/settings.h"
#include "privilege/document_signature.h"
#include "privilege/held_file.h"

namespace Kavrel::Network {

namespace {

using Core::Logger;

// A file root trusts: it and every directory above it root's alone.
std::optional<std::string> ReadRootFile(const std::string& path, std::size_t maxBytes,
                                        std::string* why) {
    std::optional<Privilege::HeldFile> held = Privilege::OpenRootFile(path, why);
    if (!held)
        return std::nullopt;
    return Privilege::ReadAll(held->fd.Get(), maxBytes, why);
}

// The organisation's CA, for its own services only.
void TrustCaBundle(const std::string& path) {
    std::string why;
    // At most 4 MiB is accepted, room for a bundle of many certificates.
    const std::optional<std::string> pem = ReadRootFile(path, 4u << 20, &why);
    if (!pem) {
        Logger::Log("Network: ca_bundle " + path + " refused: " + why, Logger::ErrorLevel, true);
        return;
    }
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromData(QByteArray::fromStdString(*pem), QSsl::Pem);
    // A readable file may still hold nothing usable as PEM. Stopping here leaves the services with
    // the system's CAs and keeps the log from claiming otherwise.
    if (certificates.isEmpty()) {
        Logger::Log("Network: ca_bundle " + path + " holds no PEM certificate, ignored",
                    Logger::ErrorLevel, true);
        return;
    }
    SetServiceCaCertificates(certificates);
    Logger::Log("Network: trusting " + std::to_string(certificates.size()) +
                    " certificate(s) of ca_bundle " + path +
                    " for the configuration and log services",
                Logger::InfoLevel, true);
}

// The organisation's key for signed bundles.
void TrustBundleKey(const std::string& path) {
    std::string why;
    const std::optional<std::string> key = ReadRootFile(path, 16u << 10, &why);
    // The fingerprint doubles as the validity check: an empty one means the text held no usable
    // key. It is computed only when the file could be read, so that why still explains a failed
    // read.
    const std::string fingerprint = key ? Privilege::KeyFingerprint(*key) : std::string();
    if (!key || fingerprint.empty()) {
        Logger::Log("Network: bundle_public_key " + path + " refused: " +
                        (key ? std::string("no Ed25519 public key in it") : why),
                    Logger::ErrorLevel, true);
        return;
    }
    // The current keys are copied, one field is changed and the set is put back, so the other keys
    // in it stay as they were.
    BundleKeys keys = CurrentBundleKeys();
    keys.organisation = *key;
    SetBundleKeys(keys);
    Logger::Log("Network: bundles signed with key " + fingerprint.substr(0, 16) + " of " + path +
                    " are accepted from any directory",
                Logger::InfoLevel, true);
}

}  // namespace

void PrepareNetwork(RunContext& run) {
    const std::filesystem::path file = SettingsPath();
    SettingsRead read = ReadSettings(file);
    for (const Privilege::Note& note : read.notes)
        Logger::Log(note.text, Logger::Level(note.level), true);
    if (!read.found)
        Logger::Log("Settings: no " + file.string() + ", shipped values used", Logger::InfoLevel,
                    true);
    const Settings& s = read.settings;

    // A reference to the shared addresses, not a copy: the assignments below take effect for the
    // whole process at once.
    Core::ServiceUrls& services = Core::ServiceAddresses();
    if (s.configService)
        services.config = *s.configService;
    if (s.logService)
        services.log = *s.logService;
    // Uploading is switched off by an empty log address, which wins over a log_service given in
    // the same file. log_upload = on changes nothing here, since it only leaves the address as it
    // is.
    if (s.logUpload && !*s.logUpload)
        services.log.clear();
    Logger::Log("Network: configuration service " + services.config + ", log service " +
                    (services.log.empty() ? std::string("off") : services.log),
                Logger::InfoLevel, true);
    if (s.caBundle)
        TrustCaBundle(*s.caBundle);
    if (s.bundlePublicKey)
        TrustBundleKey(*s.bundlePublicKey);

    // apt is asked for its proxy only by a run that connects elsewhere.
    InstallProxyWhenNeeded([settingsProxy = s.proxy, settingsFile = file.string(),
                            readableByAll = read.readableByAll] {
        // This body may run long after PrepareNetwork has returned, so it captures copies of the
        // path, the proxy text and the readability flag, and no reference to run or read.
        std::vector<Privilege::Note> notes;
        const ProxyChoice choice =
            ChooseProxy(GatherProxySources(settingsProxy, settingsFile), notes);
        for (const Privilege::Note& note : notes)
            Logger::Log(note.text, Logger::Level(note.level), true);
        // The warning is limited to a password that came from the settings file itself, because
        // readableByAll describes that file and says nothing about the other proxy sources.
        if (choice.proxy && choice.source == settingsFile && !choice.proxy->password.empty() &&
            readableByAll)
            Logger::Log("Settings: " + settingsFile +
                            " holds a proxy password and is readable by every account; make it "
                            "mode 0600",
                        Logger::WarnLevel, true);
        Logger::Log(choice.proxy ? "Network: proxy " + choice.proxy->Shown() + " from " +
                                       choice.source +
                                       (choice.noProxy.empty() ? std::string()
                                                               : " (no_proxy honoured)")
                                 : "Network: no proxy: direct (" + choice.source + ")",
                    Logger::InfoLevel, true);
        return choice;
    });

    if (s.offlineSource) {
        std::string why;
        if (UseBundle(*s.offlineSource, &why))
            Logger::Log("Network: offline bundle " + *s.offlineSource +
                            ": every file comes from it",
                        Logger::InfoLevel, true);
        else {
            // Told to work offline: a bad bundle is no reason to go online.
            Logger::Log("Network: offline bundle refused: " + why, Logger::ErrorLevel, true);
            // The refusal and its reason are recorded with the bundle state, so the bundle stays
            // known as refused instead of looking as if none had been configured.
            RefuseBundle(*s.offlineSource, why);
        }
    }
    // run gets a snapshot of the addresses; later changes to the shared ones do not show in it.
    run.services = services;
    // The move comes last because s refers into read and is used up to this point.
    run.settings = std::move(read);
}

std::string DocumentUrlFor(const std::string& productType) {
    // opened is read only after refused proves empty, as a refused bundle need not have one. With
    // no bundle, or a refused one, the URL is built from the service address in force at the time
    // of the call.
    if (const auto bundle = CurrentBundle(); bundle && bundle->refused.empty())
        return bundle->opened->manifest.documentUrl;
    return Core::CfgJsonUrlFor(Core::ServiceAddresses().config, productType);
}

}  // namespace Kavrel::Network
