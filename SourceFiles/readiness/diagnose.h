#pragma once

#include <string>
#include <vector>

#include "readiness/readiness.h"

namespace Kavrel::Readiness {

// Exit codes of "diagnose", those of monitoring plug-ins (Nagios, Icinga,
// Zabbix): every check ok (or not applicable), a warning, a failure, or the
// check itself could not run.
enum DiagnoseExit { kDiagnoseOk = 0, kDiagnoseWarning = 1, kDiagnoseCritical = 2, kDiagnoseUnknown = 3 };

// The worst status decides: a failure is critical, a warning a warning;
// checks that do not apply count as ok.
int ExitCodeFor(const std::vector<CheckResult>& results);

struct DiagnoseSettings {
    std::string configUrl;  // the configuration document's address
    std::string publicKey;  // what the document must be signed with; empty: unsigned
};

// "orvant-installer diagnose [--kit KIT] [--json] [--prometheus FILE]": the
// readiness checks of the kit (default cryptopro-rutoken, the window's own
// default) on this machine. Prints a summary line and a line per check, or
// with --json the report object; --prometheus also replaces FILE with the
// run's metrics. Changes nothing else.
int Diagnose(const std::vector<std::string>& arguments, const DiagnoseSettings& settings);

}  // namespace Kavrel::Readiness
