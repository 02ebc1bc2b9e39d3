/*
 * Builds service addresses by appending fixed paths to a base, and holds the current service
 * settings in one process-wide object.
 */
#include "core/service_addresses.h"

#include <array>

#include "core/deployment.h"

namespace Kavrel::Core {

std::string CfgJsonUrlFor(const std::string& serviceBase, const std::string& productType) {
    static const std::array<const char*, 5> kRpmFamily = {"redos", "altlinux", "centos",
                                                          "fedora", "rhel"};
    // Exact match: "redos" gets the RPM document, while an unknown or empty type falls through to
    // the DEB one.
    for (const char* rpm : kRpmFamily)
        if (productType == rpm)
            return serviceBase + "/api/resources/download/linux_rpm_config.json";
    return serviceBase + "/api/resources/download/linux_deb_config.json";
}

std::string LogsSendingUrlFor(const std::string& serviceBase) {
    // No service: log upload is off.
    return serviceBase.empty() ? std::string() : serviceBase + "/signlog/";
}

// Callers can write through the reference and no lock guards it, so change it before other threads
// read it.
ServiceUrls& ServiceAddresses() {
    static ServiceUrls urls{KAVREL_CONFIG_SERVICE_URL, KAVREL_LOG_SERVICE_URL,
                            KAVREL_CONFIG_PUBLIC_KEY};
    return urls;
}

}  // namespace Kavrel::Core
