/*
 * Deletes what earlier runs left behind, within the bounds of TidyLimits. TidyRunFolders handles
 * logs, then downloads, then, for root only, scratch directories, and gathers the successful
 * removals in one report. Logs and downloads share a listing sorted newest first, so recent files
 * use up the byte budget before older ones. Scratch directories are judged by age alone and go as
 * whole trees.
 */
#include "upkeep/tidy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/global_holder.h"
#include "core/logger.h"
#include "core/text.h"
#include "privilege/scratch_dir.h"

namespace Kavrel::Upkeep {
namespace {

namespace fs = std::filesystem;

struct Entry {
    fs::path path;
    std::uintmax_t bytes = 0;
    fs::file_time_type modified;
};

// Regular files only, links not followed: nothing outside the folder is
// ever looked at, let alone removed.
std::vector<Entry> Files(const fs::path& dir) {
    std::vector<Entry> files;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        // Skipping with error set does not end the walk: a successful increment clears it before
        // the loop tests it.
        if (error || !fs::is_regular_file(status))
            continue;
        Entry entry{it->path(), it->file_size(error), it->last_write_time(error)};
        if (!error)
            files.push_back(std::move(entry));
    }
    // Newest first; names (which hold the time) break ties.
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.path > b.path;
    });
    return files;
}

// Lists a name only when something was deleted; a file already gone makes fs::remove return false
// and is not listed.
bool Remove(const fs::path& path, std::vector<std::string>& removed) {
    std::error_code error;
    if (!fs::remove(path, error))
        return false;
    removed.push_back(path.filename().string());
    return true;
}

}  // namespace

std::vector<std::string> TidyLogs(const fs::path& dir, const fs::path& current,
                                  const TidyLimits& limits) {
    std::vector<std::string> removed;
    std::error_code error;
    // Both sides are resolved the same way, so a relative or linked spelling of the current log
    // still matches, even before the file exists. An empty current protects nothing.
    const fs::path self = current.empty() ? fs::path() : fs::weakly_canonical(current, error);
    const auto isCurrent = [&self](const Entry& e) {
        std::error_code ignored;
        return !self.empty() && fs::weakly_canonical(e.path, ignored) == self;
    };
    std::vector<Entry> logs;
    for (Entry& e : Files(dir))
        if (e.path.extension() == ".txt")
            logs.push_back(std::move(e));
    // The current run's file counts first and always stays.
    std::stable_partition(logs.begin(), logs.end(), isCurrent);
    std::size_t kept = 0;
    std::uintmax_t bytes = 0;
    for (const Entry& e : logs) {
        // The current file is charged first, whatever its size. With the defaults it leaves room
        // for 49 others, and if it takes 10 MiB they share 40 MiB.
        if (isCurrent(e) || (kept < limits.logRuns && bytes + e.bytes <= limits.logBytes)) {
            ++kept;
            bytes += e.bytes;
        } else {
            Remove(e.path, removed);
        }
    }
    return removed;
}

std::vector<std::string> TidyDownloads(const fs::path& dir, const TidyLimits& limits) {
    std::vector<std::string> removed;
    const fs::file_time_type oldest = fs::file_time_type::clock::now() - limits.downloadAge;
    std::uintmax_t bytes = 0;
    for (const Entry& e : Files(dir)) {
        // Only files that stay count towards bytes. With the 1 GiB default, a 700 MiB file
        // followed by an older one of 400 MiB makes 1100 MiB, over 1024, so the older one goes.
        if (e.modified >= oldest && bytes + e.bytes <= limits.downloadBytes) {
            bytes += e.bytes;
            continue;
        }
        Remove(e.path, removed);
    }
    return removed;
}

std::vector<std::string> TidyScratch(const fs::path& root, const std::vector<std::string>& areas,
                                     const TidyLimits& limits) {
    std::vector<std::string> removed;
    const auto now = fs::file_time_type::clock::now();
    for (const std::string& area : areas) {
        std::error_code error;
        const fs::path dir = root / area;
        if (!fs::is_directory(fs::symlink_status(dir, error)))
            continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
            std::error_code entryError;
            // is_directory follows links, so a link to a directory is caught only by the second
            // test.
            if (!entry.is_directory(entryError) || entry.is_symlink(entryError))
                continue;
            const auto changed = entry.last_write_time(entryError);
            // This is the directory's own time, which moves when entries directly inside it come
            // or go, not when a deeper file is written; scratchAge must therefore stay longer than
            // a run can last.
            if (entryError || now - changed < limits.scratchAge)
                continue;
            if (Privilege::RemoveTree(entry.path()))
                removed.push_back(entry.path().string());
        }
    }
    return removed;
}

TidyReport TidyRunFolders() {
    using Core::Logger;
    TidyReport report;
    const fs::path logs = Core::GlobalHolder::DataDir() / Logger::kDirName_;
    report.logs = TidyLogs(logs, Logger::Instance().CurrentPath());
    // Removal runs newest first, so the last name is the oldest.
    if (!report.logs.empty())
        Logger::Log("Upkeep: removed " + std::to_string(report.logs.size()) +
                        " old log files, the oldest " + report.logs.back(),
                    Logger::InfoLevel, false);
    report.downloads = TidyDownloads(Core::GlobalHolder::DownloadDir());
    if (!report.downloads.empty())
        Logger::Log("Upkeep: removed from Downloads: " + Core::Joined(report.downloads, ", "),
                    Logger::InfoLevel, false);
    if (::geteuid() != 0)
        return report;
    report.scratch = TidyScratch(Privilege::ScratchDir::Root(), {"bundle", "unpack", "build"});
    if (!report.scratch.empty())
        Logger::Log("Upkeep: removed what killed runs left: " + Core::Joined(report.scratch, ", "),
                    Logger::InfoLevel, false);
    return report;
}

}  // namespace Kavrel::Upkeep
