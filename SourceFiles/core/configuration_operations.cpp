/*
 * Carries out the steps of a kit that concern one package, checking it or installing and
 * configuring it, and adds the configured root certificates to the machine store. Each step writes
 * a start line and an outcome line to the log, both marked for sending. The package steps also
 * pass their state to the caller's progress callback, which may be empty.
 */
#include "core/configuration.h"
#include "core/logger.h"
#include "crypto/manager.h"

namespace Kavrel::Core {
namespace {

// Calling an empty std::function throws, so the guard lets callers pass no callback.
void Report(const ProgressCallback& progress, const Package& package, Status status, int percent = 0) {
    if (progress)
        progress(package.GuiName(), status, percent);
}

}  // namespace

bool Configuration::CheckPackage(const PackagePtr& package, const ProgressCallback& progress) const {
    static constexpr const char* kStep = "CheckingPackage";
    Logger::Log(kStep, Logger::Start, true);
    // Only Ok counts as installed; any other status is reported as NotFound.
    const bool found = package->IsInstalled() == Status::Ok;
    Report(progress, *package, found ? Status::Found : Status::NotFound);
    Logger::Log(kStep, found ? Logger::Successful : Logger::Unsuccessful, true);
    return found;
}

bool Configuration::Configure(const PackagePtr& package, const ProgressCallback& progress) const {
    static constexpr const char* kStep = "InstallingAndConfiguringPackages";
    Logger::Log(kStep, Logger::Start, true);

    if (package->IsInstalled() == Status::Ok) {
        const bool configured = package->Configure() == Status::Ok;
        Report(progress, *package, configured ? Status::Found : Status::ConfigureFailed);
        Logger::Log(kStep, configured ? Logger::Successful : Logger::Unsuccessful, true);
        return configured;
    }

    // The lambda borrows progress and package by reference, so it is valid only during this call.
    const Status installed = package->Install([&](int percent) {
        Report(progress, *package, Status::Downloading, percent);
    });
    Report(progress, *package, installed);
    // An optional package may fail without failing the kit.
    const bool kitGoesOn = !package->MandatoryDelivery();
    // Found counts as success beside Ok and goes on to Configure. InstallFailed on an optional
    // package returns true without configuring.
    if (installed != Status::Ok && installed != Status::Found) {
        Logger::Log(kStep, kitGoesOn ? Logger::Successful : Logger::Unsuccessful, true);
        return kitGoesOn;
    }
    if (package->Configure() != Status::Ok) {
        Report(progress, *package, Status::ConfigureFailed);
        Logger::Log(kStep, kitGoesOn ? Logger::Successful : Logger::Unsuccessful, true);
        return kitGoesOn;
    }
    Logger::Log(kStep, Logger::Successful, true);
    return true;
}

bool Configuration::InstallRootCerts() const {
    static constexpr const char* kStep = "InstallRootCerts";
    Logger::Log(kStep, Logger::Start, true);
    bool result = true;
    const Crypto::Manager manager;
    // A failed certificate does not end the loop, so the rest are still tried; an empty list gives
    // true.
    for (const std::string& url : rootCertsUrls)
        if (manager.AddCertToStore(url, Crypto::StoreType::MachineRoot) != Crypto::Status::Success)
            result = false;
    Logger::Log(kStep, result ? Logger::Successful : Logger::Unsuccessful, true);
    return result;
}

}  // namespace Kavrel::Core
