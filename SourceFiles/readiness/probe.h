#pragma once

#include <string>
#include <vector>

#include <QJsonObject>
#include <QStringList>

#include "readiness/readiness.h"

namespace Kavrel::Readiness {

// Libraries that may crash or hang (a token's PKCS#11 module, the PC/SC
// client) are loaded in a short-lived child: this program again, started
// with the internal command below and ended when its time is up.
constexpr const char* kProbeCommand = "readiness-probe";

// What the child answered: its one JSON line, or why there is none.
struct ProbeAnswer {
    bool answered = false;
    QJsonObject json;
    std::string failureEn;  // not answered: what happened to the child
    std::string failureRu;
};

// Runs "<program> readiness-probe <arguments...>" and waits context.probeMsecs.
ProbeAnswer RunProbe(const Context& context, const QStringList& arguments);

// The child's side, for the command table: "pkcs11 <absolute module path>"
// or "pcsc". Prints one JSON line; exit code 0 when the answer is a success,
// 1 when it reports a failure, 2 for arguments it does not accept.
int RunProbeCommand(const std::vector<std::string>& arguments);

}  // namespace Kavrel::Readiness
