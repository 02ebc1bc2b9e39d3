#include "qdependent/direct_downloader.h"

#include <algorithm>
#include <string>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include "core/logger.h"

namespace Kavrel::QDependent {
namespace {

// Bounds what the network thread may buffer ahead of the disk, so memory
// stays flat whatever the file size.
constexpr qint64 kReadBufferBytes = 1 << 20;

std::string Text(const QString& text) {
    return text.toStdString();
}

}  // namespace

int& DirectDownloader::InactivityMsecs() {
    static int msecs = 60000;
    return msecs;
}

DirectDownloader::DirectDownloader() : manager_(std::make_unique<QNetworkAccessManager>()) {}

DirectDownloader::~DirectDownloader() = default;

Core::Status DirectDownloader::Download(const std::string& url,
                                        const std::filesystem::path& target,
                                        const Progress& progress) const {
    using Core::Logger;
    using Core::Status;

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    const int limit = InactivityMsecs();
    timer.start(limit);
    Status result = Status::Downloading;

    // The body goes to a temporary file beside the target, which replaces
    // the target only once the whole transfer and every write succeeded.
    const QString targetName = QString::fromStdString(target.string());
    QSaveFile file(targetName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        Logger::FuncFailed("Download",
                           Text("cannot open " + targetName + ": " + file.errorString()).c_str());
        return Status::DownloadFailed;
    }

    QNetworkRequest request(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
    manager_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = manager_->get(request);
    if (!reply) {
        Logger::FuncFailed("Download", "cannot create QNetworkReply");
        return Status::DownloadFailed;
    }
    reply->setReadBufferSize(kReadBufferBytes);

    int reported = -1;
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
    auto fail = [&](const char* function, const QString& message) {
        Logger::FuncFailed(function, Text(message).c_str());
        end(Status::DownloadFailed);
    };
    auto drain = [&]() -> bool {
        const QByteArray chunk = reply->readAll();
        // A short write is retried, so that a failing one reports its cause.
        for (qint64 done = 0; done < chunk.size();) {
            const qint64 written = file.write(chunk.constData() + done, chunk.size() - done);
            if (written <= 0) {
                fail("operator()", "cannot write " + targetName + ": " + file.errorString());
                return false;
            }
            done += written;
        }
        return true;
    };

    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] { drain(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop,
                     [&](qint64 received, qint64 total) {
                         // An unknown (-1) or zero total gives no percentage;
                         // the finish reports 100.
                         if (total > 0 && received >= 0)
                             report(int(std::min<qint64>(received * 100 / total, 100)));
                         timer.start(limit);
                     });
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
        if (reply->error() != QNetworkReply::NoError) {
            fail("operator()", reply->errorString());
            return;
        }
        if (!drain())
            return;
        if (!file.commit()) {
            fail("operator()", "cannot store " + targetName + ": " + file.errorString());
            return;
        }
        report(100);
        end(Status::Ok);
    });
    QObject::connect(reply, &QNetworkReply::errorOccurred, &loop,
                     [&](QNetworkReply::NetworkError) { fail("operator()", reply->errorString()); });
    QObject::connect(&timer, &QTimer::timeout, &loop,
                     [&] { fail("operator()", QStringLiteral("download timeout")); });

    if (result == Status::Downloading)
        loop.exec();
    return result;
}

}  // namespace Kavrel::QDependent
