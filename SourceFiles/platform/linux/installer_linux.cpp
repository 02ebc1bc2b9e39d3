/*
 * Installs packages on Linux by running the system's own tools as child processes: from a
 * repository, from a package file, through an archive's install.sh, or by building with makepkg
 * for pacman. The Install methods check the names taken from the package's configuration, run the
 * tools through Run or RunScript and turn the result into a Status. Installer's Log and Failed
 * also keep the failure text in lastFailure_ for the caller. For deb files a group of free
 * functions works out whether dpkg alone will do or apt has to resolve dependencies. A dpkg or apt
 * run ended by its time-out sets a process-wide flag, and the next such run repairs the database
 * first.
 */
#include "platform/linux/installer_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include <QRegularExpression>

#include "core/logger.h"
#include "core/text.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"
#include "privilege/command_line.h"
#include "privilege/scratch_dir.h"
#include "privilege/session.h"

namespace Kavrel::Platform {
namespace {

using Core::Logger;
using Core::Status;

constexpr const char* kPrefix = "Installer: ";
constexpr const char* kInstalled = "packages installed successful";
constexpr const char* kExtracted = "files extracted successfull";

// Set when dpkg or apt was ended by its time-out: dpkg's database then
// holds a half-configured package that blocks every later install.
std::atomic<bool> dpkgInterrupted{false};

void Log(const std::string& text, Logger::Level level) {
    Logger::Log(kPrefix + text, level, true);
}

// apt takes an argument for a file only when it holds a "/"; the others
// resolve a relative path against a directory that is not ours to choose.
QString Absolute(const std::filesystem::path& path) {
    // The overload with an error code doesn't report a failure by exception; it gives an empty
    // path, and then the path is used as it was passed.
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return Core::ToQString(absolute.empty() ? path : absolute);
}

// A run that ended by its time-out says so in the row, not only in the log.
Status InstallFailure(const ProcessResult& run) {
    return run.TimedOut() ? Status::InstallTimedOut : Status::InstallFailed;
}

// Whether the run failed; its failure line is logged when it did.
bool Failed(const ProcessResult& run, const std::string& label, const char* failed = "failed") {
    if (run.Ok())
        return false;
    Log(run.Explain(label, failed), Logger::ErrorLevel);
    return true;
}

// Compares the text, not the pointers. Only tools that change dpkg's database count; the read-only
// queries further down go straight to RunProcess.
bool IsDpkgFamily(const char* tool) {
    return std::string(tool) == Tools::kDpkg_ || std::string(tool) == Tools::kApt_;
}

// The flag is read and cleared in one step, so of several threads only one runs the repair. A
// failed repair is logged and the installation goes on, to succeed or fail by itself.
void RecoverInterruptedDpkg() {
    if (!dpkgInterrupted.exchange(false))
        return;
    Log("dpkg --configure -a after an installation ended by its time-out", Logger::WarnLevel);
    Failed(RunProcess(PackageTool(Tools::Program(Tools::kDpkg_), {"--configure", "-a"})),
           "dpkg --configure -a");
}

// Runs a package tool with the long time-out and hands back the raw result; the caller decides
// through Failed what it means. The repair has to come before the tool starts, as a
// half-configured package would make this run fail too.
ProcessResult Run(const char* tool, const QStringList& arguments,
                  const QString& workingDirectory = QString()) {
    if (IsDpkgFamily(tool))
        RecoverInterruptedDpkg();
    const ProcessResult run =
        RunProcess(PackageTool(Tools::Program(tool), arguments, workingDirectory));
    if (run.TimedOut()) {
        Log(std::string(tool) + " was ended after its time-out of " +
                std::to_string(increasedTimeoutMsecs / 1000) + " s",
            Logger::ErrorLevel);
        if (IsDpkgFamily(tool))
            dpkgInterrupted = true;
    }
    return run;
}

// Takes the script's own path, where Run looks a tool up by its name through Tools::Program.
ProcessResult RunScript(const QString& script, const QStringList& arguments) {
    const ProcessResult run = RunProcess(PackageTool(script, arguments));
    if (run.TimedOut())
        Log("install.sh was ended after its time-out of " +
                std::to_string(increasedTimeoutMsecs / 1000) + " s",
            Logger::ErrorLevel);
    return run;
}

// Gives null when the directory can't be made, with the reason logged; callers must test the
// pointer before they ask for Path(). They hold it until the work in the directory is over.
std::unique_ptr<Privilege::ScratchDir> Scratch(const char* area) {
    std::string error;
    std::unique_ptr<Privilege::ScratchDir> dir = Privilege::ScratchDir::Create(area, &error);
    if (!dir)
        Log("no fresh directory to work in: " + error, Logger::ErrorLevel);
    return dir;
}

// Finds the account makepkg runs under, or creates it on first use; makepkg refuses to run as
// root. After useradd the account is looked up again, so the returned data comes from the system
// and not from the arguments. Empty when either step fails.
std::optional<Privilege::Account> BuildAccount() {
    if (std::optional<Privilege::Account> account =
            Privilege::AccountByName(Installer::kBuildAccount_))
        return account;
    const QStringList arguments{"--system", "--no-create-home", "--home-dir", "/nonexistent",
                                "--shell", "/usr/sbin/nologin", "--user-group", "--comment",
                                "orvant-installer package builds", Installer::kBuildAccount_};
    if (Failed(Run(Tools::kUseradd_, arguments), "useradd " + Core::Joined(arguments)))
        return std::nullopt;
    Log(std::string("created the build account ") + Installer::kBuildAccount_, Logger::InfoLevel);
    return Privilege::AccountByName(Installer::kBuildAccount_);
}

// What makepkg runs with: the system's own configuration, an empty home,
// nothing of the caller's.
QProcessEnvironment BuildEnvironment(const std::filesystem::path& home) {
    // Starts out empty, not as a copy of this process's environment, so PATH, HOME and the user
    // names have to be given here.
    QProcessEnvironment environment;
    environment.insert("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    environment.insert("HOME", Core::ToQString(home));
    environment.insert("USER", Installer::kBuildAccount_);
    environment.insert("LOGNAME", Installer::kBuildAccount_);
    environment.insert("LANG", "C");
    return environment;
}

// The umask takes bits away from mkdir's mode: under 077 a request for 0755 gives 0700. The chmod
// sets the bits exactly. A directory that already exists makes mkdir fail and counts as an error,
// so the caller knows a directory it gets is new.
bool MakeDirectory(const std::filesystem::path& dir, mode_t mode) {
    if (::mkdir(dir.c_str(), mode) == 0 && ::chmod(dir.c_str(), mode) == 0)
        return true;
    Log("cannot create " + dir.string(), Logger::ErrorLevel);
    return false;
}

}  // namespace

// Anything logged at error level or above also becomes lastFailure_, replacing the one before;
// lower levels leave it alone. Without a Russian text the row gets a general sentence that points
// to the log.
void Installer::Log(const std::string& text, int level, const std::string& ru) const {
    Platform::Log(text, Logger::Level(level));
    if (level >= Logger::ErrorLevel)
        lastFailure_ = Core::StepResult::Failure(
            Status::InstallFailed, text,
            ru.empty() ? "ошибка при подготовке установки (подробности в журнале)" : ru);
}

// The free Failed writes the log line; this one then records the same run in lastFailure_, with
// the time-out told apart from other failures. A successful run doesn't clear an earlier failure.
bool Installer::Failed(const ProcessResult& run, const std::string& label, const char* failed,
                       const char* program) const {
    if (!Platform::Failed(run, label, failed))
        return false;
    lastFailure_ = FailureOf(run, label, failed, program);
    return true;
}

// The Russian text names the tool by the first word of the label, after trimming: " pacman -U
// --noconfirm" gives "pacman". Where that word isn't the tool that failed, the caller passes
// program.
Core::StepResult Installer::FailureOf(const ProcessResult& run, const std::string& label,
                                      const char* failed, const char* program) {
    std::string tool = program ? program : Core::Trimmed(label);
    tool = tool.substr(0, tool.find(' '));
    return Core::StepResult::Failure(InstallFailure(run), run.Explain(label, failed),
                                     run.ExplainRu(tool));
}

// \A and \z tie the pattern to the whole string. "$" would also match before a final line break
// and let "name\n" through.
bool Installer::IsPlainItem(const QString& item) {
    static const QRegularExpression kItem(
        QStringLiteral("\\A%1\\z").arg(QString::fromLatin1(kItemPattern_)));
    return kItem.match(item).hasMatch();
}

// Splits a configuration entry into arguments for a tool and checks each one before any tool sees
// it. An entry that is present but empty splits into one empty item. On false the list may already
// be filled, so callers must not use it.
bool Installer::Items(Entry entry, QStringList& items) const {
    if (!entry.value) {
        Log(std::string("the package has no \"") + entry.key + "\" entry in its configuration",
            Logger::ErrorLevel,
            std::string("в описании пакета нет списка «") + entry.key + "»");
        return false;
    }
    // Split at each blank: two blanks in a row give an empty item, refused
    // below like any other item that is not a plain word.
    items = QString::fromStdString(*entry.value).split(' ');
    for (const QString& item : items) {
        if (!IsPlainItem(item)) {
            Log("refusing the package: \"" + Privilege::Printable(item.toStdString()) + "\" in \"" +
                    entry.key + "\" is not a package name or a plain word",
                Logger::ErrorLevel,
                "в описании пакета недопустимое имя «" + Privilege::Printable(item.toStdString()) +
                    "»");
            return false;
        }
    }
    return true;
}

// Installs by name with yum for Rpm and apt for the rest, so a pacman system has to go through
// InstallFromRepoArch. The "--" ends the options: what follows is read as package names.
Status Installer::InstallFromRepo(Entry packages) const {
    QStringList items;
    if (!Items(packages, items))
        return Status::InstallFailed;
    const char* tool = pkgMgrType_ == PkgMgrType::Rpm ? Tools::kYum_ : Tools::kApt_;
    const ProcessResult run = Run(tool, QStringList{"install", "-y", "--"} + items);
    if (Failed(run, std::string(tool) + " install"))
        return InstallFailure(run);
    Log(kInstalled, Logger::InfoLevel);
    return Status::Ok;
}

Status Installer::InstallFromRepoArch(Entry packages) const {
    QStringList items;
    if (!Items(packages, items))
        return Status::InstallFailed;
    const ProcessResult run = Run(Tools::kPacman_, QStringList{"--noconfirm", "-S", "--"} + items);
    if (Failed(run, "pacman install"))
        return InstallFailure(run);
    // By now the packages are in. The step still fails when the pcscd service can't be started,
    // and the caller sees InstallFailed although pacman succeeded.
    if (Failed(Run(Tools::kSudo_, {Tools::Program(Tools::kSystemctl_), "start", "pcscd"}),
               " sudo systemctl start pcscd"))
        return Status::InstallFailed;
    Log(kInstalled, Logger::InfoLevel);
    return Status::Ok;
}

// Turns the control fields into groups: a comma separates groups that must all be met, "|"
// separates alternatives of which one is enough. "Depends: a (>= 2), b | c" gives two groups, the
// first with one relation, the second with two. Anything not understood gives an empty optional
// and not a partial list, so a relation can't be dropped unnoticed.
std::optional<DebDependencies> ParseDebDependencies(const QByteArray& fields) {
    // "Field: value" lines; a value may go on in lines that begin with a blank.
    QByteArray joined;
    for (const QByteArray& line : fields.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        if (line.startsWith(' ') || line.startsWith('\t')) {
            // The blank keeps the last word of one line and the first of the next from running
            // together.
            joined += ' ' + line.trimmed();
            continue;
        }
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        const QByteArray field = line.left(colon);
        if (field != "Depends" && field != "Pre-Depends")
            return std::nullopt;
        // The comma in front keeps the fields apart; without it the last relation of Depends and
        // the first of Pre-Depends would form one group. The empty group it leaves at the start is
        // skipped below.
        joined += ',' + line.mid(colon + 1);
    }
    // What dpkg reads in a binary package's relation: a name, an optional
    // architecture qualifier and version. Architecture restrictions and build
    // profiles belong to source packages, and dpkg refuses them here, so
    // they match nothing.
    static const QRegularExpression kRelation(QRegularExpression::anchoredPattern(QStringLiteral(
        R"(([a-z0-9][a-z0-9.+-]*)(?::([a-z0-9][a-z0-9-]*))?\s*)"
        R"((?:\(\s*(<<|<=|=|>=|>>)\s*([^\s()]+)\s*\))?)")));
    DebDependencies groups;
    for (const QByteArray& group : joined.split(',')) {
        if (group.trimmed().isEmpty())
            continue;
        std::vector<DebRelation> alternatives;
        for (const QByteArray& alternative : group.split('|')) {
            const QRegularExpressionMatch m =
                kRelation.match(QString::fromLatin1(alternative.trimmed()));
            // A dangling "a |" ends here too: its second alternative is empty and doesn't match.
            if (!m.hasMatch())
                return std::nullopt;
            alternatives.push_back({m.captured(1).toStdString(), m.captured(2).toStdString(),
                                    m.captured(3).toStdString(), m.captured(4).toStdString()});
        }
        groups.push_back(std::move(alternatives));
    }
    return groups;
}

// Reads the answer of dpkg-query, one tab-separated line per installed package. A package that was
// removed but left its configuration has another status in the fourth column and is passed over,
// as is the empty piece after the last line break. One name can collect several instances, as when
// amd64 and i386 builds are installed side by side.
DebInstalled ParseDebInstalled(const QByteArray& query) {
    DebInstalled installed;
    for (const QByteArray& line : query.split('\n')) {
        const QList<QByteArray> columns = line.split('\t');
        if (columns.size() == 5 && columns[3] == "install ok installed" && !columns[1].isEmpty())
            installed[columns[0].toStdString()].push_back(
                {columns[1].toStdString(), columns[2].toStdString(), columns[4].toStdString()});
    }
    return installed;
}

namespace {

// dpkg's own rule (archsatisfied): a relation without a qualifier wants
// the depending package's architecture, unless the package installed is
// Multi-Arch: foreign; ":any" is met only by a Multi-Arch: allowed package;
// any other qualifier only by that very architecture. "all", on either
// side, stands for the machine's own. dpkg reads ":native" as an
// architecture of that name, which nothing installed has.
bool ArchitectureMet(const DebRelation& relation, const DebInstance& instance,
                     const std::string& packageArch, const std::string& nativeArch) {
    // On an amd64 machine "all" becomes "amd64" here, so an installed "all" package meets the
    // unqualified relation of an amd64 one. An i386 instance doesn't, unless it is marked foreign.
    const auto concrete = [&nativeArch](const std::string& arch) {
        return arch == "all" ? nativeArch : arch;
    };
    if (relation.arch.empty())
        return instance.multiArch == "foreign" ||
               concrete(instance.arch) == concrete(packageArch);
    if (relation.arch == "any")
        return instance.multiArch == "allowed";
    return concrete(instance.arch) == relation.arch;
}

// Writes a relation back in the control file's notation, such as "libc6:any (>= 2.17)", for the
// log.
std::string Shown(const DebRelation& relation) {
    std::string text = relation.name + (relation.arch.empty() ? "" : ":" + relation.arch);
    if (!relation.op.empty())
        text += " (" + relation.op + " " + relation.version + ")";
    return text;
}

}  // namespace

// Each group needs one installed instance of one of its alternatives. The first group without one
// ends the search and, when unmet is given, is written there as "a | b (>= 2)". No groups at all
// means true. The version test comes in as a function, so this logic runs without dpkg.
bool DebDependenciesMet(const DebDependencies& groups, const DebInstalled& installed,
                        const std::string& packageArch, const std::string& nativeArch,
                        const DebVersionAccepts& accepts, std::string* unmet) {
    for (const auto& group : groups) {
        bool met = false;
        for (const DebRelation& relation : group) {
            const auto found = installed.find(relation.name);
            if (found == installed.end())
                continue;
            for (const DebInstance& instance : found->second) {
                // Architecture and version must be met by the same instance; two instances that
                // each meet one half don't count. The version is asked last because
                // DpkgVersionAccepts starts a process for every question.
                met = ArchitectureMet(relation, instance, packageArch, nativeArch) &&
                      (relation.op.empty() ||
                       accepts(instance.version, relation.op, relation.version));
                if (met)
                    break;
            }
            if (met)
                break;
        }
        if (!met) {
            if (unmet) {
                std::vector<std::string> alternatives;
                for (const DebRelation& relation : group)
                    alternatives.push_back(Shown(relation));
                *unmet = Core::Joined(alternatives, " | ");
            }
            return false;
        }
    }
    return true;
}

// dpkg answers through its exit status. A comparison that can't be run therefore reads as "not
// accepted", which leads the caller to apt.
bool DpkgVersionAccepts(const std::string& installed, const std::string& op,
                        const std::string& version) {
    return RunProcess({Tools::Program(Tools::kDpkg_),
                       {"--compare-versions", QString::fromStdString(installed),
                        QString::fromStdString(op), QString::fromStdString(version)},
                       queryTimeoutMsecs})
        .Ok();
}

// True only when each relation is shown to be met by what is installed. Any doubt on the way, such
// as an unreadable control file, an unknown notation or a failed query, gives false with the
// reason in *why. InstallWithPkgMgr then leaves the work to apt.
bool DebDependenciesInstalled(const std::filesystem::path& file, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    // Asked for several fields, dpkg-deb prints them with their names in front, which the split
    // below and ParseDebDependencies rely on.
    const ProcessResult fields =
        RunProcess({Tools::Program(Tools::kDpkgDeb_),
                    {"-f", Absolute(file), "Architecture", "Depends", "Pre-Depends"},
                    queryTimeoutMsecs});
    if (!fields.Ok())
        return fail("its control file cannot be read");
    // The package's own architecture answers a relation without a
    // qualifier; the rest are its relations.
    QByteArray relations;
    std::string ownArch;
    // The Architecture line has to be taken out here, since ParseDebDependencies gives up on a
    // field other than Depends and Pre-Depends.
    for (const QByteArray& line : fields.output.split('\n')) {
        if (line.startsWith("Architecture:"))
            ownArch = line.mid(int(std::strlen("Architecture:"))).trimmed().toStdString();
        else
            relations += line + '\n';
    }
    const std::optional<DebDependencies> groups = ParseDebDependencies(relations);
    if (!groups)
        return fail("its dependencies are not all understood");
    // A package without relations needs neither the machine's architecture nor the package
    // database, so both queries are spared.
    if (groups->empty())
        return true;
    // "all", the package's or an installed one's, stands for this machine's.
    const ProcessResult nativeArch =
        RunProcess({Tools::Program(Tools::kDpkg_), {"--print-architecture"}, queryTimeoutMsecs});
    const std::string native = nativeArch.output.trimmed().toStdString();
    if (ownArch.empty() || !nativeArch.Ok() || native.empty())
        return fail("its architecture or the machine's cannot be told");
    QStringList names{"-W", "-f", kDebInstalledFormat, "--"};
    for (const auto& group : *groups)
        for (const DebRelation& relation : group)
            names << QString::fromStdString(relation.name);
    // A package may be named twice, once with a lower and once with an upper version bound; it is
    // asked for once.
    names.removeDuplicates();
    // Exit 1 only says that some name is unknown: those are not installed.
    const ProcessResult query =
        RunProcess({Tools::Program(Tools::kDpkgQuery_), names, queryTimeoutMsecs});
    if (!query.started || !query.finished || (query.exitCode != 0 && query.exitCode != 1))
        return fail("the package database cannot be read");
    std::string unmet;
    // The unmet text comes from the package's own control file, so it passes through Printable
    // before it reaches the log.
    if (!DebDependenciesMet(*groups, ParseDebInstalled(query.output), ownArch, native,
                            DpkgVersionAccepts, &unmet))
        return fail(Privilege::Printable(unmet) + " is not installed");
    return true;
}

// Installs one package file, with rpm for Rpm and dpkg for the rest. Only the control panel's
// package may change over to apt, after the dependency check; other tags go to rpm or dpkg
// directly.
Status Installer::InstallWithPkgMgr(const std::filesystem::path& file,
                                    Core::InternalTag tag) const {
    const char* tool = pkgMgrType_ == PkgMgrType::Rpm ? Tools::kRpm_ : Tools::kDpkg_;
    QStringList arguments{"-i", Absolute(file)};
    // apt resolves what the control panel still needs; with every
    // dependency in place dpkg alone does the same work in a fraction of
    // the time.
    if (tag == Core::InternalTag::RutokenControl && pkgMgrType_ != PkgMgrType::Rpm) {
        std::string why;
        if (DebDependenciesInstalled(file, &why)) {
            Log("every dependency of " + file.filename().string() + " is installed: dpkg -i",
                Logger::InfoLevel);
        } else {
            Log("not every dependency of " + file.filename().string() + " is installed (" +
                    why + "): apt install",
                Logger::InfoLevel);
            tool = Tools::kApt_;
            arguments = QStringList{"install", "-y", Absolute(file)};
        }
    }
    // Serves as log line and failure label alike. The tool's name must stay first, as FailureOf
    // takes the first word for the tool.
    const std::string command = std::string(tool) + " " + Core::Joined(arguments);
    Log(command, Logger::TraceLevel);
    const ProcessResult run = Run(tool, arguments);
    if (Failed(run, command))
        return InstallFailure(run);
    Log(kInstalled, Logger::InfoLevel);
    return Status::Ok;
}

// pacman -U fetches missing dependencies from the repositories itself, so no check like the one in
// InstallWithPkgMgr comes before it.
Status Installer::InstallWithPkgMgrArch(const std::filesystem::path& file) const {
    const QString path = Absolute(file);
    const ProcessResult run = Run(Tools::kPacman_, {"-U", "--noconfirm", path});
    if (Failed(run, " pacman -U --noconfirm" + path.toStdString()))
        return InstallFailure(run);
    Log(kInstalled, Logger::InfoLevel);
    return Status::Ok;
}

// Unpacks an archive and runs its install.sh, for two tags only. The install entry means something
// different for each: for CryptoProCsp its words are arguments of the script, for JacartaDrivers
// they are packages to install from the repository before the script runs without arguments.
Status Installer::InstallFromArchive(const std::filesystem::path& archive, Core::InternalTag tag,
                                     Entry install) const {
    QStringList items;
    if (tag != Core::InternalTag::CryptoProCsp && tag != Core::InternalTag::JacartaDrivers) {
        Log("no install script is run for a package with this tag", Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    if (!Items(install, items))
        return Status::InstallFailed;
    // A fresh directory for this installation only: no file of an earlier
    // archive can stand in for this one's script.
    const std::unique_ptr<Privilege::ScratchDir> dir = Scratch("unpack");
    if (!dir || !Extract(archive, dir->Path()))
        return Status::InstallFailed;
    // The archive unpacks into a folder named after it.
    const std::filesystem::path member =
        Core::WithoutLastExtension(archive).filename() / "install.sh";
    // The script must be checked and made executable after unpacking and before the run. member is
    // relative to the directory: for "a.tgz" it is "a/install.sh".
    if (!ExecRightsToScript(archive, dir->Path(), member))
        return Status::InstallFailed;
    // Run by its path: the checked file cannot be swapped meanwhile, as
    // nobody but root may write anywhere below the extraction directory.
    const QString script = Core::ToQString(dir->Path() / member);
    if (tag == Core::InternalTag::CryptoProCsp) {
        const QStringList arguments = QStringList{"--yes"} + items;
        const ProcessResult run = RunScript(script, arguments);
        if (Failed(run, "install.sh " + Core::Joined(arguments)))
            return InstallFailure(run);
    } else {
        // The script's own dependencies; the script runs whatever came of them.
        InstallFromRepo(install);
        const ProcessResult run = RunScript(script, {});
        if (Failed(run, "install.sh "))
            return InstallFailure(run);
    }
    Log(kInstalled, Logger::InfoLevel);
    return Status::Ok;
}

// Builds a pacman package from an archived recipe and installs it. Root unpacks the recipe, hands
// it to the build account, installs the listed dependencies, runs makepkg as that account, copies
// the packages out and installs the copies. The order matters: rights are given away only once the
// files are in place, and pacman gets the copies, not files in the account's tree.
Status Installer::InstallForArch(const std::filesystem::path& archive, Entry install) const {
    QStringList dependencies;
    if (!Items(install, dependencies))
        return Status::InstallFailed;
    const std::optional<Privilege::Account> account = BuildAccount();
    if (!account)
        return Status::InstallFailed;
    // Root prepares the build in a directory nobody else can reach; only
    // then is the recipe handed to the build account.
    const std::unique_ptr<Privilege::ScratchDir> dir = Scratch("build");
    if (!dir)
        return Status::InstallFailed;
    const std::filesystem::path source = dir->Path() / "src";
    const std::filesystem::path home = dir->Path() / "home";
    const std::filesystem::path built = dir->Path() / "out";
    // src and home will go to the build account. out keeps 0700 and stays with root, so the
    // account can't reach the packages copied there.
    if (!MakeDirectory(source, 0755) || !MakeDirectory(home, 0755) || !MakeDirectory(built, 0700) ||
        !Unzip(archive, source))
        return Status::InstallFailed;
    const QString owner = QString::fromStdString(account->name);
    // "name:" with nothing after the colon also sets the account's login group. With
    // --no-dereference a link changes owner itself and its target is left alone. out is not in the
    // list.
    if (Failed(Run(Tools::kChown_, {"-R", "--no-dereference", owner + ":", Core::ToQString(source),
                                    Core::ToQString(home)}),
               "chown -R " + account->name + " " + source.string()))
        return Status::InstallFailed;
    // Without search permission on the parent directory the account couldn't enter src, although
    // it owns it. This has to follow the chown, when nothing is left to prepare as root.
    if (::chmod(dir->Path().c_str(), 0755) != 0) {
        Log("cannot open " + dir->Path().string() + " to the build account", Logger::ErrorLevel);
        return Status::InstallFailed;
    }

    // pacman needs root while makepkg runs as the build account, so the listed dependencies are
    // installed here first and makepkg's -s finds them in place.
    if (Failed(Run(Tools::kPacman_, QStringList{"--noconfirm", "-S", "--"} + dependencies),
               "pacman -S --noconfirm "))
        return Status::InstallFailed;
    // Filled in by hand and not through PackageTool, because this run needs its own user,
    // environment and directory. -r takes away again what -s had to install for the build.
    ProcessOptions build;
    build.program = Tools::Program(Tools::kMakepkg_);
    build.arguments = QStringList{"-sr"};
    build.finishMsecs = increasedTimeoutMsecs;
    build.workingDirectory = Core::ToQString(source);
    build.environment = BuildEnvironment(home);
    build.user = owner;
    ProcessResult run = RunProcess(build);
    // The build account's files go as that account: root never walks a
    // tree someone else can change under it.
    ProcessOptions clean;
    clean.program = Tools::Program(Tools::kRm_);
    clean.arguments = QStringList{"-rf", "--", Core::ToQString(home)};
    clean.user = owner;
    // The result isn't looked at: files left behind don't change the outcome of the installation.
    const auto removeBuildFiles = [&clean, &source] {
        clean.arguments << Core::ToQString(source);
        RunProcess(clean);
    };
    // The label begins with "sudo", so "makepkg" is passed for FailureOf to name the right tool.
    if (Failed(run, "sudo -u " + account->name + " makepkg -sr", "failed", "makepkg")) {
        removeBuildFiles();
        return InstallFailure(run);
    }
    std::string error;
    // The copying must come before removeBuildFiles, which deletes src and the packages in it.
    // Once in out they are beyond the build account's reach, so what pacman installs as root stays
    // as it was copied.
    const std::vector<std::filesystem::path> packages =
        Privilege::CopyBuiltPackages(source, built, &error);
    removeBuildFiles();
    // An empty list counts as a failure even after a successful makepkg run, and error says why
    // nothing was taken.
    if (packages.empty()) {
        Log("no package to install: " + error, Logger::ErrorLevel);
        return Status::InstallFailed;
    }
    QStringList files;
    for (const std::filesystem::path& package : packages)
        files << Core::ToQString(package);
    // One recipe can yield several packages. They go into a single pacman call, so that packages
    // which depend on each other are resolved together.
    run = Run(Tools::kPacman_, QStringList{"-U", "--noconfirm", "--"} + files);
    if (Failed(run, "pacman -U --noconfirm " + Core::Joined(files)))
        return InstallFailure(run);
    Log(kInstalled, Logger::InfoLevel);
    return Status::Ok;
}

// Both kinds of archive must end up as dir/<archive name>/..., where InstallFromArchive looks for
// the script. A .tgz is expected to bring that folder along; a .zip is unpacked into a folder
// created for it here.
bool Installer::Extract(const std::filesystem::path& archive,
                        const std::filesystem::path& dir) const {
    const std::string extension = Core::LastExtension(archive);
    if (extension == ".tgz") {
        // Owners and modes come from root's defaults, not from the archive.
        if (Failed(Run(Tools::kTar_, {"zxvf", Core::ToQString(archive), "-C", Core::ToQString(dir),
                                      "--no-same-owner", "--no-same-permissions"}),
                   "tar "))
            return false;
    } else if (extension == ".zip") {
        if (pkgMgrType_ == PkgMgrType::Rpm || pkgMgrType_ == PkgMgrType::Deb) {
            const char* tool = pkgMgrType_ == PkgMgrType::Rpm ? Tools::kYum_ : Tools::kApt_;
            if (Failed(Run(tool, {"install", "unzip"}), std::string(tool) + " install unzip"))
                return false;
        }
        if (!Unzip(archive, dir / Core::WithoutLastExtension(archive).filename()))
            return false;
    } else {
        Log("unknown extension " + extension, Logger::ErrorLevel,
            "неизвестный вид архива «" + Privilege::Printable(extension) + "»");
        return false;
    }
    Log(kExtracted, Logger::InfoLevel);
    return true;
}

bool Installer::Unzip(const std::filesystem::path& archive,
                      const std::filesystem::path& destination) const {
    Log(" unzip -u -d " + destination.string() + " " + archive.string(), Logger::TraceLevel);
    QStringList arguments{"-u", "-d", Core::ToQString(destination), Core::ToQString(archive)};
    // -j drops the folders stored in the archive, so on Arch the files land directly in the
    // destination. InstallForArch needs this: makepkg looks for its PKGBUILD in the directory it
    // is started in, which is src itself.
    if (pkgMgrType_ == PkgMgrType::Arch)
        arguments.prepend("-j");
    if (Failed(Run(Tools::kUnzip_, arguments),
               "unzip " + archive.string() + " -u -d " + destination.string(), "failed:"))
        return false;
    Log(kExtracted, Logger::InfoLevel);
    return true;
}

// Gives the owner the right to run the script, after OpenFileBelow has accepted it as a file below
// dir. False means the script must not be run; the reason is then logged and in lastFailure_.
bool Installer::ExecRightsToScript(const std::filesystem::path& archive,
                                   const std::filesystem::path& dir,
                                   const std::filesystem::path& member) const {
    // The archive's pin covers its members, not what a link in it points to.
    const std::string what = "install.sh of \"" + Privilege::Printable(archive.string()) + "\"";
    std::string error;
    // Later steps work on this descriptor and not on the path, so the file that was checked is the
    // one whose mode changes.
    const int fd = Privilege::OpenFileBelow(dir, member, &error);
    if (fd < 0) {
        Log(what + " refused: " + error, Logger::ErrorLevel,
            "в архиве нет обычного файла install.sh");
        return false;
    }
    struct stat info {};
    // The mask keeps the permission bits and drops the file type that st_mode also holds: 0644
    // becomes 0744. If fstat fails, fchmod isn't tried, as there would be no mode to start from.
    const bool done =
        ::fstat(fd, &info) == 0 && ::fchmod(fd, (info.st_mode & 07777) | S_IXUSR) == 0;
    // Saved before close, which may set errno itself. The value has a meaning only when done is
    // false.
    const int changeError = errno;
    ::close(fd);
    if (!done)
        Log(what + ": \"" + Privilege::Printable(member.string()) +
                "\" cannot be made executable: " + std::strerror(changeError),
            Logger::ErrorLevel);
    return done;
}

}  // namespace Kavrel::Platform
