#include "network/direct_downloader.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include "core/global_holder.h"
#include "core/limits.h"
#include "core/logger.h"
#include "core/text.h"
#include "network/bundle.h"
#include "network/proxy.h"
#include "network/service_tls.h"

namespace Kavrel::Core {

std::unique_ptr<DirectDownloader> DirectDownloader::Create() {
    // A run with an offline bundle never touches the network.
    if (std::shared_ptr<const Network::ActiveBundle> bundle = Network::CurrentBundle())
        return std::make_unique<Network::BundleSource>(std::move(bundle));
    return std::make_unique<Network::DirectDownloader>();
}

}  // namespace Kavrel::Core

namespace Kavrel::Network {
namespace {

// Bounds what the network thread hands over ahead of the disk, so memory
// stays flat whatever the file size. Larger values measured slower: the
// network thread passes one chunk of at most this size at a time.
constexpr qint64 kReadBufferBytes = 32 * 1024;

// Unbuffered, so that a failing write reports its own cause at once.
class PartFile : public QTemporaryFile {
public:
    using QTemporaryFile::QTemporaryFile;
    bool Open() { return open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
};

// A server's answer in the words a person reads, with its number for support.
std::string StatusRu(int http, const std::string& phrase) {
    const char* words = nullptr;
    switch (http) {
    case 400: words = "неверный запрос"; break;
    case 401: words = "нужен вход с именем и паролем"; break;
    case 403: words = "доступ запрещён"; break;
    case 404: words = "файл не найден"; break;
    case 408: words = "сервер не дождался запроса"; break;
    case 410: words = "файл удалён"; break;
    case 429: words = "слишком много запросов"; break;
    case 500: words = "внутренняя ошибка сервера"; break;
    case 502: words = "ошибка шлюза"; break;
    case 503: words = "сервер временно недоступен"; break;
    case 504: words = "шлюз не дождался ответа сервера"; break;
    default: break;
    }
    if (words)
        return std::string(words) + " (" + std::to_string(http) + ")";
    return "ошибка " + std::to_string(http) +
           (phrase.empty() ? std::string() : " (" + Core::EscapeControl(phrase, 80) + ")");
}

}  // namespace

DirectDownloader::DirectDownloader() : manager_(std::make_unique<QNetworkAccessManager>()) {}

DirectDownloader::~DirectDownloader() = default;

Core::StepResult DirectDownloader::Download(const std::string& url,
                                            const std::filesystem::path& target,
                                            const Progress& progress,
                                            const std::string& expectedSha256) const {
    using Core::Logger;
    using Core::Status;

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the limit is a promise.
    timer.setTimerType(Qt::PreciseTimer);
    const int limit = Core::Limits::Current().downloadInactivityMsecs;
    timer.start(limit);
    Status result = Status::Downloading;

    // The body goes to a temporary file beside the target, which replaces
    // the target only once the whole transfer and every write succeeded; on
    // any failure it is removed with this object.
    const QString targetName = QString::fromStdString(target.string());
    PartFile file(targetName + QStringLiteral(".XXXXXX.part"));
    if (!file.Open()) {
        const std::string why = Core::ToStdString("cannot open " + targetName + ": " + file.errorString());
        Logger::FuncFailed("Download", why.c_str());
        return Core::StepResult::Failure(Status::DownloadFailed, why);
    }
    // Like any file the program writes, not private to the temporary name.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                        QFileDevice::ReadGroup | QFileDevice::ReadOther);

    const QUrl address(QString::fromStdString(url), QUrl::TolerantMode);
    // A failure through a proxy names it: the reason may be the proxy's.
    const std::string proxy = Network::ProxyFor(url);
    const QString viaProxy =
        proxy.empty() ? QString() : QStringLiteral(" (through proxy %1)").arg(QString::fromStdString(proxy));
    QNetworkRequest request(address);
    Network::ApplyServiceTls(request);
    manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager_->get(request);
    if (!reply) {
        Logger::FuncFailed("Download", "cannot create QNetworkReply");
        return Core::StepResult::Failure(Status::DownloadFailed, "cannot create QNetworkReply");
    }
    reply->setReadBufferSize(kReadBufferBytes);

    int reported = -1;
    qint64 reportedBytes = 0;
    auto report = [&](int percent) {
        if (progress && percent > reported) {
            reported = percent;
            progress(percent);
        }
    };

    // The first handler to end the wait decides; nothing of this reply runs
    // after it.
    auto end = [&](Status status) {
        if (result != Status::Downloading)
            return;
        result = status;
        timer.stop();
        QObject::disconnect(&timer, nullptr, &loop, nullptr);
        QObject::disconnect(reply, nullptr, &loop, nullptr);
        // A reply that reported an error ends by itself; one we give up on
        // (time-out, write failure) is aborted.
        if (status != Status::Ok && reply->error() == QNetworkReply::NoError)
            reply->abort();
        reply->deleteLater();
        loop.quit();
    };
    // The log line says what Qt said; the result keeps the reason apart
    // from the address, and in Russian where it is one of the network's
    // common answers.
    Core::StepResult outcome;
    outcome.proxy = proxy;
    using Cause = Core::StepResult::Cause;
    auto fail = [&](const QString& message, const std::string& reason, const std::string& reasonRu,
                    Cause cause = Cause::Other) {
        if (result != Status::Downloading)
            return;
        Logger::FuncFailed("Download", Core::ToStdString(message).c_str());
        outcome.reason = reason;
        outcome.reasonRu = reasonRu;
        outcome.cause = cause;
        end(Status::DownloadFailed);
    };
    // This machine's own trouble, not the network's: the window says so in
    // Russian, the log and the report keep the words.
    auto failHere = [&](const QString& message,
                        const char* ru = "не удалось сохранить загруженный файл") {
        fail(message, Core::ToStdString(message), ru);
    };
    auto networkFailure = [&] {
        const QString said = reply->errorString();
        const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        const int http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const std::string host = address.host().toStdString();
        const QNetworkReply::NetworkError error = reply->error();
        if (http == 407 || error == QNetworkReply::ProxyAuthenticationRequiredError) {
            fail(said + viaProxy, "the proxy requires authentication",
                 "прокси-сервер требует имя и пароль", Cause::Proxy);
        } else if (http >= 400) {
            const std::string answer = phrase.isEmpty() ? std::to_string(http) : phrase.toStdString();
            fail(said + viaProxy, "server replied: " + answer,
                 "сервер ответил: " + StatusRu(http, phrase.toStdString()), Cause::Server);
        } else if (error == QNetworkReply::ConnectionRefusedError) {
            fail(said + viaProxy, "connection refused", "соединение отклонено", Cause::Network);
        } else if (error == QNetworkReply::HostNotFoundError) {
            fail(said + viaProxy, "host " + host + " not found", "сервер " + host + " не найден",
                 Cause::Network);
        } else if (error == QNetworkReply::SslHandshakeFailedError) {
            fail(said + viaProxy, Core::ToStdString(said), "сертификат сервера не принят",
                 Cause::Certificate);
        } else if (error == QNetworkReply::ProxyConnectionRefusedError ||
                   error == QNetworkReply::ProxyConnectionClosedError ||
                   error == QNetworkReply::ProxyNotFoundError ||
                   error == QNetworkReply::ProxyTimeoutError) {
            fail(said + viaProxy, Core::ToStdString(said), "прокси-сервер недоступен", Cause::Proxy);
        } else if (error == QNetworkReply::TimeoutError) {
            fail(said + viaProxy, Core::ToStdString(said), "истекло время ожидания", Cause::Timeout);
        } else if (error == QNetworkReply::RemoteHostClosedError ||
                   error == QNetworkReply::TemporaryNetworkFailureError ||
                   error == QNetworkReply::NetworkSessionFailedError ||
                   error == QNetworkReply::UnknownNetworkError) {
            fail(said + viaProxy, Core::ToStdString(said), {}, Cause::Network);
        } else {
            fail(said + viaProxy, Core::ToStdString(said), {});
        }
    };
    // Read into one reused buffer: no allocation per chunk. The body is
    // hashed as it is written, so a pinned digest is checked before the
    // file takes the target's name.
    std::vector<char> buffer(kReadBufferBytes);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    auto drain = [&]() -> bool {
        for (;;) {
            const qint64 got = reply->read(buffer.data(), qint64(buffer.size()));
            if (got <= 0)
                return true;
            if (!expectedSha256.empty())
                hash.addData(buffer.data(), int(got));
            // A short write is retried, so that a failing one reports its cause.
            for (qint64 done = 0; done < got;) {
                const qint64 written = file.write(buffer.data() + done, got - done);
                if (written <= 0) {
                    failHere("cannot write " + targetName + ": " + file.errorString());
                    return false;
                }
                done += written;
            }
        }
    };

    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] { drain(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop,
                     [&](qint64 received, qint64 total) {
                         // An unknown (-1) or zero total gives no percentage
                         // but what has arrived, each further 64 KiB of it;
                         // the finish reports 100.
                         if (total > 0 && received >= 0)
                             report(int(std::min<qint64>(received * 100 / total, 100)));
                         else if (progress && received >= reportedBytes + 64 * 1024) {
                             reportedBytes = received;
                             progress(Core::DirectDownloader::UnknownSize(received));
                         }
                         timer.start(limit);
                     });
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
        if (reply->error() != QNetworkReply::NoError) {
            networkFailure();
            return;
        }
        if (!drain())
            return;
        if (!expectedSha256.empty()) {
            const std::string actual = hash.result().toHex().toStdString();
            if (actual != expectedSha256) {
                Logger::Log("Download: checksum mismatch for " + target.string() +
                                ": expected sha256 " + expectedSha256 + ", got " + actual,
                            Logger::ErrorLevel, true);
                outcome.reason = "checksum mismatch: expected sha256 " + expectedSha256 + ", got " + actual;
                outcome.reasonRu = "файл не совпадает с контрольной суммой";
                end(Status::DownloadFailed);
                return;
            }
        }
        // No sync to disk: a lost download is simply fetched again.
        file.close();
        std::error_code renamed;
        std::filesystem::rename(file.fileName().toStdString(), target, renamed);
        if (renamed) {
            failHere("cannot store " + targetName + ": " + QString::fromStdString(renamed.message()));
            return;
        }
        file.setAutoRemove(false);
        report(100);
        end(Status::Ok);
    });
    QObject::connect(reply, &QNetworkReply::errorOccurred, &loop,
                     [&](QNetworkReply::NetworkError) { networkFailure(); });
    QObject::connect(&timer, &QTimer::timeout, &loop,
                     [&] {
                         fail(QStringLiteral("download timeout"), "download timeout",
                              "истекло время ожидания", Cause::Timeout);
                     });
    // The user's stop ends the transfer at once; the partial file goes with it.
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &loop, [&] {
        if (result == Status::Downloading && Core::DirectDownloader::Cancelled())
            failHere(Core::GlobalHolder::StopRequested().load() ? QStringLiteral("stopped by the user")
                                                                : QStringLiteral("no longer needed"),
                     "загрузка остановлена");
    });
    stopWatch.start(100);

    if (result == Status::Downloading)
        loop.exec();
    outcome.status = result;
    if (result == Status::Ok)
        outcome.proxy.clear();
    return outcome;
}

}  // namespace Kavrel::Network
