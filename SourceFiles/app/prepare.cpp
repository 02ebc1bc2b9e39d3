#include "qdependent/startup.h"

#include <filesystem>
#include <memory>
#include <string>

#include "core/global_holder.h"
#include "core/logger.h"
#include "core/system_info_collector.h"
#include "core/version.h"
#include "platform/linux/system_info_collector.h"
#include "upkeep/tidy.h"

namespace Kavrel::QDependent {

void PrepareSystem() {
    const Platform::SystemInfoCollector info;
    const Core::SystemInfoCollector* collector = &info;
    Core::GlobalHolder::AdminRigths() = collector->AdminRights();
    Core::GlobalHolder::Guid() = collector->GenerateGuid();
    Core::GlobalHolder::Fingerprint() = collector->GetMachineFingerprint();
    // Explicit modes: the directories must not depend on the caller's umask.
    const auto make = [](const std::filesystem::path& dir) {
        if (std::filesystem::create_directory(dir))
            std::filesystem::permissions(dir, std::filesystem::perms(0755));
    };
    const std::filesystem::path data = collector->GetAppDataDir() / "Kavrel";
    make(data);
    Core::GlobalHolder::DataDir() = data;
    const std::filesystem::path downloads = data / "Downloads";
    make(downloads);
    Core::GlobalHolder::DownloadDir() = downloads;
}

namespace {

void AppendPair(std::string& line, const char* name, const std::string& value) {
    if (!line.empty())
        line += ' ';
    line += name;
    line += ": \"";
    line += value;
    line += '"';
}

}  // namespace

void LogStartInfo() {
    std::string line;
    AppendPair(line, "App", "orvant-installer");
    AppendPair(line, "Version", KAVREL_VERSION);
    const Platform::SystemInfoCollector collector;
    AppendPair(line, "OSName", collector.GetOSName());
    AppendPair(line, "Username", collector.UserName());
    AppendPair(line, "AdminPrivileges", Core::GlobalHolder::AdminRigths() ? "true" : "false");
    Core::Logger::Log(line, Core::Logger::InfoLevel, true);
}

void LogSystem() {
    Core::Logger::Log("Guid: " + Core::GlobalHolder::Guid() + " Fingerprint: " +
                          Core::GlobalHolder::Fingerprint(),
                      Core::Logger::TraceLevel, false);
}

void PrepareCore(const std::vector<Privilege::Note>& notes) {
    PrepareSystem();
    Core::Logger::Enable(true);
    LogSystem();
    Platform::SystemInfoCollector::LogDeferredWarnings();
    for (const Privilege::Note& note : notes)
        Core::Logger::Log(note.text, Core::Logger::Level(note.level), true);
    Upkeep::TidyRunFolders();
}

}  // namespace Kavrel::QDependent
