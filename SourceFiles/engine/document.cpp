#include "engine/document.h"

#include <ctime>

#include <QCryptographicHash>
#include <QFile>

#include "core/direct_downloader.h"
#include "core/logger.h"
#include "engine/kit_engine.h"
#include "privilege/document_policy.h"
#include "privilege/document_signature.h"
#include "qdependent/json.h"

namespace Kavrel::Engine {

namespace {

CfgDownload Download(const std::string& url, const std::string& publicKey) {
    CfgDownload download;
    const std::filesystem::path path = Core::DirectDownloader::DownloadFile(url, "config.json", {});
    if (path.empty())
        return download;
    if (!publicKey.empty()) {
        // An unsigned or wrongly signed document counts as not downloaded.
        const std::filesystem::path signature =
            Core::DirectDownloader::DownloadFile(url + ".sig", "config.json.sig", {});
        // A good signature alone would also pass an older document or one
        // copied to another address: the serial and expiry are checked next.
        std::string why = "no signature at " + url + ".sig";
        if (signature.empty() || !Privilege::VerifyDocument(path, signature, publicKey, &why) ||
            !Privilege::AcceptSignedDocument(path, url, std::time(nullptr), &why)) {
            Core::Logger::FuncFailed("CheckCfgSignature", ("document refused: " + why).c_str());
            return download;
        }
        Core::Logger::Log("CheckCfgSignature: " + url, Core::Logger::Successful, true);
    }
    download.fetched = true;
    QFile document(QString::fromStdString(path.string()));
    if (document.open(QIODevice::ReadOnly)) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&document);
        download.sha256 = hash.result().toHex().toStdString();
    }
    download.configuration = QDependent::Json::CreateCfg(path);
    return download;
}

}  // namespace

CfgDownload DownloadCfgDocument(const std::string& url, const std::string& publicKey) {
    // The functions below return no reasons of their own; what they log as
    // errors while this runs is this download's reason.
    Core::Logger::Tap tap;
    CfgDownload download = Download(url, publicKey);
    for (const std::string& line : tap.Lines())
        download.details.push_back(ReasonOf(line));
    return download;
}

}  // namespace Kavrel::Engine
