// Every suite logs with the program's clock, as the program installs it at
// its start: lines stamped with the time, the run's file named after it.
#include <memory>

#include "core/logger.h"
#include "platform/linux/system_info_linux.h"

namespace {

struct ProgramClock {
    ProgramClock() {
        Kavrel::Core::Logger::SetSystemInfo(
            std::make_unique<Kavrel::Platform::SystemInfoCollector>());
    }
};

const ProgramClock kProgramClock;

}  // namespace
