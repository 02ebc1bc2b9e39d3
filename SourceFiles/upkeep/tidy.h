#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What the program keeps of earlier runs: log files and downloads, within
// fixed bounds, oldest removed first, at the start of every run.
namespace Kavrel::Upkeep {

struct TidyLimits {
    // Log files of the window, diagnose and the fleet commands.
    std::size_t logRuns = 50;
    std::uintmax_t logBytes = std::uintmax_t(50) << 20;
    // Installers, certificates and documents in Downloads.
    std::uintmax_t downloadBytes = std::uintmax_t(1) << 30;
    std::chrono::hours downloadAge = std::chrono::hours(24 * 30);
    // Scratch directories a killed run left (staged bundles, unpacked
    // archives, builds); no run lasts this long.
    std::chrono::hours scratchAge = std::chrono::hours(48);
};

// Removes the oldest log files of dir until at most limits.logRuns remain
// and they take at most limits.logBytes; current is never removed. Returns
// the names removed.
std::vector<std::string> TidyLogs(const std::filesystem::path& dir,
                                  const std::filesystem::path& current,
                                  const TidyLimits& limits = {});

// Removes downloads older than limits.downloadAge, then the oldest until
// the folder takes at most limits.downloadBytes. Returns the names removed.
std::vector<std::string> TidyDownloads(const std::filesystem::path& dir,
                                       const TidyLimits& limits = {});

// Removes the scratch directories in each area below root (root/area/XXXXXX)
// last changed longer than limits.scratchAge ago, without following links.
// Returns the paths removed.
std::vector<std::string> TidyScratch(const std::filesystem::path& root,
                                     const std::vector<std::string>& areas,
                                     const TidyLimits& limits = {});

// What the start-up's tidy removed.
struct TidyReport {
    std::vector<std::string> logs;
    std::vector<std::string> downloads;
    std::vector<std::string> scratch;
};

// Both, for the run's own folders, and root's scratch areas, with a log
// line for what went.
TidyReport TidyRunFolders();

}  // namespace Kavrel::Upkeep
