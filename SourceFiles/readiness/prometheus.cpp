/*
 * Turns check results into Prometheus text and puts such text into a file in one step.
 * PrometheusText writes a header and its samples for each metric, and leaves out a metric whose
 * value no result supplies. WritePrometheusFile does not look at the content: it replaces the
 * target through QSaveFile and then syncs the directory. The two share no state; the text is all
 * that links them.
 */
#include "readiness/prometheus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include <QDateTime>
#include <QJsonArray>
#include <QSaveFile>

namespace Kavrel::Readiness {
namespace {

// Escapes a label value so that it cannot end its quoted string or its line early: a backslash or
// quote gets a backslash before it, and a line break becomes a backslash and an n.
std::string Label(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// The format spells infinity +Inf and -Inf. QByteArray::number ignores the locale, so the decimal
// separator is a point, and 15 digits print 0.1 as 0.1.
std::string Number(double value) {
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    return QByteArray::number(value, 'g', 15).toStdString();
}

// Must come before the metric's samples. help goes in unescaped, so it must not contain a line
// break or a backslash.
void Gauge(std::string& text, const char* name, const char* help) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
}

// The store's listing says "13/03/2027  10:00:00 UTC"; the token's check an ISO date.
std::optional<std::int64_t> Seconds(const QString& when) {
    // simplified turns the listing's two spaces into one, which leaves "13/03/2027 10:00:00" once
    // the suffix is gone.
    QDateTime at = QDateTime::fromString(when.simplified().remove(QStringLiteral(" UTC")),
                                         QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    if (!at.isValid())
        at = QDateTime::fromString(when, Qt::ISODate);
    if (!at.isValid())
        return std::nullopt;
    // The listing's text is parsed without a zone and so counts as local time. setTimeSpec keeps
    // the clock time and only marks it as UTC, so the machine's zone does not shift the result.
    at.setTimeSpec(Qt::UTC);
    return at.toSecsSinceEpoch();
}

int StatusValue(CheckStatus status) {
    switch (status) {
    case CheckStatus::Ok: return 0;
    case CheckStatus::Warn: return 1;
    case CheckStatus::Fail: return 2;
    case CheckStatus::Skip: return -1;
    }
    // Reached only by a value outside the enum, which counts as a failure.
    return 2;
}

}  // namespace

std::string PrometheusText(const std::vector<CheckResult>& results, const PrometheusRun& run) {
    std::string text;
    Gauge(text, "orvant_readiness_status",
          "Readiness of the workstation: 0 ready, 1 a warning, 2 a failure, 3 the check could not run.");
    text += "orvant_readiness_status " + std::to_string(run.status) + "\n";
    if (!results.empty()) {
        Gauge(text, "orvant_readiness_check_status",
              "One readiness check: 0 ok, 1 warning, 2 failure, -1 not applicable.");
        for (const CheckResult& result : results)
            text += "orvant_readiness_check_status{check=\"" + Label(result.id) + "\"} " +
                    std::to_string(StatusValue(result.status)) + "\n";
    }
    std::optional<double> licenceDays;
    std::optional<std::int64_t> rootExpiry;
    std::optional<std::int64_t> userExpiry;
    for (const CheckResult& result : results) {
        // Without the contains test a missing field would turn into 0, which the metric defines as
        // expired.
        if (result.id == Checks::kCryptoProvider && result.details.contains("days_left"))
            licenceDays = result.details.value("days_left").toDouble();
        // Keeps the earliest date over all entries and passes over those that cannot be read: 300,
        // 100 and 200 leave 100.
        if (result.id == Checks::kRootCertificates)
            for (const QJsonValue& entry : result.details.value("certificates").toArray())
                if (const auto at = Seconds(entry.toObject().value("valid_to").toString()))
                    rootExpiry = rootExpiry ? std::min(*rootExpiry, *at) : *at;
        // rfind with position 0 looks at the start only, which makes this a prefix test.
        if (result.id.rfind("user_certificate.", 0) == 0)
            if (const auto at = Seconds(result.details.value("not_after").toString()))
                userExpiry = userExpiry ? std::min(*userExpiry, *at) : *at;
    }
    if (licenceDays) {
        Gauge(text, "orvant_readiness_licence_days_left",
              "Days left of the crypto provider's term licence (0: expired).");
        text += "orvant_readiness_licence_days_left " + Number(*licenceDays) + "\n";
    }
    if (rootExpiry) {
        Gauge(text, "orvant_readiness_root_certificate_expiry_timestamp_seconds",
              "When the first of the document's root certificates in the machine store expires.");
        text += "orvant_readiness_root_certificate_expiry_timestamp_seconds " +
                std::to_string(*rootExpiry) + "\n";
    }
    if (userExpiry) {
        Gauge(text, "orvant_readiness_user_certificate_expiry_timestamp_seconds",
              "When the first of the certificates on the user's token expires.");
        text += "orvant_readiness_user_certificate_expiry_timestamp_seconds " +
                std::to_string(*userExpiry) + "\n";
    }
    Gauge(text, "orvant_readiness_last_run_timestamp_seconds", "When the readiness check ended.");
    text += "orvant_readiness_last_run_timestamp_seconds " + std::to_string(run.finishedAt) + "\n";
    Gauge(text, "orvant_readiness_duration_seconds", "How long the readiness check took.");
    text += "orvant_readiness_duration_seconds " + Number(run.durationSeconds) + "\n";
    return text;
}

// why is written on failure without a test for null, so it must point to a string; on success it
// is left alone.
bool WritePrometheusFile(const std::string& path, const std::string& text, std::string* why) {
    QSaveFile out(QString::fromStdString(path));
    const QByteArray bytes = QByteArray::fromStdString(text);
    // The steps run in this order and stop at the first failure. Only commit renames the temporary
    // file over path, so until then the old file stays, and the new one already has its mode when
    // it appears.
    if (!out.open(QIODevice::WriteOnly) ||
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ReadGroup | QFileDevice::ReadOther) ||
        out.write(bytes) != bytes.size() || !out.commit()) {
        *why = "cannot write " + path + ": " + out.errorString().toStdString();
        return false;
    }
    // The rename lasts once the directory is on disk.
    const std::filesystem::path directory = std::filesystem::absolute(path).parent_path();
    // The new file is in place by now, so a directory that cannot be opened does not change the
    // result. The path was made absolute because a bare file name has an empty parent.
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace Kavrel::Readiness
