/*
 * Runs the readiness checks once from the command line and gives the result as an exit code, as
 * text or JSON on stdout and, on request, as a metrics file. Diagnose turns the arguments into
 * Options, fetches the configuration document, hands it to the checks in a Context and reduces
 * their results to one code. One report object and one running timer serve the whole run. The
 * metrics are written before the result is printed, because a failed write turns the outcome into
 * unknown. Bad arguments, a caught exception and a failed metrics write all end in CouldNotRun.
 */
#include "readiness/diagnose.h"

#include <cstdio>
#include <exception>

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>

#include "core/global_holder.h"
#include "core/limits.h"
#include "core/logger.h"
#include "fleet/report.h"
#include "engine/document.h"
#include "readiness/prometheus.h"
#include "readiness/readiness.h"

namespace Kavrel::Readiness {
namespace {

constexpr const char* kUsage =
    "usage: orvant-installer diagnose [--kit KIT] [--json] [--prometheus FILE]\n"
    "  KIT: cryptopro, cryptopro-rutoken (default), cryptopro-jacarta, rutoken-full,\n"
    "       rutoken-plugin, jacarta-full, jacarta-web\n"
    "  FILE: node_exporter's textfile collector's *.prom file, replaced at once\n"
    "exit codes: 0 ready, 1 a warning, 2 a failure, 3 the check could not run\n";

// An empty prometheus means no metrics file was asked for, and a non-empty error means the
// arguments cannot be used.
struct Options {
    Core::InstallKitType kit = Core::InstallKitType::CryptoProRutoken;
    bool json = false;
    bool help = false;
    std::string prometheus;
    std::string error;
};

// Reads on after a bad argument instead of returning, so a --json that follows it still decides
// how the error is reported. When several arguments are wrong, the last message stands; when --kit
// is repeated, the last known kit does.
Options Parse(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string word;
        if (argument == "--json") {
            options.json = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        // Both spellings are taken: the file as the next argument, or after the equals sign. The
        // prefix "--prometheus=" is 13 characters long, hence the substr below.
        if (argument == "--prometheus" || argument.rfind("--prometheus=", 0) == 0) {
            if (argument == "--prometheus" && i + 1 < arguments.size())
                options.prometheus = arguments[++i];
            else if (argument != "--prometheus")
                options.prometheus = argument.substr(13);
            if (options.prometheus.empty())
                options.error = "--prometheus needs a file";
            continue;
        }
        // A --kit that ends the command line has no word to take, so it falls through to the
        // unknown argument error.
        if (argument == "--kit" && i + 1 < arguments.size())
            word = arguments[++i];
        else if (argument.rfind("--kit=", 0) == 0)
            word = argument.substr(6);
        else {
            options.error = "unknown argument \"" + argument + "\"";
            continue;
        }
        const std::optional<Core::InstallKitType> kit = Fleet::KitFromWord(word);
        if (kit)
            options.kit = *kit;
        else
            options.error = "unknown kit \"" + word + "\"";
    }
    return options;
}

// Lower-case hex digest of the file's whole content, read through the device. A file that cannot
// be opened or read gives an empty string, the same value the report gets when nothing was
// fetched.
std::string FileSha256(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return std::string();
    return hash.result().toHex().toStdString();
}

void Write(const QByteArray& text) {
    // The byte count comes from the array, so the text goes out as it is, without formatting. The
    // flush pushes it out before the caller returns its exit code.
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    std::fflush(stdout);
}

const char* ServiceState(int code) {
    switch (code) {
    case kDiagnoseOk: return "OK";
    case kDiagnoseWarning: return "WARNING";
    case kDiagnoseCritical: return "CRITICAL";
    }
    return "UNKNOWN";
}

// Monitoring's file, when asked for; a file that cannot be written makes
// the run one that could not be made.
bool WriteMetrics(const Options& options, const std::vector<CheckResult>& results, int code,
                  const QElapsedTimer& took, std::string* why) {
    // No file asked for counts as success, so callers need no test of their own.
    if (options.prometheus.empty())
        return true;
    // The run carries what the results alone don't tell: the exit code, the finishing time in
    // seconds since the epoch and the duration, where 2500 ms becomes 2.5.
    PrometheusRun run;
    run.status = code;
    run.finishedAt = QDateTime::currentSecsSinceEpoch();
    run.durationSeconds = double(took.elapsed()) / 1000.0;
    if (WritePrometheusFile(options.prometheus, PrometheusText(results, run), why))
        return true;
    Core::Logger::Log("Diagnose: " + *why, Core::Logger::ErrorLevel, false);
    return false;
}

// The check could not be made at all: said the way the caller asked for.
int CouldNotRun(Fleet::Report& report, bool json, const std::string& why) {
    Core::Logger::Log("Diagnose: failed: " + why, Core::Logger::ErrorLevel, false);
    report.SetOutcome(false, true, why);
    // The keys diagnose adds are there whatever happened, so that a monitor
    // reads one shape.
    report.Set("status", "unknown");
    // The same number goes into the report and back to the caller, so the JSON and the process
    // exit code agree.
    report.Set("exit_code", kDiagnoseUnknown);
    report.Set("checks", QJsonArray());
    if (json)
        Write(report.Json());
    else
        Write(QByteArray("READINESS UNKNOWN - ") + QByteArray::fromStdString(why) + "\n");
    return kDiagnoseUnknown;
}

}  // namespace

// A failure ends the loop at once since nothing outranks it, while a warning is only remembered
// because a failure may still follow. Ok, Warn, Skip gives 1; Warn, Fail gives 2; an empty list
// gives 0.
int ExitCodeFor(const std::vector<CheckResult>& results) {
    int code = kDiagnoseOk;
    for (const CheckResult& result : results) {
        if (result.status == CheckStatus::Fail)
            return kDiagnoseCritical;
        if (result.status == CheckStatus::Warn)
            code = kDiagnoseWarning;
    }
    return code;
}

int Diagnose(const std::vector<std::string>& arguments, const DiagnoseSettings& settings) {
    QElapsedTimer took;
    // Started before the arguments are parsed, so the reported duration includes the download as
    // well as the checks.
    took.start();
    const Options options = Parse(arguments);
    Fleet::Report report("diagnose");
    // Help is tested before errors: with --help present, a wrong argument still prints the usage
    // and returns 0.
    if (options.help) {
        Write(kUsage);
        return kDiagnoseOk;
    }
    if (!options.error.empty()) {
        // The explanation and usage go to stderr, leaving stdout to the one result CouldNotRun
        // prints, which a --json caller can parse.
        std::fprintf(stderr, "orvant-installer diagnose: %s\n%s", options.error.c_str(), kUsage);
        return CouldNotRun(report, options.json, options.error);
    }
    report.SetKit(Fleet::KitWord(options.kit));

    std::vector<CheckResult> results;
    try {
        Engine::CfgDownload download =
            Engine::DownloadCfgDocument(settings.configUrl, settings.publicKey);
        // The digest is taken only after a successful fetch; otherwise a config.json already in
        // the download directory could be reported as this run's document.
        report.SetConfig(settings.configUrl,
                         download.fetched
                             ? FileSha256(Core::GlobalHolder::DownloadDir() / "config.json")
                             : std::string());
        Context context;
        context.kit = options.kit;
        context.configuration = std::move(download.configuration);
        // A failed download does not stop the run here: the reason travels in the context beside
        // the configuration.
        context.documentFailure = download.failure;
        if (!Core::Limits::Current().readinessRoot.empty())
            context.root = Core::Limits::Current().readinessRoot;
        results = RunAll(context);
    } catch (const std::exception& error) {
        // The metrics file is still replaced, with no results and the unknown code, so it does not
        // go on showing an earlier run. If that write fails too, both reasons are joined with a
        // semicolon.
        std::string why = std::string("the checks stopped: ") + error.what();
        std::string unwritten;
        if (!WriteMetrics(options, {}, kDiagnoseUnknown, took, &unwritten))
            why += "; " + unwritten;
        return CouldNotRun(report, options.json, why);
    }

    const int code = ExitCodeFor(results);
    // Indexed by the numeric value of CheckStatus, so the array needs a slot for each value of
    // that enum.
    int counts[4] = {0, 0, 0, 0};
    std::string attention;
    QJsonArray checks;
    for (const CheckResult& result : results) {
        ++counts[static_cast<int>(result.status)];
        if (result.status == CheckStatus::Fail || result.status == CheckStatus::Warn)
            attention += (attention.empty() ? "" : ", ") + result.id + " (" +
                         StatusWord(result.status) + ")";
        checks.append(QJsonObject{{"id", QString::fromStdString(result.id)},
                                  {"title", QString::fromStdString(result.titleEn)},
                                  {"status", StatusWord(result.status)},
                                  {"reason", QString::fromStdString(result.reasonEn)},
                                  {"reason_ru", QString::fromStdString(result.reasonRu)},
                                  {"fix_available", result.FixAvailable()},
                                  {"details", result.details}});
    }
    const int ok = counts[static_cast<int>(CheckStatus::Ok)];
    const int skipped = counts[static_cast<int>(CheckStatus::Skip)];
    // Skipped checks are left out of the total: ten results with two skipped, one failed and one
    // warned read "2 of 8 checks need attention", followed by the ids of those two.
    const std::string msg =
        attention.empty()
            ? "The workstation is ready: " + std::to_string(ok) + " checks ok, " +
                  std::to_string(skipped) + " not applicable."
            : std::to_string(counts[int(CheckStatus::Fail)] + counts[int(CheckStatus::Warn)]) +
                  " of " + std::to_string(results.size() - skipped) +
                  " checks need attention: " + attention + ".";
    report.SetOutcome(false, false, msg);
    report.Set("status", code == kDiagnoseOk       ? "ok"
                         : code == kDiagnoseWarning ? "warn"
                                                    : "fail");
    report.Set("exit_code", code);
    report.Set("checks", checks);
    // Monitoring alerts on the user's certificate before it lapses: the one
    // that ends first, however its own check came out.
    QString earliest;
    int earliestDays = 0;
    for (const CheckResult& result : results) {
        // The dates are compared as text, which matches time order only while they share one
        // year-first form: 2030-03-01 sorts before 2030-11-01. On a tie the first result stays.
        const QString notAfter = result.details.value("not_after").toString();
        if (result.id.rfind("user_certificate.", 0) == 0 && !notAfter.isEmpty() &&
            (earliest.isEmpty() || notAfter < earliest)) {
            earliest = notAfter;
            earliestDays = result.details.value("days_left").toInt();
        }
    }
    // Without a dated user certificate both keys are left out, and so is the performance data in
    // the text form.
    if (!earliest.isEmpty()) {
        report.Set("certificate_expires", earliest);
        report.Set("certificate_days_left", earliestDays);
    }
    Core::Logger::Log("Diagnose: " + msg, Core::Logger::InfoLevel, false);
    std::string unwritten;
    // Nothing has been printed yet, so a failed write yields a single unknown result instead of a
    // verdict that the exit code contradicts.
    if (!WriteMetrics(options, results, code, took, &unwritten))
        return CouldNotRun(report, options.json, unwritten);

    if (options.json) {
        Write(report.Json());
        return code;
    }
    // Performance data after "|", as monitoring plug-ins give numbers to graph.
    QByteArray text = QByteArray("READINESS ") + ServiceState(code) + " - " +
                      QByteArray::fromStdString(msg) +
                      (earliest.isEmpty()
                           ? QByteArray()
                           : " | certificate_days_left=" + QByteArray::number(earliestDays) + ";30;0") +
                      "\n";
    // Status words are padded to five characters to line the ids up: a two-letter word gets three
    // spaces, then the separating one.
    for (const CheckResult& result : results)
        text += QByteArray(StatusWord(result.status)).leftJustified(5) + ' ' +
                QByteArray::fromStdString(result.id) + ": " +
                QByteArray::fromStdString(result.reasonEn) +
                (result.FixAvailable() ? " [the window can fix this]" : "") + "\n";
    Write(text);
    return code;
}

}  // namespace Kavrel::Readiness
