#include <cstdio>
#include <exception>

#include <QSysInfo>

#include "branch/startup.h"
#include "qdependent/application.h"
#include "readiness/diagnose.h"
#include "readiness/probe.h"

namespace Kavrel::QDependent {
namespace {

int RunDiagnose(const Privilege::CommandLine& line, const std::vector<Privilege::Note>& notes) {
    // Monitoring reads any exit but 0 to 2 as "the check could not run".
    try {
        PrepareCore(notes);
    } catch (const std::exception& error) {
        std::fprintf(stdout, "READINESS UNKNOWN - %s\n", error.what());
        return Readiness::kDiagnoseUnknown;
    }
    Readiness::DiagnoseSettings settings;
    settings.configUrl = Branch::CfgJsonUrlFor(Branch::ServiceAddresses().config,
                                               QSysInfo::productType().toStdString());
    settings.publicKey = Branch::ServiceAddresses().configPublicKey;
    return Readiness::Diagnose(line.subcommandArguments, settings);
}

int RunReadinessProbe(const Privilege::CommandLine& line, const std::vector<Privilege::Note>&) {
    return Readiness::RunProbeCommand(line.subcommandArguments);
}

}  // namespace

const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> kCommands = {
        {"diagnose", RunDiagnose},
        {Readiness::kProbeCommand, RunReadinessProbe, true},
    };
    return kCommands;
}

}  // namespace Kavrel::QDependent
