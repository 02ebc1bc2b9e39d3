#include "platform/linux/installer_linux.h"

#include <optional>

#include "core/global_holder.h"
#include "core/logger.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"
#include "platform/linux/user_linux.h"

namespace Kavrel::Platform {
namespace {

using Core::Logger;
using Core::Status;

constexpr const char* kPrefix = "Installer: ";
constexpr const char* kInstalled = "packages installed successful";
constexpr const char* kExtracted = "files extracted successfull";

void Log(const std::string& text, Logger::Level level) {
    Logger::Log(kPrefix + text, level, true);
}

QString Q(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

std::string Joined(const QStringList& arguments) {
    return arguments.join(' ').toStdString();
}

ProcessResult Run(const char* tool, const QStringList& arguments,
                  const QString& workingDirectory = QString()) {
    return RunProcess(Tools::Program(tool), arguments, increasedTimeoutMsecs, workingDirectory);
}

// The text from the last "." of the file name on, or nothing.
std::string LastExtension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::filesystem::path WithoutLastExtension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? path : path.parent_path() / name.substr(0, dot);
}

}  // namespace

std::filesystem::path Installer::BuildRoot(const std::string& user) {
    return std::filesystem::path("/home") / user / ".local/share/Kavrel/";
}

bool Installer::Items(Entry entry, QStringList& items) const {
    if (!entry.value) {
        Log(std::string("the package has no \"") + entry.key + "\" entry in its configuration",
            Logger::ErrorLevel);
        return false;
    }
    // Split at each blank: two blanks in a row give an empty argument.
    items = QString::fromStdString(*entry.value).split(' ');
    return true;
}

Status Installer::InstallFromRepo(Entry packages) const {
    QStringList items;
    if (!Items(packages, items))
        return Status::InstallFailed;
    const char* tool = pkgMgrType_ == PkgMgrType::Rpm ? Tools::kYum_ : Tools::kApt_;
    const ProcessResult run = Run(tool, QStringList{"install", "-y"} + items);
    if (!run.Ok()) {
        Log(std::string(tool) + " install failed " + run.FailureTail(), Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    Log(kInstalled, Logger::InfoLevel);
    return Status::Ok;
}

Status Installer::InstallFromRepoArch(Entry packages) const {
    QStringList items;
    if (!Items(packages, items))
        return Status::InstallFailed;
    ProcessResult run = Run(Tools::kPacman_, QStringList{"--noconfirm", "-S"} + items);
    if (!run.Ok()) {
        Log("pacman install failed " + run.FailureTail(), Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    run = Run(Tools::kSudo_, {Tools::Program(Tools::kSystemctl_), "start", "pcscd"});
    if (!run.Ok()) {
        Log(" sudo systemctl start pcscd failed " + run.FailureTail(), Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    Log(kInstalled, Logger::InfoLevel);
    return Status::Ok;
}

Status Installer::InstallWithPkgMgr(const std::filesystem::path& file,
                                    Core::InternalTag tag) const {
    const char* tool = pkgMgrType_ == PkgMgrType::Rpm ? Tools::kRpm_ : Tools::kDpkg_;
    QStringList arguments{"-i", Q(file)};
    if (tag == Core::InternalTag::RutokenControl && pkgMgrType_ != PkgMgrType::Rpm) {
        tool = Tools::kApt_;
        arguments = QStringList{"install", "-y", Q(file)};
    }
    const std::string command = std::string(tool) + " " + Joined(arguments);
    Log(command, Logger::TraceLevel);
    const ProcessResult run = Run(tool, arguments);
    if (!run.Ok()) {
        Log(command + " failed " + run.FailureTail(), Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    Log(kInstalled, Logger::InfoLevel);
    return Status::Ok;
}

Status Installer::InstallWithPkgMgrArch(const std::filesystem::path& file) const {
    const ProcessResult run = Run(Tools::kPacman_, {"-U", "--noconfirm", Q(file)});
    if (!run.Ok()) {
        Log(" pacman -U --noconfirm" + file.string() + " failed " + run.FailureTail(),
            Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    Log(kInstalled, Logger::InfoLevel);
    return Status::Ok;
}

Status Installer::InstallFromArchive(const std::filesystem::path& archive, Core::InternalTag tag,
                                     Entry install) const {
    if (!Extract(archive))
        return Status::InstallFailed;
    // The archive unpacks into a folder named after it.
    const std::filesystem::path script = WithoutLastExtension(archive) / "install.sh";
    QStringList items;
    if (tag == Core::InternalTag::CryptoProCsp) {
        if (!Items(install, items) || !ExecRightsToScript(Q(script), "u+x"))
            return Status::InstallFailed;
        const QStringList arguments = QStringList{"--yes"} + items;
        const ProcessResult run = RunProcess(Q(script), arguments, increasedTimeoutMsecs);
        if (!run.Ok()) {
            Log("install.sh " + Joined(arguments) + " failed " + run.FailureTail(),
                Logger::ErrorLevel);
            return Status::InstallFailed;
        }
    } else if (tag == Core::InternalTag::JacartaDrivers) {
        if (!Items(install, items))
            return Status::InstallFailed;
        // The script's own dependencies; the script runs whatever came of them.
        InstallFromRepo(install);
        if (!ExecRightsToScript(Q(script), "u+x"))
            return Status::InstallFailed;
        const ProcessResult run = RunProcess(Q(script), {}, increasedTimeoutMsecs);
        if (!run.Ok()) {
            Log("install.sh  failed " + run.FailureTail(), Logger::ErrorLevel);
            return Status::InstallFailed;
        }
    } else {
        Log("no install script is run for a package with this tag", Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    Log(kInstalled, Logger::InfoLevel);
    return Status::Ok;
}

Status Installer::InstallForArch(const std::filesystem::path& archive, Entry install) const {
    QStringList dependencies;
    if (!Items(install, dependencies))
        return Status::InstallFailed;
    const std::optional<std::string> user = StartedUserAccount(kPrefix);
    if (!user)
        return Status::InstallFailed;
    const std::filesystem::path root = BuildRoot(*user);
    const std::filesystem::path buildDir = root / WithoutLastExtension(archive).filename();

    ProcessResult run = Run(Tools::kMkdir_, {"-p", Q(root)});
    if (!run.Ok()) {
        Log("mkdir -p " + root.string() + " failed " + run.FailureTail(), Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    if (!Extract(archive, buildDir))
        return Status::InstallFailed;
    // The build directory belongs to the user who builds in it; root installs
    // what comes out, so nobody else may write there.
    const QString owner = QString::fromStdString(*user);
    run = Run(Tools::kChown_, {"-R", owner, Q(buildDir)});
    if (!run.Ok()) {
        Log("chown -R " + *user + " " + buildDir.string() + " failed " + run.FailureTail(),
            Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    run = Run(Tools::kPacman_, QStringList{"--noconfirm", "-S"} + dependencies);
    if (!run.Ok()) {
        Log("pacman -S --noconfirm  failed " + run.FailureTail(), Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    run = Run(Tools::kSudo_, {"-u", owner, Tools::Program(Tools::kMakepkg_), "-sr"}, Q(buildDir));
    if (!run.Ok()) {
        Log("sudo -u " + *user + " makepkg -sr failed " + run.FailureTail(), Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    run = Run(Tools::kFind_,
              {Q(buildDir), "-maxdepth", "1", "-type", "f", "-name", "*.pkg.tar.zst"});
    if (!run.Ok()) {
        Log("find " + buildDir.string() + " -maxdepth 1 -type f -name *.pkg.tar.zst failed " +
                run.FailureTail(),
            Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    const QString package = QString::fromLocal8Bit(run.output).trimmed();
    run = Run(Tools::kPacman_, {"-U", "--noconfirm", package});
    if (!run.Ok()) {
        Log("pacman -U --noconfirm " + package.toStdString() + " failed " + run.FailureTail(),
            Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    Log(kInstalled, Logger::InfoLevel);
    return Status::Ok;
}

bool Installer::Extract(const std::filesystem::path& archive) const {
    const std::string extension = LastExtension(archive);
    if (extension == ".tgz") {
        const ProcessResult run =
            Run(Tools::kTar_, {"zxvf", Q(archive), "-C", Q(Core::GlobalHolder::DownloadDir())});
        if (!run.Ok()) {
            Log("tar  failed " + run.FailureTail(), Logger::ErrorLevel);
            return false;
        }
    } else if (extension == ".zip") {
        if (pkgMgrType_ == PkgMgrType::Rpm || pkgMgrType_ == PkgMgrType::Deb) {
            const char* tool = pkgMgrType_ == PkgMgrType::Rpm ? Tools::kYum_ : Tools::kApt_;
            const ProcessResult run = Run(tool, {"install", "unzip"});
            if (!run.Ok()) {
                Log(std::string(tool) + " install unzip failed " + run.FailureTail(),
                    Logger::ErrorLevel);
                return false;
            }
        }
        if (!Extract(archive, WithoutLastExtension(archive)))
            return false;
    } else {
        Log("unknown extension " + extension, Logger::ErrorLevel);
        return false;
    }
    Log(kExtracted, Logger::InfoLevel);
    return true;
}

bool Installer::Extract(const std::filesystem::path& archive,
                        const std::filesystem::path& destination) const {
    Log(" unzip -u -d " + destination.string() + " " + archive.string(), Logger::TraceLevel);
    QStringList arguments{"-u", "-d", Q(destination), Q(archive)};
    if (pkgMgrType_ == PkgMgrType::Arch)
        arguments.prepend("-j");
    const ProcessResult run = Run(Tools::kUnzip_, arguments);
    if (!run.Ok()) {
        Log("unzip " + archive.string() + " -u -d " + destination.string() + " failed: " +
                run.FailureTail(),
            Logger::ErrorLevel);
        return false;
    }
    Log(kExtracted, Logger::InfoLevel);
    return true;
}

bool Installer::ExecRightsToScript(const QString& path, const QString& mode) const {
    const ProcessResult run = Run(Tools::kChmod_, {mode, path});
    if (!run.Ok()) {
        Log("chmod " + mode.toStdString() + " " + path.toStdString() + " failed " +
                run.FailureTail(),
            Logger::ErrorLevel);
        return false;
    }
    return true;
}

}  // namespace Kavrel::Platform
