#include "branch/startup.h"

#include "branch/service_addresses.h"

#include <array>
#include <memory>

#include "core/global_holder.h"
#include "core/logger.h"
#include "core/system_info_collector.h"
#include "qdependent/resource_loader.h"

namespace Kavrel::Branch {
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
    AppendPair(line, "Version", "1.1.2");
    if (std::unique_ptr<Core::SystemInfoCollector> collector = Core::SystemInfoCollector::Create()) {
        AppendPair(line, "OSName", collector->GetOSName());
        AppendPair(line, "Username", collector->UserName());
    }
    AppendPair(line, "AdminPrivileges", Core::GlobalHolder::AdminRigths() ? "true" : "false");
    Core::Logger::Log(line, Core::Logger::InfoLevel, true);
}

void LoadFonts() {
    // The styles use weights 400 and 500 only; each face costs start-up time.
    static const std::array<const char*, 2> kFonts = {
        ":/branch/fonts/ubuntu/Ubuntu-Medium.ttf",
        ":/branch/fonts/ubuntu/Ubuntu-Regular.ttf",
    };
    for (const char* font : kFonts)
        QDependent::ResourceLoader::LoadFont(QString::fromLatin1(font));
}

std::string CfgJsonUrlFor(const std::string& serviceBase, const std::string& productType) {
    static const std::array<const char*, 5> kRpmFamily = {"redos", "altlinux", "centos",
                                                          "fedora", "rhel"};
    for (const char* rpm : kRpmFamily)
        if (productType == rpm)
            return serviceBase + "/api/resources/download/linux_rpm_config.json";
    return serviceBase + "/api/resources/download/linux_deb_config.json";
}

std::string LogsSendingUrlFor(const std::string& serviceBase) {
    return serviceBase + "/signlog/";
}

ServiceUrls& ServiceAddresses() {
    static ServiceUrls urls{KAVREL_CONFIG_SERVICE_URL, KAVREL_LOG_SERVICE_URL,
                            KAVREL_CONFIG_PUBLIC_KEY};
    return urls;
}

}  // namespace Kavrel::Branch
