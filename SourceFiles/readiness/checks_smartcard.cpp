// The smart-card side: the PC/SC service, the readers it sees, and the
// token's PKCS#11 library.

#include <filesystem>

#include <QJsonArray>

#include "core/json_values.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"
#include "readiness/checks.h"
#include "readiness/probe.h"

namespace Kavrel::Readiness::Checks {
namespace {

// Both units are asked about, because systemd can start the service through its socket: a stopped
// service behind a listening socket is a working setup.
constexpr const char* kSocket = "pcscd.socket";
constexpr const char* kUnit = "pcscd.service";

// The error_code form does not throw; a path that cannot be examined, for instance for lack of
// rights, counts as not there.
bool Exists(const Context& context, const std::string& absolute) {
    std::error_code error;
    return std::filesystem::exists(context.Path(absolute), error);
}

// The first word systemctl prints for a unit; empty when it could not be asked.
std::string Systemctl(const Context& context, const char* verb, const char* unit) {
    const Platform::ProcessResult run =
        Platform::RunProcess({Platform::Tools::Program(Platform::Tools::kSystemctl_),
                              {QString::fromLatin1(verb), QString::fromLatin1(unit)},
                              context.queryMsecs});
    // The exit code is deliberately not tested: systemctl returns non-zero for answers such as
    // "disabled" or "inactive", and those words are what the caller needs. Only a run that did not
    // start or did not finish gives no answer.
    if (!run.started || !run.finished)
        return std::string();
    return run.output.trimmed().split('\n').value(0).trimmed().toStdString();
}

// The same word can mean different things for the two units: "static" counts as enabled for the
// socket and as not enabled for the service.
bool IsEnabledWord(const std::string& word, bool socket) {
    if (word == "enabled" || word == "enabled-runtime")
        return true;
    // A static or aliased socket is started by what needs it.
    return socket && (word == "static" || word == "alias" || word == "generated");
}

// Joins the names with commas and puts none before the first: readers A and B give "A, B". An
// empty array gives an empty string, but Readers calls this only with arrays that hold something.
std::string Names(const QJsonArray& readers) {
    std::string names;
    for (const QJsonValue& reader : readers) {
        if (!names.empty())
            names += ", ";
        names += Core::JsonValues::GetString(reader.toObject(), "name");
    }
    return names;
}

}  // namespace

// Looks for the program first, then asks systemd or, where systemd is not running, the PC/SC
// probe. On the systemd path the verdict comes from two answers, active now and enabled for the
// next start, each of which the socket or the service can satisfy.
CheckResult SmartCardService(const Context& context) {
    CheckResult result = Make(kService, "Служба смарт-карт", "Smart-card service");
    std::string program;
    // The first path that exists is kept. Several may lead to the same file on systems where these
    // directories are linked together.
    for (const char* candidate : {"/usr/sbin/pcscd", "/usr/bin/pcscd", "/sbin/pcscd"})
        if (program.empty() && Exists(context, candidate))
            program = candidate;
    if (program.empty()) {
        Set(result, CheckStatus::Fail, "Служба смарт-карт pcscd не установлена.",
            "The smart-card service pcscd is not installed.");
        return result;
    }
    result.details.insert("program", QString::fromStdString(program));

    // This directory exists only while systemd is the running init system, so an installed but
    // unused systemd does not count.
    if (!Exists(context, "/run/systemd/system")) {
        // Without systemd the service is whatever the system started; it
        // either answers the PC/SC library or it does not.
        result.details.insert("systemd", false);
        // The service must both be reached by the probe and be reported as present; an unanswered
        // probe counts as a service that does not answer.
        const ProbeAnswer answer = RunProbe(context, {"pcsc"});
        if (answer.answered && answer.json.value("service").toBool())
            Set(result, CheckStatus::Ok, "Служба смарт-карт pcscd работает.",
                "The smart-card service pcscd answers.");
        else
            Set(result, CheckStatus::Fail,
                "Служба смарт-карт pcscd не отвечает: перезагрузите компьютер; если не поможет, "
                "обратитесь к администратору.",
                "The smart-card service pcscd does not answer; start it with the system's own "
                "service tools.");
        return result;
    }

    result.details.insert("systemd", true);
    const std::string socketEnabled = Systemctl(context, "is-enabled", kSocket);
    const std::string socketActive = Systemctl(context, "is-active", kSocket);
    const std::string unitEnabled = Systemctl(context, "is-enabled", kUnit);
    const std::string unitActive = Systemctl(context, "is-active", kUnit);
    result.details.insert("socket_enabled", QString::fromStdString(socketEnabled));
    result.details.insert("socket_active", QString::fromStdString(socketActive));
    result.details.insert("service_enabled", QString::fromStdString(unitEnabled));
    result.details.insert("service_active", QString::fromStdString(unitActive));
    if (socketEnabled.empty() && socketActive.empty()) {
        Set(result, CheckStatus::Warn, "Не удалось узнать состояние службы смарт-карт у systemd.",
            "systemd could not be asked about the smart-card service.");
        return result;
    }
    // An active socket is enough, since systemd starts the service at the first connection. Asking
    // for the service itself would report an idle but healthy machine as broken.
    const bool active = socketActive == "active" || unitActive == "active";
    const bool enabled = IsEnabledWord(socketEnabled, true) || IsEnabledWord(unitEnabled, false);
    // The prefix test also catches "masked-runtime". A masked unit cannot be started, so this must
    // come before the fix is filled in, or the user would be offered a start that systemd refuses.
    // If either unit is active, the mask is passed over.
    if (!active && (socketEnabled.rfind("masked", 0) == 0 || unitEnabled.rfind("masked", 0) == 0)) {
        Set(result, CheckStatus::Fail,
            "Служба смарт-карт pcscd заблокирована (masked) администратором.",
            "The smart-card service pcscd is masked; an administrator has to unmask it.");
        return result;
    }
    if (active && enabled) {
        Set(result, CheckStatus::Ok, "Служба смарт-карт pcscd включена и работает.",
            "The smart-card service pcscd is enabled and running.");
        return result;
    }
    // Only the steps that are needed are added, enabling first. Enabled but stopped gives "start",
    // running but not enabled gives "enable", and neither gives both in that order. The list
    // cannot end up empty, because the case where both hold has returned above.
    result.fix.kind = Fix::Kind::StartService;
    if (!enabled)
        result.fix.commands.push_back("enable");
    if (!active)
        result.fix.commands.push_back("start");
    // A service that runs now is only a warning, because cards work until the next restart; one
    // that does not run is a failure.
    if (active)
        Set(result, CheckStatus::Warn,
            "Служба смарт-карт pcscd работает, но не включена и после перезагрузки не запустится.",
            "The smart-card service pcscd runs but is not enabled: it will not start after a "
            "restart.");
    else
        Set(result, CheckStatus::Fail, "Служба смарт-карт pcscd не запущена.",
            "The smart-card service pcscd is not running.");
    return result;
}

// Narrows down one probe answer step by step: the probe itself, the service, the listing, the
// readers, and last a card in one of them. Problems with the software are failures, while a reader
// or card that is not plugged in is a warning.
CheckResult Readers(const Context& context) {
    CheckResult result = Make(kReaders, "Считыватели", "Readers");
    const KitFacts facts = FactsOf(context.kit);
    const ProbeAnswer answer = RunProbe(context, {"pcsc"});
    if (!answer.answered) {
        Set(result, CheckStatus::Fail, "Не удалось получить список считывателей: " + answer.failureRu + ".",
            "The readers could not be listed: " + answer.failureEn + ".");
        return result;
    }
    if (!answer.json.value("service").toBool()) {
        std::string error = Core::JsonValues::GetString(answer.json, "error");
        // The text goes inside brackets in the middle of a sentence, so its final full stop is
        // dropped: "no service." becomes "(no service)".
        if (!error.empty() && error.back() == '.')
            error.pop_back();
        Set(result, CheckStatus::Fail, "Служба смарт-карт не отвечает, считыватели не видны.",
            "The smart-card service does not answer (" + error + "), so no reader is seen.");
        return result;
    }
    // Here the service is there but listing the readers failed, so the message does not blame the
    // service.
    if (!answer.json.value("ok").toBool()) {
        const std::string error = Core::JsonValues::GetString(answer.json, "error");
        Set(result, CheckStatus::Fail, "Не удалось получить список считывателей.",
            "The readers could not be listed: " + error + ".");
        return result;
    }
    const QJsonArray readers = answer.json.value("readers").toArray();
    // Stored before the verdict, so the details show the readers, or an empty list, in the
    // warnings below too.
    result.details.insert("readers", readers);
    if (readers.isEmpty()) {
        Set(result, CheckStatus::Warn,
            "Не подключено ни одного считывателя: подключите " + facts.tokenRu + ".",
            "No reader is connected: connect " + facts.tokenEn + ".");
        return result;
    }
    QJsonArray withCard;
    // A reader entry without a "card" value counts as empty, since a missing JSON value reads as
    // false.
    for (const QJsonValue& reader : readers)
        if (reader.toObject().value("card").toBool())
            withCard.append(reader);
    if (withCard.isEmpty()) {
        Set(result, CheckStatus::Warn,
            "Считыватель " + Names(readers) + " подключён, но карта или токен в нём не найдены.",
            "The reader " + Names(readers) + " is connected but holds no card or token.");
        return result;
    }
    // One reader with a card is enough. Empty readers beside it are left out of the message but
    // stay in the details.
    Set(result, CheckStatus::Ok, "Найден считыватель с картой: " + Names(withCard) + ".",
        "A reader with a card is connected: " + Names(withCard) + ".");
    return result;
}

// First finds the library file on disk, then has the probe load it. The two steps keep "not
// installed" apart from "installed but does not load", which need different remedies.
CheckResult TokenLibrary(const Context& context) {
    CheckResult result = Make(kTokenLibrary, "Библиотека токена", "Token library");
    const KitFacts facts = FactsOf(context.kit);
    if (facts.tokenModule.empty()) {
        Set(result, CheckStatus::Skip, "Этому комплекту библиотека токена не нужна.",
            "This kit uses no token library of its own.");
        return result;
    }
    std::string module;
    for (const std::string& directory : ModuleDirectories()) {
        const std::string candidate = directory + "/" + facts.tokenModule;
        // The order of ModuleDirectories decides: the first directory that holds the file wins and
        // later copies are ignored.
        if (module.empty() && Exists(context, candidate))
            module = candidate;
    }
    const std::string nameRu = "Библиотека " + facts.tokenRu + " " + facts.tokenModule;
    const std::string nameEn = "The " + facts.tokenEn + " library " + facts.tokenModule;
    if (module.empty()) {
        Set(result, CheckStatus::Fail, nameRu + " не установлена.", nameEn + " is not installed.");
        return result;
    }
    result.details.insert("module", QString::fromStdString(module));
    // The probe gets the bare file name, not the path found above. That path serves to tell that
    // the file exists and is shown in the details.
    const ProbeAnswer answer =
        RunProbe(context, {"pkcs11", QString::fromStdString(facts.tokenModule)});
    if (!answer.answered) {
        Set(result, CheckStatus::Fail, nameRu + " не загружается: " + answer.failureRu + ".",
            nameEn + " does not load: " + answer.failureEn + ".");
        return result;
    }
    // The probe answered but reports that the library failed, so the reason comes from its JSON
    // and not from the probe's own failure text.
    if (!answer.json.value("ok").toBool()) {
        const std::string error = Core::JsonValues::GetString(answer.json, "error");
        Set(result, CheckStatus::Fail, nameRu + " не загружается: " + error + ".",
            nameEn + " does not load: " + error + ".");
        return result;
    }
    const std::string version = Core::JsonValues::GetString(answer.json, "library_version");
    const std::string maker = Core::JsonValues::GetString(answer.json, "manufacturer");
    // A key the probe did not send is left out of the details: the lookup gives an undefined
    // value, and QJsonObject does not store those.
    for (const char* key : {"cryptoki_version", "manufacturer", "description", "library_version"})
        result.details.insert(key, answer.json.value(key));
    Set(result, CheckStatus::Ok, nameRu + " загружается, версия " + version + " (" + maker + ").",
        nameEn + " loads, version " + version + " (" + maker + ").");
    return result;
}

}  // namespace Kavrel::Readiness::Checks
