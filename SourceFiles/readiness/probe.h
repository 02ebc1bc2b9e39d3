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

// The token libraries the checks load, and the only ones the child loads:
// these names, in these system directories, nothing a caller names.
constexpr const char* kRutokenModule = "librtpkcs11ecp.so";
constexpr const char* kJacartaModule = "libjcPKCS11-2.so";
const std::vector<std::string>& ModuleDirectories();
bool IsKnownModule(const std::string& name);

// Runs "<program> readiness-probe --root-fd 3 <arguments...>" with the
// context's root directory open as descriptor 3, and waits context.probeMsecs.
ProbeAnswer RunProbe(const Context& context, const QStringList& arguments);

// The child's side, for the command table: "[--root-fd 3] pkcs11 <module
// name> [certificates]" or "pcsc". With "certificates" the answer also has
// "tokens": per slot with a token {slot, model, login_required, initialized,
// certificates: [{value (base64 DER), label, id (hex)}]}, read without
// logging in. The module is looked for in ModuleDirectories() under
// the inherited root directory (else under "/"). Prints one JSON line; exit
// code 0 when the answer is a success, 1 when it reports a failure, 2 for
// arguments it does not accept.
int RunProbeCommand(const std::vector<std::string>& arguments);

}  // namespace Kavrel::Readiness
