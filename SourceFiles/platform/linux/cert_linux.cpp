/*
 * Reads certificate details by running certmgr and picking labelled lines out of its text output.
 * Init runs the tool on one file and passes the lines to ReadListing, which fills the object's
 * fields; ReadListings cuts a longer listing into numbered entries and sends each through the same
 * ReadListing. A label the parser doesn't know is skipped, so an unfamiliar line leaves the fields
 * as they were.
 */
#include "platform/linux/cert_linux.h"

#include <QRegularExpression>

#include "core/logger.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"

namespace Kavrel::Crypto {

std::unique_ptr<Cert> Cert::Create() {
    return std::make_unique<Platform::Cert>();
}

}  // namespace Kavrel::Crypto

namespace Kavrel::Platform {
namespace {

using Core::Logger;

constexpr const char* kPrefix = "Cert::Init: ";

}  // namespace

// When certmgr can't be started or fails, the error goes to the log and nothing is thrown:
// filePath and name are set, the certificate fields keep their earlier values. A path without "/"
// is its own name.
void Cert::Init(const std::vector<unsigned char>& /*data*/, std::string path) {
    filePath = path;
    const auto slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);

    // The parser reads the English field labels.
    ProcessOptions options;
    options.program = Tools::Program(Tools::kCertmgr_);
    options.arguments = QStringList{"-list", "-file", QString::fromStdString(path)};
    options.environment = Tools::CLocaleEnvironment();
    const ProcessResult run = RunProcess(options);
    if (!run.started) {
        Logger::Log(std::string(kPrefix) + "Could not start certmgr -list -file " + path +
                        " error: " + run.errorText.toStdString(),
                    Logger::ErrorLevel, true);
        return;
    }
    QList<QByteArray> lines;
    if (run.Ok())
        lines = run.output.split('\n');
    else
        Logger::Log(std::string(kPrefix) + run.Explain("certmgr -list -file " + path),
                    Logger::ErrorLevel, true);
    ReadListing(lines);
}

// The line is cut at its first colon only, so a value such as "10:15:00" stays whole. Should a
// label occur twice, the last line wins.
void Cert::ReadListing(const QList<QByteArray>& lines) {
    for (const QByteArray& line : lines) {
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray label = line.left(colon).trimmed();
        const std::string value = line.mid(colon + 1).trimmed().toStdString();
        if (label == "Issuer")
            issuer = value;
        else if (label == "Subject")
            subject = value;
        else if (label == "SHA1 Thumbprint" || label == "SHA1 Hash")
            thumbprint = QByteArray::fromStdString(value).toLower().toStdString();
        else if (label == "Serial")
            serialNb = value;
        else if (label == "Not valid before")
            dateValidFrom = value;
        else if (label == "Not valid after")
            dateValidTo = value;
        else if (label == "SubjKeyID")
            subjectKeyId = QByteArray::fromStdString(value).toLower().replace(" ", "").replace(":", "").toStdString();
        else if (label == "PrivateKey Link")
            hasPrivateKey = value != "No";
    }
}

std::vector<Cert> Cert::ReadListings(const QList<QByteArray>& lines) {
    // Matches a line holding only a number and at least three dashes: "1-------" opens an entry,
    // "1--" doesn't.
    static const QRegularExpression kEntry(QStringLiteral("^\\s*\\d+-{3,}\\s*$"));
    std::vector<Cert> certs;
    QList<QByteArray> entry;
    bool inEntry = false;
    // Closes the entry gathered so far. Lines before the first numbered line are dropped here, as
    // inEntry is still false then.
    const auto flush = [&] {
        if (inEntry) {
            certs.emplace_back();
            certs.back().ReadListing(entry);
        }
        entry.clear();
    };
    for (const QByteArray& line : lines) {
        if (kEntry.match(QString::fromUtf8(line)).hasMatch()) {
            flush();
            inEntry = true;
            continue;
        }
        entry << line;
    }
    // No numbered line follows the last entry, so it's closed here; without this call it would be
    // lost.
    flush();
    return certs;
}

}  // namespace Kavrel::Platform
