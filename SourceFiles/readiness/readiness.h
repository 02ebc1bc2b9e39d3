#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include "core/configuration.h"
#include "engine/kit_engine.h"

namespace Kavrel::Readiness {

struct BrowserProfiles;

// Whether the workstation actually works for signing once the kit is in
// place: each check answers with a status, a reason in Russian (window) and
// in English (log, report), and, where one is safe, a fix.
enum class CheckStatus { Ok, Warn, Fail, Skip };

// "ok", "warn", "fail", "skip": the report's words.
const char* StatusWord(CheckStatus status);

// A repair a check can make on its own; what it needs is taken from the
// check that offered it.
struct Fix {
    enum class Kind {
        None,
        StartService,     // systemctl enable / start of the smart-card socket
        WriteManifest,    // copy of a valid native-messaging manifest
        // The other family's valid manifest with this family's callers: the
        // extension ids the configuration names.
        DeriveManifest,
        ConnectSnap,      // snap connect <snap>:pcscd
        AddRootCertificates,
        AddIntermediateCertificates,  // the document's, into mCA
        AddTrustedSites,
        WriteExtensionPolicy,  // the engine's extension policy step
    };
    Kind kind = Kind::None;
    std::vector<std::string> commands;  // StartService: "enable", "start"
    std::filesystem::path source;       // WriteManifest, DeriveManifest
    std::filesystem::path target;       // WriteManifest, DeriveManifest
    std::string callersKey;             // DeriveManifest: "allowed_origins", "allowed_extensions"
    std::string snap;                   // ConnectSnap
    std::vector<std::string> items;     // certificate addresses, sites; DeriveManifest: callers
};

struct CheckResult {
    std::string id;  // stable: "smartcard_service", "browser_plugin.chromium", ...
    std::string titleRu;
    std::string titleEn;
    CheckStatus status = CheckStatus::Skip;
    std::string reasonRu;
    std::string reasonEn;
    // The window's text when it may name the user (the token's owner):
    // shown, never logged or reported. Empty: reasonRu.
    std::string shownRu;
    Fix fix;
    QJsonObject details;  // facts for the report: versions, readers, paths

    bool FixAvailable() const { return fix.kind != Fix::Kind::None; }
};

// One check to run, known before it runs.
struct PlannedCheck {
    std::string id;
    std::string titleRu;
    std::string titleEn;
};

// What the checks look at. The program runs them on the machine itself;
// tests point the file paths into a directory of their own.
struct Context {
    Core::InstallKitType kit = Core::InstallKitType::CryptoPro;
    // The configuration document's content; none when it could not be had.
    std::shared_ptr<const Core::Configuration> configuration;
    // Why there is none, when it was asked for and did not come.
    Core::StepResult documentFailure;
    // Every fixed path a check reads or writes lies under this root.
    std::filesystem::path root = "/";
    // The program that loads libraries on the checks' behalf; empty: this
    // very program (/proc/self/exe).
    QString probeProgram;
    int probeMsecs = 5000;
    // Queries of the crypto provider's and the system's tools.
    int queryMsecs = 5000;
    // Desktop-entry ids of the browsers; unset: asked of the desktop.
    std::optional<QStringList> browserIds;
    // What the kit engine asks of the machine: the store and the sites are
    // read as the window and apply read them. None: the system's.
    Engine::Machine* machine = nullptr;
    Engine::Machine& Machine() const;
    // A browser's profiles and one extension's state in each; unset: read as
    // the starting user (nothing without one).
    std::function<std::optional<BrowserProfiles>(const std::string& browserKey,
                                                 const std::string& extensionId)>
        profiles;

    std::filesystem::path Path(const std::string& absolute) const;
};

// The checks for the context's kit, in the order they are shown; browser
// discovery happens here.
std::vector<PlannedCheck> Plan(const Context& context);
// Runs one planned check; an unknown id gives a skipped result.
CheckResult Run(const Context& context, const std::string& id);
// Plan and run everything.
std::vector<CheckResult> RunAll(const Context& context);
// Runs the check again, applies the fix it offers now, and runs it once
// more; the last result. applied tells whether the fix went through.
CheckResult ApplyFix(const Context& context, const std::string& id, bool* applied = nullptr);

// Logs a result in English: "Readiness: <id>: <status>: <reason>".
void LogResult(const CheckResult& result);

}  // namespace Kavrel::Readiness

Q_DECLARE_METATYPE(Kavrel::Readiness::CheckResult)
