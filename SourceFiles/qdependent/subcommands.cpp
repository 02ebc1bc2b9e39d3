#include "qdependent/application.h"
#include "readiness/probe.h"

namespace Kavrel::QDependent {
namespace {

int RunReadinessProbe(const Privilege::CommandLine& line, const std::vector<Privilege::Note>&) {
    return Readiness::RunProbeCommand(line.subcommandArguments);
}

}  // namespace

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> kCommands = {
        {Readiness::kProbeCommand, RunReadinessProbe, true},
    };
    return kCommands;
}

}  // namespace Kavrel::QDependent
