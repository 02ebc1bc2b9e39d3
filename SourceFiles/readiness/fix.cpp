// The fixes the checks offer. Each one does the least that repairs what its
// check found, and logs every step.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "core/logger.h"
#include "engine/kit_engine.h"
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

// Each missing directory of the path made 0755, so that a caller's umask
// never leaves a browser's host directory open to other users.
bool MakeDirectories(const std::filesystem::path& directory, std::string* why) {
    std::filesystem::path made;
    for (const std::filesystem::path& part : directory) {
        made /= part;
        if (::mkdir(made.c_str(), 0755) == 0) {
            if (::chmod(made.c_str(), 0755) != 0) {
                *why = std::strerror(errno);
                return false;
            }
        } else if (errno != EEXIST) {
            *why = std::strerror(errno);
            return false;
        }
    }
    return std::filesystem::is_directory(directory);
}

bool WriteManifest(const Context& context, const Fix& fix) {
    const QString source = QString::fromStdString(context.Path(fix.source.string()).string());
    const QString target = QString::fromStdString(context.Path(fix.target.string()).string());
    const bool derive = fix.kind == Fix::Kind::DeriveManifest;
    Log("writing " + fix.target.string() + (derive ? " from " : " as a copy of ") +
        fix.source.string() + (derive ? " with the callers the configuration names" : ""));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        Log("cannot read " + fix.source.string() + ": " + in.errorString().toStdString(),
            Logger::ErrorLevel);
        return false;
    }
    QByteArray content = in.read(1 << 20);
    if (derive) {
        QJsonParseError error{};
        QJsonObject manifest = QJsonDocument::fromJson(content, &error).object();
        if (error.error != QJsonParseError::NoError) {
            Log("cannot read " + fix.source.string() + ": " + error.errorString().toStdString(),
                Logger::ErrorLevel);
            return false;
        }
        manifest.remove(QStringLiteral("allowed_origins"));
        manifest.remove(QStringLiteral("allowed_extensions"));
        QJsonArray callers;
        for (const std::string& caller : fix.items)
            callers.append(QString::fromStdString(caller));
        manifest.insert(QString::fromStdString(fix.callersKey), callers);
        content = QJsonDocument(manifest).toJson();
    }
    const std::filesystem::path directory =
        std::filesystem::path(target.toStdString()).parent_path();
    std::string why;
    if (!MakeDirectories(directory, &why)) {
        Log("cannot create " + directory.string() + ": " + why, Logger::ErrorLevel);
        return false;
    }
    // Every browser runs as the desktop user: the copy is readable by all and
    // writable by root alone from its first byte, whatever the umask.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) ||
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ReadGroup | QFileDevice::ReadOther) ||
        out.write(content) != content.size() || !out.commit()) {
        Log("cannot write " + fix.target.string() + ": " + out.errorString().toStdString(),
            Logger::ErrorLevel);
        return false;
    }
    // The file was synced before its rename; the rename itself lasts once
    // the directory is.
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// The kit engine's own step for the part, in apply: what the window's
// configuration and apply would do about it, and nothing else.
bool RunEnginePart(const Context& context, Engine::Part part) {
    if (!context.configuration)
        return false;
    Engine::KitEngine engine(context.configuration, context.kit, Engine::Mode::Apply,
                             context.Machine(), part);
    Engine::Observer quiet;
    const Engine::Verdict verdict = engine.Run(quiet);
    const char* what = part == Engine::Part::RootCertificates           ? "root certificates: "
                       : part == Engine::Part::IntermediateCertificates ? "intermediate certificates: "
                       : part == Engine::Part::ExtensionPolicy          ? "extension policy: "
                                                                        : "trusted sites: ";
    Log(what + verdict.en,
        verdict.failed ? Logger::ErrorLevel : Logger::InfoLevel);
    return !verdict.failed && verdict.complete;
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
    case Fix::Kind::DeriveManifest:
        return WriteManifest(context, fix);
    case Fix::Kind::ConnectSnap:
        return RunTool(Platform::Tools::kSnap_,
                       {QStringLiteral("connect"), QString::fromStdString(fix.snap + ":pcscd")});
    case Fix::Kind::AddRootCertificates:
        Log("adding " + std::to_string(fix.items.size()) + " root certificates");
        return RunEnginePart(context, Engine::Part::RootCertificates);
    case Fix::Kind::AddIntermediateCertificates:
        // Every one the store lacks, as the configuration adds them, not
        // only the issuer the chain missed.
        Log("adding the configuration's missing intermediate certificates");
        return RunEnginePart(context, Engine::Part::IntermediateCertificates);
    case Fix::Kind::AddTrustedSites:
        Log("registering " + std::to_string(fix.items.size()) + " trusted sites");
        // Read again and merged: a site added since the check stays too.
        return RunEnginePart(context, Engine::Part::TrustedSites);
    case Fix::Kind::WriteExtensionPolicy:
        // Every browser's file, as the configuration writes them: the
        // browsers share the Firefox family's one.
        Log("writing the browsers' extension policy");
        return RunEnginePart(context, Engine::Part::ExtensionPolicy);
    }
    return false;
}

}  // namespace Kavrel::Readiness::Checks
