/*
 * Downloads the configuration document, checks its signature when a public key is given, and reads
 * it into a Configuration. Download does the work and leaves at the first refusal;
 * DownloadCfgDocument then turns its failure into lines for the report. The order matters:
 * signature, serial and expiry are checked before the JSON reader is given the file.
 */
#include "engine/document.h"

#include <ctime>

#include <QCryptographicHash>
#include <QFile>

#include "core/direct_downloader.h"
#include "core/logger.h"
#include "engine/kit_engine.h"
#include "privilege/document_policy.h"
#include "privilege/document_signature.h"
#include "engine/json.h"

namespace Kavrel::Engine {

namespace {

CfgDownload Download(const std::string& url, const std::string& publicKey) {
    CfgDownload download;
    Core::StepResult fetched;
    const std::filesystem::path path =
        Core::DirectDownloader::DownloadFile(url, "config.json", {}, {}, &fetched);
    if (path.empty()) {
        download.failure = fetched;
        return download;
    }
    if (!publicKey.empty()) {
        // An unsigned or wrongly signed document counts as not downloaded.
        Core::StepResult signatureFetched;
        const std::filesystem::path signature = Core::DirectDownloader::DownloadFile(
            url + ".sig", "config.json.sig", {}, {}, &signatureFetched);
        // A good signature alone would also pass an older document or one
        // copied to another address: the serial and expiry are checked next.
        std::string why = "no signature at " + url + ".sig";
        // Evaluated left to right: a missing signature keeps the reason set above, and
        // AcceptSignedDocument is asked only about a document whose signature held.
        if (signature.empty() || !Privilege::VerifyDocument(path, signature, publicKey, &why) ||
            !Privilege::AcceptSignedDocument(path, url, std::time(nullptr), &why)) {
            Core::Logger::FuncFailed("CheckCfgSignature", ("document refused: " + why).c_str());
            download.failure = Core::StepResult::Failure(Core::Status::DownloadFailed,
                                                         "document refused: " + why,
                                                         "документ конфигурации не принят");
            download.failure.cause = Core::StepResult::Cause::Document;
            // The signature transfer's own error is added only when that file did not arrive;
            // otherwise the refusal came from one of the two checks.
            if (signature.empty())
                download.failure.details.push_back(signatureFetched.En());
            return download;
        }
        Core::Logger::Log("CheckCfgSignature: " + url, Core::Logger::Successful, true);
    }
    // Set before the reading, so a document that arrived but is not valid JSON ends with fetched
    // true, a null configuration and a failure.
    download.fetched = true;
    QFile document(QString::fromStdString(path.string()));
    // When the file cannot be opened sha256 stays empty; CreateCfg opens the file for itself and
    // supplies the failure.
    if (document.open(QIODevice::ReadOnly)) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&document);
        download.sha256 = hash.result().toHex().toStdString();
    }
    std::string why;
    download.configuration = Engine::Json::CreateCfg(path, &why);
    if (!download.configuration) {
        download.failure = Core::StepResult::Failure(Core::Status::DownloadFailed, why,
                                                     "документ конфигурации не прочитан");
        download.failure.cause = Core::StepResult::Cause::Document;
    }
    return download;
}

}  // namespace

CfgDownload DownloadCfgDocument(const std::string& url, const std::string& publicKey) {
    CfgDownload download = Download(url, publicKey);
    if (download.failure.Ok())
        return download;
    std::string reason = download.failure.reason;
    // The first report line then reads, for example, "timed out (through proxy P)"; the finer
    // details follow it.
    if (!download.failure.proxy.empty())
        reason += " (through proxy " + download.failure.proxy + ")";
    if (!reason.empty())
        download.details.push_back(reason);
    download.details.insert(download.details.end(), download.failure.details.begin(),
                            download.failure.details.end());
    return download;
}

}  // namespace Kavrel::Engine
