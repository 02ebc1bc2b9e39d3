/*
 * Installs and lists certificates by running certmgr as a child process. Opening a store only
 * remembers its type, and parameters() turns that into the "-store" arguments of each later run,
 * so choose the store before calling AddCert or ListCerts. Both return NoCryptoProvider when the
 * tool could not be started and UnknownError when its run failed. AddCert also keeps the reason
 * for LastFailure().
 */
#include "platform/linux/system_manager_linux.h"

#include <optional>

#include "core/global_holder.h"
#include "core/logger.h"
#include "platform/linux/cert_linux.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"
#include "platform/linux/user_linux.h"

namespace Kavrel::Crypto {

// Defined here so that callers of the crypto interface get the platform's class without naming it.
std::unique_ptr<SystemManager> SystemManager::Create() {
    return std::make_unique<Platform::SystemManager>();
}

}  // namespace Kavrel::Crypto

namespace Kavrel::Platform {
namespace {

using Core::Logger;
using Crypto::Status;
using Crypto::StoreType;

constexpr const char* kPrefix = "SystemManager::AddCert: ";

void LogError(const std::string& text) {
    Logger::Log(kPrefix + text, Logger::ErrorLevel, true);
}

}  // namespace

Status SystemManager::OpenSystemCertsStore(StoreType type) {
    // This has to come before the assignment, because CloseStore resets storeType to MachineRoot.
    CloseStore();
    storeType = type;
    return Status::Success;
}

void SystemManager::CloseStore() {
    storeType = StoreType::MachineRoot;
}

QString SystemManager::storeTypeToString(StoreType type) {
    switch (type) {
    case StoreType::UserPersonal: return "uMy";
    case StoreType::UserRoot: return "uRoot";
    case StoreType::MachinePersonal: return "mMy";
    case StoreType::MachineRoot: return "mRoot";
    case StoreType::MachineCa: return "mCA";
    }
    return QString();
}

QStringList SystemManager::parameters() const {
    return {"-store", storeTypeToString(storeType)};
}

Status SystemManager::AddCert(const Crypto::Cert& cert) {
    const QString certmgr = Tools::Program(Tools::kCertmgr_);
    QStringList installArgs = QStringList{"-inst"} + parameters();
    installArgs << "-file" << QString::fromStdString(cert.FilePath());
    // For log lines and LastFailure() only. The real arguments go to the child as a list, so a
    // file path with spaces needs no quoting.
    const std::string commandText = "certmgr -inst " + parameters().join(' ').toStdString() +
                                    " -file " + cert.FilePath();

    QString program = certmgr;
    QStringList arguments = installArgs;
    // A personal store is the desktop user's own, so the tool runs as that user.
    const bool personal =
        storeType == StoreType::UserPersonal || storeType == StoreType::MachinePersonal;
    if (personal && !Core::GlobalHolder::StartedUser().empty()) {
        const std::optional<std::string> user = StartedUserAccount(kPrefix);
        // Stopping here keeps the certificate out of another account's personal store, where the
        // user would not find it.
        if (!user) {
            Fail(commandText + " not run: no account to run it for");
            return Status::UnknownError;
        }
        program = Tools::Program(Tools::kSudo_);
        // For user "ann" and the store uMy this runs: sudo -u ann /opt/cprocsp/bin/amd64/certmgr
        // -inst -store uMy -file PATH.
        arguments = QStringList{"-u", QString::fromStdString(*user), certmgr} + installArgs;
    }

    ProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    options.environment = Tools::CLocaleEnvironment();
    const ProcessResult run = RunProcess(options);
    if (!run.started) {
        Fail("Could not start " + commandText + " error: " + run.errorText.toStdString());
        return Status::NoCryptoProvider;
    }
    // Covers a non-zero exit code, an ending by signal and a time-out alike; Explain adds the
    // tool's last error lines.
    if (!run.Ok()) {
        Fail(run.Explain(commandText));
        return Status::UnknownError;
    }
    return Status::Success;
}

void SystemManager::Fail(const std::string& text) {
    LogError(text);
    lastFailure_ = text;
}

Status SystemManager::ListCerts(std::vector<std::unique_ptr<Crypto::Cert>>& certs) {
    // Cleared before anything can fail, so an error return never leaves an earlier listing behind.
    certs.clear();
    ProcessOptions options;
    options.program = Tools::Program(Tools::kCertmgr_);
    options.arguments = QStringList{"-list"} + parameters();
    // Cert::ReadListings works on the tool's text, so its labels must not change with the system's
    // language.
    options.environment = Tools::CLocaleEnvironment();
    const std::string commandText = "certmgr -list " + parameters().join(' ').toStdString();
    const ProcessResult run = RunProcess(options);
    if (!run.started) {
        Logger::Log("SystemManager::ListCerts: Could not start " + commandText + " error: " +
                        run.errorText.toStdString(),
                    Logger::ErrorLevel, true);
        return Status::NoCryptoProvider;
    }
    // certmgr ends a listing of an empty store with this code.
    if (!run.Ok() && !run.output.contains("0x8010002c")) {
        Logger::Log("SystemManager::ListCerts: " + run.Explain(commandText), Logger::ErrorLevel,
                    true);
        return Status::UnknownError;
    }
    for (Cert& cert : Cert::ReadListings(run.output.split('\n')))
        certs.push_back(std::make_unique<Cert>(std::move(cert)));
    return Status::Success;
}

}  // namespace Kavrel::Platform
