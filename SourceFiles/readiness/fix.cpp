// The fixes the checks offer. Each one does the least that repairs what its
// check found, and logs every step.

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/logger.h"
#include "crypto/manager.h"
#include "platform/linux/package_linux.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"
#include "readiness/checks.h"

namespace Kavrel::Readiness::Checks {
namespace {

using Core::Logger;

constexpr const char* kPrefix = "Readiness: fix: ";

void Log(const std::string& text, Logger::Level level = Logger::InfoLevel) {
    Logger::Log(kPrefix + text, level, true);
}

bool RunTool(const char* tool, const QStringList& arguments) {
    const std::string command = std::string(tool) + " " + arguments.join(' ').toStdString();
    Log("running " + command);
    const Platform::ProcessResult run = Platform::RunProcess(
        {Platform::Tools::Program(tool), arguments, Platform::increasedTimeoutMsecs});
    if (run.Ok())
        return true;
    Log(run.Explain(command), Logger::ErrorLevel);
    return false;
}

bool StartService(const Fix& fix) {
    for (const std::string& command : fix.commands)
        if (!RunTool(Platform::Tools::kSystemctl_,
                     {QString::fromStdString(command), QStringLiteral("pcscd.socket")}))
            return false;
    return !fix.commands.empty();
}

bool WriteManifest(const Context& context, const Fix& fix) {
    const QString source = QString::fromStdString(context.Path(fix.source.string()).string());
    const QString target = QString::fromStdString(context.Path(fix.target.string()).string());
    Log("writing " + fix.target.string() + " as a copy of " + fix.source.string());
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        Log("cannot read " + fix.source.string() + ": " + in.errorString().toStdString(),
            Logger::ErrorLevel);
        return false;
    }
    const QByteArray content = in.read(1 << 20);
    const QString directory = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(directory)) {
        Log("cannot create " + directory.toStdString(), Logger::ErrorLevel);
        return false;
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit()) {
        Log("cannot write " + fix.target.string() + ": " + out.errorString().toStdString(),
            Logger::ErrorLevel);
        return false;
    }
    // Every browser runs as the desktop user: the copy is readable by all.
    ::chmod(target.toLocal8Bit().constData(), 0644);
    return true;
}

bool AddRootCertificates(const Fix& fix) {
    const Crypto::Manager manager;
    bool all = !fix.items.empty();
    for (const std::string& url : fix.items)
        if (manager.AddCertToStore(url, Crypto::StoreType::MachineRoot) != Crypto::Status::Success)
            all = false;
    return all;
}

}  // namespace

bool Apply(const Context& context, const CheckResult& result) {
    const Fix& fix = result.fix;
    switch (fix.kind) {
    case Fix::Kind::None:
        return false;
    case Fix::Kind::StartService:
        return StartService(fix);
    case Fix::Kind::WriteManifest:
        return WriteManifest(context, fix);
    case Fix::Kind::ConnectSnap:
        return RunTool(Platform::Tools::kSnap_,
                       {QStringLiteral("connect"), QString::fromStdString(fix.snap + ":pcscd")});
    case Fix::Kind::AddRootCertificates:
        return AddRootCertificates(fix);
    case Fix::Kind::AddTrustedSites:
        Log("registering " + std::to_string(fix.items.size()) + " trusted sites");
        return Platform::CryptoProPlugAddTrustedSites({fix.items.begin(), fix.items.end()});
    }
    return false;
}

}  // namespace Kavrel::Readiness::Checks
