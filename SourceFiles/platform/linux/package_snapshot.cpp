/*
 * Answers questions about installed packages from one table per package manager, filled by as few
 * listing commands as possible. Expect gathers names without running anything; the first Ask or
 * AnyHalfDone hands those not yet covered to ReadPending, which builds one query, runs it, judges
 * its exit and parses its output. Ask then picks packages out of the collected list by prefix. A
 * failed read is remembered like a good one until Invalidate, so that call has to follow a step
 * that changes packages. Use makes a snapshot the thread's current one for a scope.
 */
#include "platform/linux/package_snapshot.h"

#include <algorithm>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/logger.h"
#include "platform/linux/tools.h"

namespace Kavrel::Platform {
namespace {

using Core::Logger;
using PkgMgrType = Installer::PkgMgrType;

constexpr const char* kDetection = "Detection: ";
constexpr const char* kFullyInstalled = "install ok installed";
constexpr const char* kNoMatch = "dpkg-query: no packages found matching ";

// Not owned, and null on a thread with no live Use.
thread_local PackageSnapshot* current = nullptr;

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

const char* ToolOf(PkgMgrType type) {
    switch (type) {
    case PkgMgrType::Deb: return Tools::kDpkgQuery_;
    case PkgMgrType::Rpm: return Tools::kRpm_;
    case PkgMgrType::Arch: return Tools::kPacman_;
    case PkgMgrType::Undetermined: break;
    }
    return "";
}

// The command as a shell would take it, for the log.
std::string Shown(const char* tool, const QStringList& arguments) {
    std::string shown = tool;
    for (const QString& argument : arguments) {
        // Only the format strings hold these characters. The quotes are for the log: RunProcess
        // gets the arguments as a list and no shell sees them.
        const bool quoted = argument.contains('$') || argument.contains('%');
        shown += " " + (quoted ? "'" + argument.toStdString() + "'" : argument.toStdString());
    }
    return shown;
}

}  // namespace

// An empty state passes because rpm and pacman lines carry none. "deinstall ok config-files"
// fails: its settings remain but the package is gone.
bool ListedPackage::FullyInstalled() const {
    return state.empty() || state == kFullyInstalled;
}

bool ListedPackage::Purged() const {
    // The leading space makes it match a whole last word, as in "unknown ok not-installed".
    static const std::string kPurged = " not-installed";
    return state.size() >= kPurged.size() &&
           state.compare(state.size() - kPurged.size(), kPurged.size(), kPurged) == 0;
}

bool ListedPackage::HalfDone() const {
    const QStringList words = QString::fromStdString(state).split(' ', Qt::SkipEmptyParts);
    if (words.size() != 3)
        return false;
    static const QStringList kBetween{"half-installed", "unpacked", "half-configured",
                                      "triggers-awaited", "triggers-pending"};
    // Either the flag or the status is enough: "install reinstreq installed" counts by its second
    // word, "install ok unpacked" by its third.
    return words[1] == "reinstreq" || kBetween.contains(words[2]);
}

ProcessOptions ListingQuery(PkgMgrType type, const std::vector<std::string>& names) {
    ProcessOptions options;
    options.program = Tools::Program(ToolOf(type));
    // The C locale: dpkg-query's "no packages found" is read by its words.
    options.environment = Tools::CLocaleEnvironment();
    // The name "abc" becomes "abc*", which the tool itself matches, since no shell is there to
    // expand the star.
    QStringList patterns;
    for (const std::string& name : names)
        patterns << QString::fromStdString(name) + "*";
    switch (type) {
    case PkgMgrType::Deb:
        // The doubled backslashes leave \t and \n as text for the tool to expand; ParseListing
        // relies on this field order.
        options.arguments = QStringList{"-W", "-f", "${Package}\\t${Status}\\t${Version}\\n", "--"} +
                            patterns;
        break;
    case PkgMgrType::Rpm:
        options.arguments =
            QStringList{"-qa", "--qf", "%{NAME}\\t%{VERSION}-%{RELEASE}\\n", "--"} + patterns;
        break;
    case PkgMgrType::Arch:
        options.arguments = QStringList{"-Q"};
        break;
    case PkgMgrType::Undetermined:
        break;
    }
    return options;
}

bool ListingAnswered(PkgMgrType type, const ProcessResult& run) {
    if (run.Ok())
        return true;
    // With several patterns, exit code 1 may come with good lines for the names that did match, so
    // the output is still worth parsing.
    if (type != PkgMgrType::Deb || !run.started || !run.finished || run.exitCode != 1)
        return false;
    bool said = false;
    for (const QByteArray& line : run.errors.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        // One line of any other kind turns the whole run into a failure, even beside "no packages"
        // lines.
        if (!line.startsWith(kNoMatch))
            return false;
        said = true;
    }
    return said;
}

std::vector<ListedPackage> ParseListing(PkgMgrType type, const QByteArray& output) {
    std::vector<ListedPackage> listed;
    for (const QByteArray& line : output.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        ListedPackage package;
        if (type == PkgMgrType::Arch) {
            const QList<QByteArray> fields = line.trimmed().split(' ');
            package.name = fields.value(0).toStdString();
            package.version = fields.value(1).toStdString();
        } else {
            // Split before trimming: trimming the line first would drop a leading tab and shift
            // the state into an empty name's place. A missing field reads as empty.
            const QList<QByteArray> fields = line.split('\t');
            package.name = fields.value(0).trimmed().toStdString();
            if (type == PkgMgrType::Deb) {
                package.state = fields.value(1).trimmed().toStdString();
                package.version = fields.value(2).trimmed().toStdString();
            } else {
                package.version = fields.value(1).trimmed().toStdString();
            }
        }
        if (!package.name.empty())
            listed.push_back(std::move(package));
    }
    return listed;
}

void PackageSnapshot::Expect(PkgMgrType type, const std::vector<std::string>& names) {
    if (type == PkgMgrType::Undetermined)
        return;
    Table& table = tables_[type];
    for (const std::string& name : names)
        if (std::find(table.names.begin(), table.names.end(), name) == table.names.end())
            table.names.push_back(name);
}

// The names stay, so the next question reads them all again in one query.
void PackageSnapshot::Invalidate() {
    for (auto& [type, table] : tables_) {
        (void)type;
        table.covered.clear();
        table.listed.clear();
        table.everything = false;
    }
}

PackageSnapshot::Answer PackageSnapshot::Ask(PkgMgrType type, const std::string& name) {
    Answer answer;
    if (type == PkgMgrType::Undetermined)
        return answer;
    Expect(type, {name});
    Table& table = tables_[type];
    // A full listing covers names first asked after it, with the result that read had, failure
    // included.
    if (table.everything && !table.covered.count(name))
        table.covered[name] = table.everythingRead;
    if (!table.covered.count(name))
        ReadPending(type, table);
    // The entry exists by now: Expect put the name in the table, and ReadPending covers each name
    // there.
    answer.read = table.covered[name];
    // The list mixes the packages of all names read so far, hence the filter.
    for (const ListedPackage& package : table.listed)
        if (StartsWith(package.name, name))
            answer.packages.push_back(package);
    return answer;
}

// Also false when the read failed, and for rpm and pacman, whose packages have no state to judge.
bool PackageSnapshot::AnyHalfDone(PkgMgrType type) {
    if (type == PkgMgrType::Undetermined)
        return false;
    Table& table = tables_[type];
    ReadPending(type, table);
    return std::any_of(table.listed.begin(), table.listed.end(),
                       [](const ListedPackage& listed) { return listed.HalfDone(); });
}

// Every name not covered yet, in one query.
void PackageSnapshot::ReadPending(PkgMgrType type, Table& table) {
    std::vector<std::string> pending;
    for (const std::string& name : table.names) {
        if (table.covered.count(name))
            continue;
        // Never an option or a pattern for the tool: such a name has no package.
        if (Installer::IsPlainItem(QString::fromStdString(name)))
            pending.push_back(name);
        else
            table.covered[name] = Read::Ok;
    }
    // Must stop here: without a pattern dpkg-query and rpm would list every package.
    if (pending.empty())
        return;
    const ProcessOptions options = ListingQuery(type, pending);
    Logger::Log(std::string(kDetection) + "starting " + Shown(ToolOf(type), options.arguments),
                Logger::InfoLevel, true);
    ++queries_;
    const ProcessResult run = RunProcess(options);
    Read read = Read::Ok;
    if (!run.started) {
        Logger::Log(std::string(kDetection) + "Could not start package manager " +
                        run.errorText.toStdString(),
                    Logger::ErrorLevel, true);
        read = Read::NotStarted;
    } else if (!ListingAnswered(type, run)) {
        Logger::Log(kDetection + run.Explain("package manager"), Logger::ErrorLevel, true);
        read = Read::Failed;
    } else {
        const std::vector<ListedPackage> listed = ParseListing(type, run.output);
        table.listed.insert(table.listed.end(), listed.begin(), listed.end());
    }
    // Failures are recorded too, so a broken package manager is not started again for the same
    // names before Invalidate.
    for (const std::string& name : pending)
        table.covered[name] = read;
    if (type == PkgMgrType::Arch) {
        table.everything = true;
        table.everythingRead = read;
    }
}

// Keeps the earlier pointer so that Uses can nest; they must end in reverse order, on the thread
// that made them, and before their snapshots do.
PackageSnapshot::Use::Use(PackageSnapshot& snapshot) : previous_(current) {
    current = &snapshot;
}

PackageSnapshot::Use::~Use() {
    current = previous_;
}

PackageSnapshot* PackageSnapshot::Current() {
    return current;
}

}  // namespace Kavrel::Platform
