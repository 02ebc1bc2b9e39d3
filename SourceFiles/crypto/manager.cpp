/*
 * Fetches a certificate file, reads it and puts it into one of the provider's stores, or lists
 * what a store holds. The AddCertToStore that takes an address chains FetchCertFile, ReadCertFile
 * and the AddCertToStore that takes a Cert, and stops at the first failure; callers can also run
 * these steps themselves. Manager keeps no state between calls: a store is opened on a
 * SystemManager that is created within the call and released at its end.
 */
#include "crypto/manager.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>

#include "core/direct_downloader.h"
#include "core/logger.h"
#include "core/text.h"
#include "crypto/system_manager.h"

namespace Kavrel::Crypto {
namespace {

using Core::Logger;

// ReadCertFile logs under this name too, so a failed read shows in the log as part of the add.
constexpr const char* kName = "AddCertToStore";

void Trace(const std::string& text) {
    Logger::Log(text, Logger::TraceLevel, true);
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Opening comes first, so a missing file throws before its size is asked. A file that shrinks
// between file_size and read throws as well, because a short read sets failbit; an empty file
// gives an empty vector.
std::vector<unsigned char> ReadAll(const std::filesystem::path& path) {
    std::ifstream file;
    // ios_base::failure is a system_error, caught by the caller.
    file.exceptions(std::ios::failbit | std::ios::badbit);
    file.open(path, std::ios::binary);
    std::vector<unsigned char> bytes(std::filesystem::file_size(path));
    if (!bytes.empty())
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

}  // namespace

Status Manager::AddCertToStore(const std::string& url, StoreType store) const {
    const std::string name = std::string(kName) + ": ";
    // Only tells whether a realization exists, so that nothing is downloaded without one; the
    // overload called last creates the backend that does the work.
    std::unique_ptr<SystemManager> backend = SystemManager::Create();
    std::unique_ptr<Cert> cert = Cert::Create();
    if (!backend || !cert) {
        Logger::Log(name + "no realization", Logger::ErrorLevel, true);
        return Status::NoRealization;
    }
    const std::filesystem::path path = FetchCertFile(url);
    if (path.empty())
        return Status::DownloadError;
    const Status read = ReadCertFile(path, *cert);
    if (read != Status::Success)
        return read;
    return AddCertToStore(*cert, store);
}

std::filesystem::path Manager::FetchCertFile(const std::string& url, const std::string& sha256,
                                             Core::StepResult* result) const {
    return Core::DirectDownloader::DownloadFile(url, Core::FileNameOf(url), nullptr, sha256, result);
}

Status Manager::ReadCertFile(const std::filesystem::path& path, Cert& cert, std::string* why) const {
    const std::string name = std::string(kName) + ": ";
    try {
        const std::vector<unsigned char> bytes = ReadAll(path);
        std::string text = name + "opening " + Quoted(path.generic_string());
        Trace(text);
        cert.Init(bytes, path.generic_string());
        text += ": success";
        Trace(text);
    } catch (const std::system_error& error) {
        // Besides the stream's failure this handles filesystem_error from file_size, which is a
        // system_error too. Exceptions of other types pass on to the caller.
        Logger::LogErrCode(kName, error.code());
        if (why)
            *why = "cannot read " + path.filename().string() + ": " + error.what();
        return Status::SystemError;
    }
    return Status::Success;
}

// Hashes the DER bytes, not the file text, so a certificate gives the same 40 hex digits whether
// it is saved as PEM or DER. Results keep the file's order, and a certificate that appears twice
// is listed twice.
std::vector<std::string> ThumbprintsOf(const std::vector<unsigned char>& file) {
    const QByteArray bytes(reinterpret_cast<const char*>(file.data()), int(file.size()));
    static const QByteArray kBegin = "-----BEGIN CERTIFICATE-----";
    static const QByteArray kEnd = "-----END CERTIFICATE-----";
    std::vector<QByteArray> ders;
    for (int at = bytes.indexOf(kBegin); at >= 0; at = bytes.indexOf(kBegin, at)) {
        const int body = at + kBegin.size();
        const int end = bytes.indexOf(kEnd, body);
        // A block without its END line stops the search; the blocks before it still count.
        if (end < 0)
            break;
        // simplified turns each run of line breaks and blanks into one space, and replace drops
        // those, leaving bare Base64.
        ders.push_back(QByteArray::fromBase64(bytes.mid(body, end - body).simplified().replace(' ', "")));
        at = end + kEnd.size();
    }
    // A BEGIN mark anywhere means PEM text, so a file with only a key or a cut-off certificate
    // gives no thumbprint instead of a hash of its text.
    if (ders.empty() && !bytes.isEmpty() && !bytes.contains("-----BEGIN"))
        ders.push_back(bytes);
    std::vector<std::string> thumbprints;
    for (const QByteArray& der : ders)
        if (!der.isEmpty())
            thumbprints.push_back(
                QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex().toStdString());
    return thumbprints;
}

Status Manager::AddCertToStore(const Cert& cert, StoreType store, std::string* why) const {
    const std::string name = std::string(kName) + ": ";
    Trace(name + "cert: name " + Quoted(cert.Name()) + ", issuer " + Quoted(cert.Issuer()) +
          ", serialNb " + Quoted(cert.SerialNb()) + ", dateValidFrom " +
          Quoted(cert.DateValidFrom()) + ", dateValidTo " + Quoted(cert.DateValidTo()) +
          ", hasPrivateKey " + Quoted(cert.HasPrivateKey() ? "true" : "false"));
    std::unique_ptr<SystemManager> backend = SystemManager::Create();
    if (!backend) {
        Logger::Log(name + "no realization", Logger::ErrorLevel, true);
        return Status::NoRealization;
    }
    Status result = Status::UnknownError;
    try {
        std::string text = name + "opening cert store " + Quoted(StoreFriendlyName(store));
        Trace(text);
        result = backend->OpenSystemCertsStore(store);
        text += ": " + StatusMsg(result);
        Trace(text);
        // AddCert works on the open store, so after a failed opening it is skipped and the
        // opening's status is the result.
        if (result == Status::Success) {
            Trace(name + "adding " + Quoted(cert.Name()));
            result = backend->AddCert(cert);
        }
    } catch (const std::system_error& error) {
        result = Status::SystemError;
        Logger::LogErrCode(kName, error.code());
    }
    Trace(name + "adding " + Quoted(cert.Name()) + ": " +
          (result == Status::Success ? "success" : "failed"));
    if (result != Status::Success && why)
        *why = backend->LastFailure().empty() ? StatusMsg(result) : backend->LastFailure();
    return result;
}

Status Manager::ListStore(StoreType store, std::vector<std::unique_ptr<Cert>>& certs) const {
    // Cleared up front so that the caller's old entries never pass for this store's, and a failed
    // opening logs 0 certificates.
    certs.clear();
    std::unique_ptr<SystemManager> backend = SystemManager::Create();
    if (!backend) {
        Logger::Log(std::string("ListStore: no realization"), Logger::ErrorLevel, true);
        return Status::NoRealization;
    }
    Status result = backend->OpenSystemCertsStore(store);
    if (result == Status::Success)
        result = backend->ListCerts(certs);
    Trace("ListStore: " + Quoted(StoreFriendlyName(store)) + ": " + StatusMsg(result) + ", " +
          std::to_string(certs.size()) + " certificates");
    return result;
}

}  // namespace Kavrel::Crypto
