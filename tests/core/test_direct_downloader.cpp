/*
 * Runs the downloader and its fetch-ahead layer against a local HTTPS server and judges them by
 * the returned path, the step result, the log lines and what is left in the download directory.
 * Most cases go through Fetch, which runs one download on the worker thread and blocks until its
 * outcome is handed back; the fetch-ahead cases call Prefetch from the test thread. initTestCase
 * has to come first, since it starts the server, writes the served files and shortens the
 * inactivity limit. The cases share one download directory and the process-wide GlobalHolder
 * settings, so a case that raises the stop flag must lower it again.
 */
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtTest>

#include <thread>
#include <chrono>
#include <future>
#include <optional>

#include "core/direct_downloader.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "core/prefetch.h"
#include "core/worker.h"
#include "fixtures/https_fixture.h"
#include "network/direct_downloader.h"
#include "support/log_reader.h"
#include "support/scoped_limits.h"

using Kavrel::Core::DirectDownloader;
using Kavrel::Core::GlobalHolder;
using Kavrel::Core::Logger;

namespace {

// What the server's drip and stall routes send: byte i is i % 251.
QByteArray Pattern(int size) {
    // Uninitialized is enough because the loop writes each byte. The period of 251 does not divide
    // the usual power-of-two block sizes: byte 256 is 5, not 0, so a lost or doubled block changes
    // the content.
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char(i % 251);
    return out;
}

// The error column of download() is matched as a regular expression, so fixed texts are escaped;
// the dots and question marks of an address then stand for themselves, and the anchors refuse
// extra text around them.
QString Exact(const QString& text) {
    return QRegularExpression::anchoredPattern(QRegularExpression::escape(text));
}

// A file that cannot be opened reads the same as an empty one, so callers expecting an empty body
// need another check that the file exists.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One log entry cut into the parts the tests compare; the time is dropped.
struct Line {
    QString level;
    QString message;
};

// Log lines "[time] [LEVEL] message" written since byte offset `from`.
QList<Line> LogSince(qint64 from) {
    QList<Line> out;
    for (const QString& text : TestSupport::LogTextFrom(from).split('\n', Qt::SkipEmptyParts)) {
        // In "[12:00] [ERROR] text" open is 6, so the level starts at 9. The search for close
        // begins there and finds 14, giving a level of 14 - 6 - 3 = 5 characters and a message
        // from 16. A later "] " inside the message stays part of it.
        const int open = text.indexOf(QLatin1String("] ["));
        const int close = text.indexOf(QLatin1String("] "), open + 3);
        out.append({text.mid(open + 3, close - open - 3), text.mid(close + 2)});
    }
    return out;
}

// What lies in the way on disk, or which limit is in force, before a row's download begins.
enum class Setup { StaleTarget, Nothing, MissingDir, TargetIsDir, FileSizeLimit };

}  // namespace

// Lets the enum travel through addColumn and QFETCH. The macro specialises a Qt template and so
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class TestDirectDownloader : public QObject {
    Q_OBJECT
private:
    // A member, so the shortened limit lasts for the whole run; cases that need a long one put a
    // local ScopedLimits over it.
    TestSupport::ScopedLimits limits_;
    // Filled on the worker thread and moved to the test thread through the promise. progress stays
    // empty unless the caller asked for it.
    struct Outcome {
        std::filesystem::path path;
        std::vector<int> progress;
        Kavrel::Core::StepResult result;
    };

    // Runs DownloadFile on a worker thread, as the program does.
    Outcome Fetch(const QString& url, const QString& name, bool withProgress,
                  const std::string& sha256 = {}) {
        // The posted job refers to locals of this function, so Fetch may not return before the job
        // is done. That is why a timeout ends in qFatal, which aborts the process, and not in an
        // ordinary return.
        std::promise<Outcome> done;
        std::future<Outcome> result = done.get_future();
        worker_.Post([&] {
            Outcome outcome;
            // Stays empty when no progress is wanted, so those cases also cover a download without
            // a callback.
            DirectDownloader::Progress progress;
            if (withProgress)
                progress = [&outcome](int percent) { outcome.progress.push_back(percent); };
            // The target directory is not an argument: it comes from GlobalHolder::DownloadDir(),
            // which each case sets before calling Fetch.
            outcome.path = DirectDownloader::DownloadFile(url.toStdString(), name.toStdString(),
                                                          progress, sha256, &outcome.result);
            // Must be the job's last act: once the value is set, the test thread may leave Fetch
            // and the captured locals are gone.
            done.set_value(std::move(outcome));
        });
        // Far above the 2 s inactivity limit and the slowest drip. Where a case raises the limit
        // to ten minutes, this is what ends a run whose download ignores the stop.
        if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
            qFatal("DownloadFile did not return");
        return result.get();
    }

    QString Url(const QString& route) const { return server_.BaseUrl() + route; }

    KavrelTest::HttpsFixture server_;
    QTemporaryDir dir_;
    QString downloads_;
    // The bytes served as a.bin: the expected body in several cases and the source of the right
    // digest in pinnedDigest.
    QByteArray fileA_;
    Kavrel::Core::Worker worker_;

private slots:
    // Qt Test calls this once before the first case. The data functions build their addresses from
    // server_, so the server must already be running by then.
    void initTestCase() {
        QString error;
        QVERIFY2(server_.Start(&error), qPrintable(error));
        server_.TrustCa();
        QVERIFY(dir_.isValid());
        GlobalHolder::DataDir() = dir_.path().toStdString();
        downloads_ = dir_.filePath("Downloads");
        QVERIFY(QDir().mkpath(downloads_));
        QVERIFY(Logger::Enable(true));
        // Reversed, the file starts with 300006 % 251 = 61 and counts down, so it cannot be
        // mistaken for a dripped body. Its length is no multiple of 64 KiB, which leaves a partial
        // last block.
        fileA_ = Pattern(300007);
        std::reverse(fileA_.begin(), fileA_.end());
        QFile a(server_.RootDir() + "/a.bin");
        QVERIFY(a.open(QIODevice::WriteOnly) && a.write(fileA_) == fileA_.size());
        a.close();
        QFile big(server_.RootDir() + "/big.bin");
        // 2 MiB, eight times the file size limit set in the "disk refuses mid-body" row, so that
        // the write has to fail on the way.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.write(Pattern(2 << 20)) == (2 << 20));
        big.close();
        // The shipped inactivity limit, shortened for these tests.
        QCOMPARE(Kavrel::Core::Limits::Current().downloadInactivityMsecs, 60000);
        // Set only after the comparison, which has to see the shipped value. 2000 ms lies well
        // above the longest drip interval used here, 400 ms, so a dripping body does not count as
        // stalled.
        limits_.DownloadInactivity(2000);
        worker_.Start();
    }

    // Qt Test calls this after the last case even when cases failed, so the worker thread is
    // stopped in either event.
    void cleanupTestCase() { worker_.Stop(); }

    void download_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("error");  // pattern of the ERROR line; empty: success
        QTest::addColumn<QByteArray>("content");

        const QString name = "file.bin";
        const QByteArray none;
        // Each dripped chunk starts the pattern afresh: byte 1000 of the body is 0, where one
        // continuous pattern would have 1000 % 251 = 247.
        QByteArray dripped;
        for (int i = 0; i < 8; ++i)
            dripped += Pattern(1000);

        QTest::newRow("with Content-Length")
            << Url("/files/a.bin") << name << Setup::StaleTarget << QString() << fileA_;
        QTest::newRow("chunked") << Url("/chunked/a.bin") << name << Setup::StaleTarget << QString()
                                 << fileA_;
        // Success with nothing to store: the five stale bytes must give way to a file of length
        // zero.
        QTest::newRow("empty body")
            << Url("/empty") << name << Setup::StaleTarget << QString() << QByteArray("");
        // Eight chunks 400 ms apart take about 3 s in all, more than the 2 s limit. The row passes
        // only if the limit counts from the last progress and not from the start.
        QTest::newRow("slow drip outlasting the limit")
            << Url("/drip?chunks=8&size=1000&interval=400") << name << Setup::StaleTarget
            << QString() << dripped;
        QTest::newRow("stall before the headers")
            << Url("/stall") << name << Setup::StaleTarget
            << Exact("Download: failed: download timeout") << none;
        // Here 5000 bytes arrive first, so a partial body has to be thrown away as well; the
        // message is the same as for a stall before the headers.
        QTest::newRow("stall mid-body") << Url("/stall?after=5000") << name << Setup::StaleTarget
                                        << Exact("Download: failed: download timeout") << none;
        QTest::newRow("404") << Url("/status/404") << name << Setup::StaleTarget
                             << Exact("Download: failed: Error transferring " +
                                      Url("/status/404") + " - server replied: Not Found")
                             << none;
        QTest::newRow("500") << Url("/status/500") << name << Setup::StaleTarget
                             << Exact("Download: failed: Error transferring " +
                                      Url("/status/500") +
                                      " - server replied: Internal Server Error")
                             << none;
        QTest::newRow("redirect to https") << Url("/redirect/https/files/a.bin") << name
                                           << Setup::StaleTarget << QString() << fileA_;
        // The counterpart of the row above: a redirect is followed as long as it stays on https,
        // and one that leaves it must fail even though the file exists there.
        QTest::newRow("redirect to plain http")
            << Url("/redirect/http/files/a.bin") << name << Setup::StaleTarget
            << Exact("Download: failed: Insecure redirect") << none;
        // The connection ends after 100000 of 300007 bytes. This row and the next two vary how the
        // body is framed and cut, and all expect the same message.
        QTest::newRow("reset mid-body")
            << Url("/reset/a.bin?after=100000") << name << Setup::StaleTarget
            << Exact("Download: failed: Connection closed") << none;
        // A chunked body announces no total, so the cut cannot be told by comparing sizes; it must
        // be reported as a failure all the same.
        QTest::newRow("reset mid-body, chunked")
            << Url("/reset/a.bin?after=100000&chunked=1") << name << Setup::StaleTarget
            << Exact("Download: failed: Connection closed") << none;
        QTest::newRow("closed mid-body") << Url("/reset/a.bin?after=100000&close=1") << name
                                         << Setup::StaleTarget
                                         << Exact("Download: failed: Connection closed") << none;
        QTest::newRow("untrusted certificate")
            << server_.UntrustedUrl() + "/files/a.bin" << name << Setup::StaleTarget
            << Exact("Download: failed: SSL handshake failed") << none;
        const QString plain = server_.HttpUrl() + "/files/a.bin";
        // The message begins with "DownloadFile:" and not "Download:", as does the one for a bad
        // file name: both arguments are turned down by the step itself.
        QTest::newRow("plain http address")
            << plain << name << Setup::StaleTarget
            << Exact("DownloadFile: failed: not an https address: " + plain) << none;
        // No stale file here: the setup would write it to the very place outside the directory
        // that download() later checks to be empty.
        QTest::newRow("file name leaving the directory")
            << Url("/files/a.bin") << "../escape.bin" << Setup::Nothing
            << Exact("DownloadFile: failed: not a plain file name: ../escape.bin") << none;
        // The temporary directory's name differs from run to run, so this row and the next two
        // give a pattern with ".*" for it. Each local failure has its own verb: open, store or
        // write.
        QTest::newRow("download directory missing")
            << Url("/files/a.bin") << name << Setup::MissingDir
            << "^Download: failed: cannot open .*/missing/file\\.bin: No such file or directory$"
            << none;
        QTest::newRow("target is a directory")
            << Url("/files/a.bin") << name << Setup::TargetIsDir
            << "^Download: failed: cannot store .*/file\\.bin: Is a directory$"
            << none;
        QTest::newRow("disk refuses mid-body")
            << Url("/files/big.bin") << name << Setup::FileSizeLimit
            << "^Download: failed: cannot write .*/file\\.bin: File too large$" << none;
    }

    // Each row starts from an emptied directory, so the listing at the end shows exactly what this
    // one download left behind.
    void download() {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(Setup, setup);
        QFETCH(QString, error);
        QFETCH(QByteArray, content);

        QDir downloads(downloads_);
        QVERIFY(downloads.removeRecursively() && QDir().mkpath(downloads_));
        GlobalHolder::DownloadDir() = downloads_.toStdString();
        const QString target = downloads.filePath(name);
        if (setup == Setup::StaleTarget) {
            // The block's end closes the file, which flushes the five bytes before the download
            // starts. Old content tells a replaced target from an untouched one, and after a
            // failure it must be gone too.
            QFile stale(target);
            QVERIFY(stale.open(QIODevice::WriteOnly) && stale.write("stale") == 5);
        } else if (setup == Setup::MissingDir) {
            GlobalHolder::DownloadDir() = (downloads_ + "/missing").toStdString();
        } else if (setup == Setup::TargetIsDir) {
            QVERIFY(downloads.mkdir(name));
        }
        // The path the step names in its log. It differs from target only in the missing directory
        // row, where it lies in Downloads/missing.
        const QString used =
            QString::fromStdString((GlobalHolder::DownloadDir() / name.toStdString()).string());

        rlimit saved{};
        if (setup == Setup::FileSizeLimit) {
            // By default SIGXFSZ ends the process. Ignored, it lets the write fail with "File too
            // large", the error the row looks for. It stays ignored for the rest of the run.
            signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &saved);
            // Only the soft limit is lowered; the hard one keeps its value, so the process may
            // raise the soft limit again without privileges.
            rlimit small = saved;
            small.rlim_cur = 256 * 1024;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        // Taken after the setup, so that only lines of this download are counted below.
        const qint64 logFrom = TestSupport::LogSize();
        const Outcome outcome = Fetch(url, name, false);
        // Restored before any check, because a failed QVERIFY or QCOMPARE returns from the
        // function at once. The limit holds for each file the process writes, not just the
        // download.
        if (setup == Setup::FileSizeLimit)
            setrlimit(RLIMIT_FSIZE, &saved);

        const QString step = "DownloadFile " + url + " " + used;
        const QList<Line> lines = LogSince(logFrom);
        if (error.isEmpty()) {
            QCOMPARE(QString::fromStdString(outcome.path.string()), target);
            // Exactly two lines: a warning logged between start and success would fail the row.
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0].message, step + ": start");
            QCOMPARE(lines[1].message, step + ": successful");
            QCOMPARE(ReadFile(target), content);
            // Qt gives each class of user one hexadecimal digit, so 0x0644 reads like octal 644:
            // read and write for the user, read for group and others. The mask drops the separate
            // owner digit, 0x7000.
            QCOMPARE(QFileInfo(target).permissions() & 0x0777, QFileDevice::Permissions(0x0644));
        } else {
            QVERIFY(outcome.path.empty());
            // The reason must be logged once, between start and failed; a second error line would
            // break the count.
            QCOMPARE(lines.size(), 3);
            QCOMPARE(lines[0].message, step + ": start");
            QCOMPARE(lines[1].level, QString("ERROR"));
            QVERIFY2(QRegularExpression(error).match(lines[1].message).hasMatch(),
                     qPrintable(lines[1].message));
            QCOMPARE(lines[2].message, step + ": failed");
            // The directory in the way must survive the failed attempt to put a file in its place.
            if (setup == Setup::TargetIsDir)
                QVERIFY(QFileInfo(target).isDir());
            else
                QVERIFY2(!QFileInfo::exists(used), "a failed download left a file behind");
        }
        // No temporary file is left beside the target, which exists only
        // after a success (or as the directory that was in the way).
        const QStringList left =
            downloads.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const bool targetStays = error.isEmpty() || setup == Setup::TargetIsDir;
        // Hidden entries are listed as well, so a temporary file with a leading dot would show.
        // After a 404 the list must be empty; with a directory in the way it holds just file.bin.
        QCOMPARE(left, targetStays && setup != Setup::MissingDir ? QStringList{name} : QStringList{});
        QVERIFY(!QFileInfo::exists(dir_.filePath("escape.bin")));
    }

    // The kind of trouble travels with the reason, for the window's advice.
    void causes_data() {
        using Cause = Kavrel::Core::StepResult::Cause;
        // The cause is carried as an int, a type Qt Test can already store and print, which spares
        // a second metatype declaration.
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("reasonRu");
        QTest::newRow("404") << Url("/status/404") << int(Cause::Server) << "сервер ответил: файл не найден (404)";
        QTest::newRow("503") << Url("/status/503") << int(Cause::Server)
                             << "сервер ответил: сервер временно недоступен (503)";
        // For a status without a wording of its own, the text falls back to the number and the
        // phrase the server sent.
        QTest::newRow("an answer without words of ours")
            << Url("/status/418") << int(Cause::Server) << "сервер ответил: ошибка 418 (I'm a Teapot)";
        QTest::newRow("untrusted certificate") << server_.UntrustedUrl() + "/files/a.bin"
                                               << int(Cause::Certificate) << "сертификат сервера не принят";
        QTest::newRow("stall") << Url("/stall") << int(Cause::Timeout) << "истекло время ожидания";
        // A port nobody listens on.
        QTcpServer closed;
        // Port 0 lets the system choose a free port. Closing the socket again leaves a number that
        // refuses connections, and the row needs that refusal, not a timeout.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        QTest::newRow("refused") << QString("https://127.0.0.1:%1/a.bin").arg(port)
                                 << int(Cause::Network) << "соединение отклонено";
    }
    // Looks only at the step result; log and directory are covered by download().
    void causes() {
        QFETCH(QString, url);
        QFETCH(int, cause);
        QFETCH(QString, reasonRu);
        GlobalHolder::DownloadDir() = downloads_.toStdString();
        const Outcome outcome = Fetch(url, "cause.bin", false);
        QVERIFY(outcome.path.empty());
        QCOMPARE(int(outcome.result.cause), cause);
        QCOMPARE(QString::fromStdString(outcome.result.reasonRu), reasonRu);
    }

    // Test processes reach this machine only: any other host is refused
    // without being resolved and named for the test runner, which fails the
    // run. This case points the record at a file of its own.
    void aNonLoopbackHostIsRefused() {
        // The variable holds the path of the file in which refused hosts are recorded. An unset or
        // empty value fails the case, so it cannot pass without the guard in force.
        const QByteArray runnerFile = qgetenv("KAVREL_TEST_LOOPBACK_ONLY");
        QVERIFY2(!runnerFile.isEmpty(), "the test runner sets KAVREL_TEST_LOOPBACK_ONLY");
        const QString record = dir_.filePath("refused.txt");
        qputenv("KAVREL_TEST_LOOPBACK_ONLY", record.toUtf8());
        GlobalHolder::DownloadDir() = downloads_.toStdString();
        // The address belongs to a range reserved for documentation, so no real host is meant even
        // if the refusal should fail.
        const Outcome outcome = Fetch("https://198.51.100.7/files/a.bin", "remote.bin", false);
        // Put back before the checks, since a failing one returns early and would leave later
        // refusals going to this case's file, unseen by the runner.
        qputenv("KAVREL_TEST_LOOPBACK_ONLY", runnerFile);
        QVERIFY(outcome.path.empty());
        // Compares the whole file, so a second attempt at the same host would show as a second
        // line.
        QCOMPARE(ReadFile(record), QByteArray("refused a connection to \"198.51.100.7\"\n"));
        // A loopback download right afterwards must still work: the refusal concerns the one host
        // and not the process.
        QVERIFY(Fetch(Url("/files/a.bin"), "local.bin", false).path.filename() == "local.bin");
    }

    // A pinned digest is checked while the body streams: a body of another
    // digest never takes the target's name, and the step ends failed.
    void pinnedDigest_data() {
        QTest::addColumn<bool>("matches");
        QTest::newRow("matching digest") << true;
        QTest::newRow("other digest") << false;
    }
    void pinnedDigest() {
        QFETCH(bool, matches);
        QDir downloads(downloads_);
        QVERIFY(downloads.removeRecursively() && QDir().mkpath(downloads_));
        GlobalHolder::DownloadDir() = downloads_.toStdString();
        const QString target = downloads.filePath("pinned.bin");
        QFile stale(target);
        QVERIFY(stale.open(QIODevice::WriteOnly) && stale.write("stale") == 5);
        stale.close();
        // Computed from the bytes that were served, so it doubles as the "got" value in the
        // mismatch message.
        const std::string right =
            QCryptographicHash::hash(fileA_, QCryptographicHash::Sha256).toHex().toStdString();
        // 64 hexadecimal digits are the length of a SHA-256 value, so the other digest has the
        // right form and differs only in content.
        const std::string pinned = matches ? right : std::string(64, '0');
        const qint64 logFrom = TestSupport::LogSize();
        const QString url = Url("/files/a.bin");
        const Outcome outcome = Fetch(url, "pinned.bin", false, pinned);
        const QList<Line> lines = LogSince(logFrom);
        const QString step = "DownloadFile " + url + " " + target;
        QCOMPARE(outcome.path.empty(), !matches);
        QCOMPARE(lines.last().message, step + (matches ? ": successful" : ": failed"));
        if (matches) {
            QCOMPARE(ReadFile(target), fileA_);
            return;
        }
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[1].message, "Download: checksum mismatch for " + target + ": expected sha256 " +
                                       QString::fromStdString(pinned) + ", got " +
                                       QString::fromStdString(right));
        // The stale file must be gone too: after a mismatch nothing under that name may pass for
        // the pinned file.
        QCOMPARE(downloads.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{});
    }

    // A stalled transfer fails only once the whole limit has passed without
    // progress, never a little early.
    void stallFailsAfterTheFullLimit() {
        GlobalHolder::DownloadDir() = downloads_.toStdString();
        QElapsedTimer clock;
        // Started before the job is posted, so queueing and connecting only add to the time. The
        // lower bound therefore cannot fail through a slow machine.
        clock.start();
        const Outcome outcome = Fetch(Url("/stall"), "stalled.bin", false);
        const qint64 took = clock.elapsed();
        QVERIFY(outcome.path.empty());
        QVERIFY2(took >= Kavrel::Core::Limits::Current().downloadInactivityMsecs,
                 qPrintable(QString::number(took)));
    }

    // The user's stop ends a transfer under way, however slow, and leaves
    // no file: neither the target nor a partial one.
    void stopEndsTheTransfer() {
        GlobalHolder::DownloadDir() = downloads_.toStdString();
        TestSupport::ScopedLimits limits;
        // Ten minutes, so that inactivity cannot end the transfer and only the stop flag can.
        limits.DownloadInactivity(600000);
        std::thread stopper([] {
            // Leaves time for the first 5000 bytes to arrive, so that there is a partial file to
            // remove.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            GlobalHolder::StopRequested() = true;
        });
        const Outcome outcome = Fetch(Url("/stall?after=5000"), "stopped.bin", false);
        // Joined before the flag is cleared: if Fetch came back early, the thread could otherwise
        // raise the flag after the reset and stop the cases that follow.
        stopper.join();
        GlobalHolder::StopRequested() = false;
        QVERIFY(outcome.path.empty());
        // The trailing star also catches a temporary file named after the target with a suffix.
        QCOMPARE(QDir(downloads_).entryList({"stopped.bin*"}, QDir::Files), QStringList{});
        // Counts over the whole log, so an earlier case that logged this text would break the
        // count.
        QVERIFY(TestSupport::LogLines().filter("Download: failed: stopped by the user").size() == 1);
    }

    // A file fetched ahead is what the step gets; one fetched for nothing is
    // aborted and gone when its run ends; a failed one hands its step the
    // reason.
    void fetchedAhead() {
        using Kavrel::Core::Prefetch;
        GlobalHolder::DownloadDir() = downloads_.toStdString();
        // Only the address matters: it is the key under which fetches are started and cancelled
        // together.
        const int owner = 0;
        Prefetch::Start(&owner, Url("/files/a.bin").toStdString(), "ahead.bin", {});
        // Started one line earlier, the file can hardly have arrived yet; Take has to wait for it
        // and then hand over the finished file. Address, name and digest repeat those given to
        // Start.
        const auto taken = Prefetch::Take(Url("/files/a.bin").toStdString(), "ahead.bin", {});
        QVERIFY(taken);
        QVERIFY(taken->result.Ok());
        QFile file(QString::fromStdString(taken->path.string()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), fileA_);
        // A fetched file is handed out once; a second Take finds nothing.
        QVERIFY(!Prefetch::Take(Url("/files/a.bin").toStdString(), "ahead.bin", {}));

        TestSupport::ScopedLimits limits;
        limits.DownloadInactivity(600000);
        Prefetch::Start(&owner, Url("/stall?after=5000").toStdString(), "unused.bin", {});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Prefetch::CancelAll(&owner);
        // Checked without waiting, so CancelAll must have ended the transfer and removed its file
        // before it returns.
        QCOMPARE(QDir(downloads_).entryList({"unused.bin*"}, QDir::Files), QStringList{});
        QVERIFY(!TestSupport::LogLines().filter("Download: failed: no longer needed").isEmpty());
        QVERIFY(!Prefetch::Take(Url("/stall?after=5000").toStdString(), "unused.bin", {}));

        // One that arrived and was never taken goes too.
        Prefetch::Start(&owner, Url("/files/a.bin").toStdString(), "arrived.bin", {});
        // The pattern matches suffixed temporary names as well, so the comparison holds only once
        // the finished file stands there alone.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(downloads_).entryList({"arrived.bin*"}, QDir::Files),
                                  QStringList{"arrived.bin"}, 30000);
        Prefetch::CancelAll(&owner);
        QCOMPARE(QDir(downloads_).entryList({"arrived.bin*"}, QDir::Files), QStringList{});

        Prefetch::Start(&owner, Url("/files/absent.bin").toStdString(), "absent.bin", {});
        const auto failed = Prefetch::Take(Url("/files/absent.bin").toStdString(), "absent.bin", {});
        // A failed fetch still yields a value, with an empty path and the reason. That differs
        // from an empty optional, which means there is no fetch to take.
        QVERIFY(failed && failed->path.empty());
        QCOMPARE(failed->result.status, Kavrel::Core::Status::DownloadFailed);
        QCOMPARE(failed->result.reason, std::string("server replied: Not Found"));
        QCOMPARE(failed->result.Ru(), std::string("сервер ответил: файл не найден (404)"));
    }

    // After the user's stop nothing new goes out: a download in flight ends,
    // and neither the step that would take it nor a fetch ahead makes
    // another request, as the server's own record shows.
    void nothingStartsAfterTheStop() {
        using Kavrel::Core::Prefetch;
        const int owner = 0;
        QDir downloads(downloads_);
        QVERIFY(downloads.removeRecursively() && QDir().mkpath(downloads_));
        GlobalHolder::DownloadDir() = downloads_.toStdString();
        TestSupport::ScopedLimits limits;
        limits.DownloadInactivity(600000);
        const std::string slow = Url("/stall?after=5000").toStdString();
        // Earlier cases have used these routes too, so the counts are compared with their values
        // at the start. They go by path, without the query.
        const int before = server_.Gets("/stall");
        const int beforeA = server_.Gets("/files/a.bin");
        Prefetch::Start(&owner, slow, "slow.bin", {});
        // Waits until the server has seen the request, so that the stop meets a transfer in flight
        // and not one still to begin.
        QTRY_COMPARE_WITH_TIMEOUT(server_.Gets("/stall"), before + 1, 10000);
        GlobalHolder::StopRequested() = true;
        // Lowers the flag on each way out, including the early return of a failed check; otherwise
        // later cases would find themselves stopped.
        const auto guard = qScopeGuard([] { GlobalHolder::StopRequested() = false; });
        const auto taken = Prefetch::Take(slow, "slow.bin", {});
        QVERIFY(taken && taken->path.empty());
        // The step after the stop, and the next package's fetch ahead.
        Kavrel::Core::StepResult again;
        // Called directly on the test thread; with the stop already raised it must give up with
        // that reason and send no request.
        QVERIFY(Kavrel::Core::DirectDownloader::DownloadFile(slow, "slow.bin", {}, {}, &again).empty());
        QCOMPARE(again.reason, std::string("stopped by the user"));
        Prefetch::Start(&owner, Url("/files/a.bin").toStdString(), "next.bin", {});
        // Empty, unlike the Take above: a Start after the stop leaves no entry behind, not even a
        // failed one.
        QVERIFY(!Prefetch::Take(Url("/files/a.bin").toStdString(), "next.bin", {}));
        // Gives a stray request time to reach the server before the counts are read.
        QTest::qWait(300);
        QCOMPARE(server_.Gets("/stall"), before + 1);
        QCOMPARE(server_.Gets("/files/a.bin"), beforeA);
        QCOMPARE(QDir(downloads_).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }

    // A file fetched ahead moves the row of the step that waits for it.
    void fetchAheadReportsProgress() {
        using Kavrel::Core::Prefetch;
        const int owner = 0;
        GlobalHolder::DownloadDir() = downloads_.toStdString();
        // Five chunks of 2000 bytes with the length announced: each is 20 percent of 10000, and
        // the 300 ms between them leave time for steps such as 20, 40, 60 to be reported.
        const std::string url = Url("/drip?chunks=5&size=2000&interval=300&length=1").toStdString();
        Prefetch::Start(&owner, url, "ahead-progress.bin", {});
        std::vector<int> seen;
        const auto taken = Prefetch::Take(url, "ahead-progress.bin", {},
                                          [&seen](int percent) { seen.push_back(percent); });
        QVERIFY(taken && taken->result.Ok());
        QVERIFY2(!seen.empty(), "the wait showed no progress");
        for (size_t i = 0; i < seen.size(); ++i) {
            // The end values are excluded: while waiting, neither 0 nor 100 is reported, whereas a
            // direct download in progress() must finish on 100.
            QVERIFY(seen[i] > 0 && seen[i] < 100);
            if (i)
                QVERIFY(seen[i] > seen[i - 1]);
        }
        // With an error code the removal does not throw, and a failure to tidy up does not fail
        // the case.
        std::error_code ignored;
        std::filesystem::remove(taken->path, ignored);
    }

    // known tells whether the server announces a usable total, which decides if percentages or
    // byte counts are expected; size is the full body length.
    void progress_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("known");
        QTest::addColumn<int>("size");
        QTest::newRow("known total, dripped")
            << "/drip?chunks=5&size=2000&interval=200&length=1" << true << 10000;
        QTest::newRow("unknown total") << "/chunked/big.bin" << false << (2 << 20);
        // 6 * 70000 = 420000 bytes. Each chunk is larger than 64 KiB, so each one can bring a new
        // report.
        QTest::newRow("unknown total, dripped")
            << "/drip?chunks=6&size=70000&interval=250&length=0" << false << 420000;
        // A total of zero allows no percentage and is treated as unknown. The bound below becomes
        // 0 / 65536 + 1 = 1, so the closing 100 is the only report.
        QTest::newRow("zero total") << "/empty" << false << 0;
    }

    void progress() {
        QFETCH(QString, route);
        QFETCH(bool, known);
        QFETCH(int, size);
        GlobalHolder::DownloadDir() = downloads_.toStdString();
        const Outcome outcome = Fetch(Url(route), "progress.bin", true);
        QVERIFY(!outcome.path.empty());
        QCOMPARE(QFileInfo(QString::fromStdString(outcome.path.string())).size(), qint64(size));
        const std::vector<int>& seen = outcome.progress;
        QVERIFY(!seen.empty());
        QCOMPARE(seen.back(), 100);
        if (!known) {
            // No percentage: what has arrived, growing, then the end.
            long long before = 0;
            // Stops before the last entry, which is the closing 100 and not a byte count. Counts
            // arrive as negative numbers, so they cannot be confused with percentages, and BytesOf
            // turns them back.
            for (size_t i = 0; i + 1 < seen.size(); ++i) {
                QVERIFY2(seen[i] < 0, qPrintable(QString::number(seen[i])));
                const long long bytes = Kavrel::Core::DirectDownloader::BytesOf(seen[i]);
                QVERIFY(bytes > before && bytes <= size);
                before = bytes;
            }
            // At most each further 64 KiB, not each chunk; a body that
            // drips shows it arriving.
            QVERIFY2(seen.size() <= std::size_t(size / (64 * 1024) + 1),
                     qPrintable(QString::number(seen.size())));
            // For the drip the bounds are 4 and 420000 / 65536 + 1 = 7 reports; for the 2 MiB file
            // there is only the upper one, 32 + 1 = 33.
            if (route.startsWith("/drip"))
                QVERIFY2(seen.size() >= 4, qPrintable(QString::number(seen.size())));
            return;
        }
        // Set once a value strictly between 0 and 100 appears; a lone 100 at the end would satisfy
        // the other checks without showing any progress.
        bool between = false;
        for (size_t i = 0; i < seen.size(); ++i) {
            QVERIFY2(seen[i] >= 0 && seen[i] <= 100, qPrintable(QString::number(seen[i])));
            if (i)
                QVERIFY2(seen[i] > seen[i - 1], "progress went back or repeated");
            between = between || (seen[i] > 0 && seen[i] < 100);
        }
        QVERIFY2(between, qPrintable(QString("no progress before the end: %1").arg(seen.size())));
    }
};

// Provides a main with a core application and no GUI, so the tests run without a display. The
// class is declared in a source file, so its moc output has to be included below.
QTEST_GUILESS_MAIN(TestDirectDownloader)
#include "test_direct_downloader.moc"
