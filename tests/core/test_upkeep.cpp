/*
 * Checks what is cleaned up and mended around an installation: old logs, downloads and scratch
 * directories, package manager runs that broke off, and locks held by others. Files are aged by
 * setting their times, and shell scripts stand in for dpkg and apt-get, appending their arguments
 * to one "calls" file, so a test can check which tool was asked what and in which order. Locks are
 * held by a forked child and tools are run from a second thread, because the code under test has
 * to meet them while they are at work. The last tests drive the engine over a simulated machine.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include "core/global_holder.h"
#include "core/logger.h"
#include "engine/kit_engine.h"
#include "support/engine_world.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"
#include "support/scoped_limits.h"
#include "upkeep/repair.h"
#include "upkeep/tidy.h"

using Kavrel::Upkeep::Repair;
// Lets a Mode travel through a test table's column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Kavrel::Engine::Mode)
using PkgMgrType = Kavrel::Platform::Installer::PkgMgrType;

namespace {

// A file of bytes, last changed ageDays ago (plus seconds, to order them).
void MakeFile(const QString& path, qint64 bytes, int ageDays, int seconds = 0) {
    // A QVERIFY that fails in here returns from this helper alone; the test is marked as failed
    // but carries on.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Sets the length without writing the content, so even the 64 MiB logs are quick to make.
    QVERIFY(file.resize(bytes));
    // Closed before the time is set, so that no late write can move the change time again.
    file.close();
    // With ageDays 0 and seconds 590 a file is just under ten minutes old; 86400 is the number of
    // seconds in a day.
    const std::time_t when = std::time(nullptr) - std::time_t(ageDays) * 86400 - seconds;
    const struct utimbuf times {when, when};
    QVERIFY(::utime(QFile::encodeName(path).constData(), &times) == 0);
}

// Sorted by name so that lists compare directly. QDir::System brings in links whose target is
// missing, which a plain file filter leaves out.
QStringList Names(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::System, QDir::Name);
}

// A stand-in that records its command line and answers as its script says.
QString StandIn(const QTemporaryDir& dir, const QString& name, const QString& body) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The first script line appends the arguments, joined by blanks, before the body runs; a body
    // that exits early is therefore still recorded.
    file.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + dir.filePath("calls").toUtf8() + "\"\n" +
               body.toUtf8() + "\n");
    // Linux refuses to run a file that is still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Another process holding an fcntl write lock on a file, as dpkg holds its
// own, until Release() or the end of the object.
struct LockHolderProcess {
    // A separate process is needed because fcntl locks belong to a process: asking about a lock
    // from the process that holds it reports no conflict. The constructor returns once the child
    // has said whether it got the lock.
    explicit LockHolderProcess(const QString& path) {
        int locked[2];
        // Two pipes, one for each direction: the child reports on the first, and the parent ends
        // the child by closing the second.
        if (::pipe(locked) != 0 || ::pipe(release_) != 0)
            return;
        // Converted before the fork, since the child should not allocate memory.
        const QByteArray file = QFile::encodeName(path);
        pid = ::fork();
        if (pid == 0) {
            // Only what is safe between fork and exit.
            const int fd = ::open(file.constData(), O_RDWR);
            // Start and length stay zero, which means the whole file.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char said = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
            ::close(release_[1]);
            // The child has closed its copy of the release pipe's write end just before; while
            // that stayed open, its own read below would never see the end of the pipe.
            if (::write(locked[1], &said, 1) != 1)
                ::_exit(1);
            char ignored;
            // Blocks until the parent closes its end. The same happens if the test process dies,
            // so the child does not outlive it for long.
            while (::read(release_[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(release_[0]);
        char said = '0';
        // Waits for the child's answer, so the lock is in place before the test goes on. A failure
        // at any step shows as pid -1, which the test checks.
        if (pid < 0 || ::read(locked[0], &said, 1) != 1 || said != '1')
            pid = -1;
        ::close(locked[0]);
    }
    ~LockHolderProcess() { Release(); }
    void Release() {
        // A second call does nothing, so a test may release early and the destructor can still
        // call this.
        if (release_[1] < 0)
            return;
        ::close(release_[1]);
        release_[1] = -1;
        // Waits for the child to be gone, and with it the lock: after Release() the file is free,
        // not about to become so.
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
    // Public so that the tests can compare it with the process named as the holder.
    pid_t pid = -1;

private:
    int release_[2] = {-1, -1};
};

// One entry per recorded call, in order. No file means that nothing was called, and gives an empty
// list.
QStringList Calls(const QTemporaryDir& dir) {
    QFile file(dir.filePath("calls"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class TestUpkeep : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Data directory and logger are set before the first test, so what the tests log goes to a
        // temporary directory and not to the user's own.
        QVERIFY(data_.isValid());
        Kavrel::Core::GlobalHolder::DataDir() = data_.path().toStdString();
        Kavrel::Core::Logger::Enable(true);
    }

    // Old runs' logs go, oldest first, by count and by size; the current
    // run's file stays whatever its age or size; other files are not ours.
    void logs_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("currentIndex");  // 0: newest; files - 1: oldest
        QTest::addColumn<int>("kept");
        QTest::newRow("60 runs keep 50") << 60 << qint64(100) << 0 << 50;
        QTest::newRow("few runs keep all") << 7 << qint64(100) << 0 << 7;
        // Five files of 2 MiB fill the 10 MiB exactly; the sixth would go over.
        QTest::newRow("size cap: 2 MiB each, 10 MiB") << 20 << qint64(2 << 20) << 0 << 5;
        // The current file counts towards the 50: it stays along with the 49 newest others.
        QTest::newRow("the current file is the oldest") << 60 << qint64(100) << 59 << 50;
        // The current file's 64 MiB use up the cap alone, so the other two go, even the one that
        // is newer.
        QTest::newRow("the current file alone is over the cap") << 3 << qint64(64 << 20) << 1 << 1;
    }
    void logs() {
        QFETCH(int, files);
        QFETCH(qint64, bytes);
        QFETCH(int, currentIndex);
        QFETCH(int, kept);
        QTemporaryDir dir;
        // Each file is ten seconds older than the one before, so a higher index means an older
        // run.
        for (int i = 0; i < files; ++i)
            MakeFile(dir.filePath(QString("run_%1.txt").arg(i, 3, 10, QChar('0'))), bytes, 0, i * 10);
        // Far older than any log, but not named like one.
        MakeFile(dir.filePath("notes.md"), 10, 400);
        // Has a log's extension but is a link, so it has to stay and its target has to be left
        // alone.
        QVERIFY(QFile::link("/etc/hostname", dir.filePath("link.txt")));
        const QString current = dir.filePath(QString("run_%1.txt").arg(currentIndex, 3, 10, QChar('0')));
        // Only the size cap is set here; the limit of 50 files in the table is the default.
        Kavrel::Upkeep::TidyLimits limits;
        limits.logBytes = std::uintmax_t(10) << 20;
        const auto removed =
            Kavrel::Upkeep::TidyLogs(dir.path().toStdString(), current.toStdString(), limits);
        const QStringList left = Names(dir.path());
        QVERIFY2(left.contains(QFileInfo(current).fileName()), "the current run's file stays");
        QVERIFY(left.contains("notes.md"));
        QVERIFY(left.contains("link.txt"));
        QCOMPARE(left.filter(QRegularExpression("^run_")).size(), kept);
        // The returned list must match what has really gone from the directory.
        QCOMPARE(int(removed.size()), files - kept);
        // What stays is the newest (the current file aside).
        for (int i = 0; i < files; ++i) {
            const QString name = QString("run_%1.txt").arg(i, 3, 10, QChar('0'));
            if (i != currentIndex && left.contains(name))
                QVERIFY2(i < kept, qPrintable(name));
        }
    }

    void downloads_data() {
        QTest::addColumn<QList<int>>("ages");        // days, one file each
        QTest::addColumn<QList<int>>("megabytes");
        QTest::addColumn<QStringList>("left");
        // With the default age limit, 40 days is too old and 29 days, in the last row, is not.
        QTest::newRow("an old installer goes") << QList<int>{1, 40} << QList<int>{1, 1}
                                               << QStringList{"file0"};
        // Together 6 MiB against a cap of 5: removing file2, the oldest, leaves 4 and is enough.
        QTest::newRow("over the cap: oldest first") << QList<int>{1, 2, 3} << QList<int>{2, 2, 2}
                                                    << QStringList{"file0", "file1"};
        QTest::newRow("within both") << QList<int>{0, 29} << QList<int>{1, 1}
                                     << QStringList{"file0", "file1"};
    }
    void downloads() {
        QFETCH(QList<int>, ages);
        QFETCH(QList<int>, megabytes);
        QTemporaryDir dir;
        for (int i = 0; i < ages.size(); ++i)
            MakeFile(dir.filePath(QString("file%1").arg(i)), qint64(megabytes[i]) << 20, ages[i]);
        // Names() lists no directories, so this one is checked by itself at the end.
        QVERIFY(QDir(dir.path()).mkdir("unpack"));
        Kavrel::Upkeep::TidyLimits limits;
        limits.downloadBytes = std::uintmax_t(5) << 20;
        Kavrel::Upkeep::TidyDownloads(dir.path().toStdString(), limits);
        QTEST(Names(dir.path()), "left");
        QVERIFY2(QFileInfo(dir.filePath("unpack")).isDir(), "folders are not downloads");
    }

    // Scratch directories a killed run left go after two days; a fresh one
    // (a run under way) and a link stay, and nothing is followed.
    void scratch() {
        QTemporaryDir root;
        // Has to be called after a directory has been filled, because making an entry in it sets
        // its change time to now.
        const auto aged = [](const QString& path, int days) {
            const std::time_t when = std::time(nullptr) - std::time_t(days) * 86400;
            const struct utimbuf times {when, when};
            return ::utime(QFile::encodeName(path).constData(), &times) == 0;
        };
        // Stands for data outside the scratch area: two links lead here, and its file must
        // survive.
        QTemporaryDir elsewhere;
        MakeFile(elsewhere.filePath("keep"), 10, 9);
        QVERIFY(QDir().mkpath(root.filePath("bundle/old1/files")));
        MakeFile(root.filePath("bundle/old1/files/1"), 10, 9);
        // A link inside a directory that is to be removed: the link goes with it, but its target
        // must not be emptied.
        QVERIFY(QFile::link(elsewhere.path(), root.filePath("bundle/old1/files/away")));
        QVERIFY(aged(root.filePath("bundle/old1"), 3));
        QVERIFY(QDir().mkpath(root.filePath("bundle/fresh")));
        QVERIFY(QDir().mkpath(root.filePath("unpack/old2")));
        QVERIFY(aged(root.filePath("unpack/old2"), 5));
        QVERIFY(QFile::link(elsewhere.path(), root.filePath("unpack/linked")));
        // Old enough to go, but its parent is not among the names passed below, so it stays.
        QVERIFY(QDir().mkpath(root.filePath("other/old3")));
        QVERIFY(aged(root.filePath("other/old3"), 5));
        // No "build" directory exists here; a name without a directory is passed over.
        std::vector<std::string> removed =
            Kavrel::Upkeep::TidyScratch(root.path().toStdString(), {"bundle", "unpack", "build"});
        // A directory is read in no fixed order, so the list is sorted before it is compared.
        std::sort(removed.begin(), removed.end());
        QCOMPARE(removed, (std::vector<std::string>{root.filePath("bundle/old1").toStdString(),
                                                    root.filePath("unpack/old2").toStdString()}));
        QVERIFY(QFileInfo(root.filePath("bundle/fresh")).isDir());
        QVERIFY(QFileInfo(root.filePath("unpack/linked")).isSymLink());
        QVERIFY(QFileInfo(root.filePath("other/old3")).isDir());
        QVERIFY(QFile::exists(elsewhere.filePath("keep")));
    }

    // What an interrupted run left: asked about only when dpkg's journal or
    // the package database shows something half done, found, repaired as
    // dpkg and apt say, and reported with the tools' words.
    void debian_data() {
        QTest::addColumn<bool>("journal");       // an entry in dpkg's updates/
        QTest::addColumn<bool>("halfInstalled"); // as the package snapshot lists
        QTest::addColumn<QString>("audit");      // what dpkg --audit prints
        QTest::addColumn<int>("configureExit");
        QTest::addColumn<int>("checkExit");      // apt-get check
        QTest::addColumn<int>("fixExit");        // apt-get -f install -y
        QTest::addColumn<bool>("repair");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("calls");
        const QString half = "The following packages are only half configured:\n kavrel-sample-csp";
        // The audit text would report a problem, but with neither a journal entry nor a
        // half-installed package dpkg is not even started, as the empty call list shows.
        QTest::newRow("nothing half done: dpkg not asked")
            << false << false << half << 0 << 0 << 0 << true << "none" << QStringList{};
        // The journal alone is reason enough to ask; an audit that prints nothing then settles the
        // matter.
        QTest::newRow("clean") << true << false << "" << 0 << 0 << 0 << true << "none"
                               << QStringList{"--audit"};
        // With repair off the run stops after the question, so nothing is changed.
        QTest::newRow("found, check only") << false << true << half << 0 << 0 << 0 << false
                                           << "needed" << QStringList{"--audit"};
        QTest::newRow("repaired") << true << false << half << 0 << 0 << 0 << true << "repaired"
                                  << QStringList{"--audit", "--configure -a", "check"};
        // A failing "check" is what leads to "-f install -y"; when it succeeds, as in the row
        // above, that step is left out.
        QTest::newRow("repaired, broken dependencies fixed")
            << false << true << half << 0 << 100 << 0 << true << "repaired"
            << QStringList{"--audit", "--configure -a", "check", "-f install -y"};
        // When dpkg fails, apt-get is not asked at all.
        QTest::newRow("dpkg cannot finish it") << true << true << half << 1 << 0 << 0 << true
                                               << "failed" << QStringList{"--audit", "--configure -a"};
        QTest::newRow("apt cannot mend it")
            << true << false << half << 0 << 100 << 1 << true << "failed"
            << QStringList{"--audit", "--configure -a", "check", "-f install -y"};
    }
    void debian() {
        QFETCH(bool, journal);
        QFETCH(bool, halfInstalled);
        QFETCH(QString, audit);
        QFETCH(int, configureExit);
        QFETCH(int, checkExit);
        QFETCH(int, fixExit);
        QFETCH(bool, repair);
        QTemporaryDir dir;
        const QString dpkg = StandIn(
            dir, "dpkg",
            QString("case \"$1\" in\n"
                    "--audit) printf '%1'; [ -n '%1' ] && exit 1; exit 0;;\n"
                    "--configure) echo 'dpkg: error processing package kavrel-sample-csp' >&2; exit %2;;\n"
                    "esac")
                .arg(audit, QString::number(configureExit)));
        // One script plays both apt-get roles: "check" ends with the first code, anything else
        // prints an error and ends with the second.
        const QString aptGet = StandIn(
            dir, "apt-get",
            QString("[ \"$1\" = check ] && exit %1\necho 'E: Unmet dependencies' >&2; exit %2")
                .arg(checkExit)
                .arg(fixExit));
        // The journal directory is there in each row; what differs is whether it has an entry.
        QVERIFY(QDir().mkpath(dir.filePath("admin/updates")));
        if (journal)
            MakeFile(dir.filePath("admin/updates/0000"), 10, 0);
        TestSupport::ScopedLimits limits;
        limits.Redirect(Kavrel::Platform::Tools::kDpkg_, dpkg);
        limits.Redirect(Kavrel::Platform::Tools::kAptGet_, aptGet);
        limits.DpkgAdminDirAt(dir.filePath("admin").toStdString());
        limits.RunDirAt(dir.filePath("run").toStdString());
        Kavrel::Upkeep::RepairRun run;
        run.repair = repair;
        run.halfInstalled = [halfInstalled] { return halfInstalled; };
        const Repair result = Kavrel::Upkeep::RepairInterruptedRuns(PkgMgrType::Deb, run);
        QTEST(QString(Kavrel::Upkeep::StateWord(result.state)), "state");
        // Compares the calls in order: audit, configure, check, then fix.
        QTEST(Calls(dir), "calls");
        // Whatever was found has to be told in both languages, with the tools' output as details.
        if (result.state != Repair::State::Clean) {
            QVERIFY(!result.en.empty() && !result.ru.empty());
            QVERIFY(!result.details.empty());
        }
        if (result.state == Repair::State::Failed) {
            // What to run by hand, and the tool's own reason.
            const QString failed = Calls(dir).last().startsWith("-f") ? "apt-get -f install"
                                                                      : "dpkg --configure -a";
            QVERIFY2(QString::fromStdString(result.en).contains("run \"" + failed + "\" as root"),
                     result.en.c_str());
            // The tool's error line must be the last of the details, where a reader looks for the
            // reason.
            QVERIFY2(QString::fromStdString(result.details.back()).contains(
                         failed.startsWith("dpkg") ? "error processing" : "Unmet dependencies"),
                     result.details.back().c_str());
        }
    }

    // Another package manager holding dpkg's lock (an fcntl lock, as dpkg's
    // own) is waited for before anything is asked: the wait ends when it lets
    // go, when the run is stopped, or at the run's lock time-out, which
    // leaves the run blocked and naming the holder. A look never waits.
    void foreignLock_data() {
        // The expected text has %1 for the holder's process id and %2 for the lock file, filled in
        // once the child runs. The holder is a fork of this test, so it carries this program's
        // name, test_upkeep.
        QTest::addColumn<QString>("lockFile");   // "lock-frontend" or "lock"
        QTest::addColumn<bool>("repair");
        QTest::addColumn<int>("releaseAtPoll");  // the holder lets go then; 0: never
        QTest::addColumn<bool>("stop");          // the run is asked to stop meanwhile
        QTest::addColumn<int>("waitMsecs");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QStringList>("calls");
        // The text ends at "waited " because the time that follows varies.
        QTest::newRow("frontend held past the wait")
            << "lock-frontend" << true << 0 << false << 400 << "blocked" << true
            << "another package manager is at work: test_upkeep (process %1) holds %2; waited "
            << QStringList{};
        // A wait of 0 blocks at once, and it shows that the older "lock" file is looked at as well
        // as the frontend's.
        QTest::newRow("database lock held past the wait")
            << "lock" << true << 0 << false << 0 << "blocked" << true
            << "another package manager is at work: test_upkeep (process %1) holds %2; waited "
            << QStringList{};
        // Ten minutes are allowed but not used: the lock is released at the third poll, and the
        // repair then goes through its usual three calls.
        QTest::newRow("released during the wait, then repaired")
            << "lock-frontend" << true << 3 << false << 600000 << "repaired" << false
            << "for another package manager, test_upkeep (process %1) to end; an interrupted"
            << QStringList{"--audit", "--configure -a", "check"};
        QTest::newRow("stopped during the wait")
            << "lock" << true << 0 << true << 600000 << "blocked" << true
            << "stopped while waiting: another package manager is at work: test_upkeep (process %1) holds %2"
            << QStringList{};
        // The journal has an entry, yet the state is "none" and not busy: with the lock held by
        // another, what lies there may be work in progress and says nothing about a broken run.
        QTest::newRow("a look does not wait and asks nothing")
            << "lock-frontend" << false << 0 << false << 600000 << "none" << false
            << "another package manager is at work: test_upkeep (process %1) holds %2; what it "
               "holds was not looked at"
            << QStringList{};
    }
    void foreignLock() {
        QFETCH(QString, lockFile);
        QFETCH(bool, repair);
        QFETCH(int, releaseAtPoll);
        QFETCH(bool, stop);
        QFETCH(int, waitMsecs);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("admin/updates")));
        MakeFile(dir.filePath("admin/updates/0000"), 10, 0);
        // Both lock files exist in each row and just one is locked: the file being there is no
        // sign of a lock by itself.
        MakeFile(dir.filePath("admin/lock-frontend"), 0, 0);
        MakeFile(dir.filePath("admin/lock"), 0, 0);
        const QString dpkg = StandIn(dir, "dpkg",
                                     "[ \"$1\" = --audit ] && { echo ' kavrel-sample-csp'; exit 1; }; exit 0");
        const QString aptGet = StandIn(dir, "apt-get", "exit 0");
        const QString path = dir.filePath("admin/" + lockFile);
        LockHolderProcess holder(path);
        QVERIFY(holder.pid > 0);
        TestSupport::ScopedLimits limits;
        limits.Redirect(Kavrel::Platform::Tools::kDpkg_, dpkg);
        limits.Redirect(Kavrel::Platform::Tools::kAptGet_, aptGet);
        limits.DpkgAdminDirAt(dir.filePath("admin").toStdString());
        limits.RunDirAt(dir.filePath("run").toStdString());

        // Checks the probe alone before the repair relies on it: it has to name the right process
        // and the right file.
        const auto seen = Kavrel::Upkeep::PackageLockHolder(PkgMgrType::Deb);
        QVERIFY(seen);
        QCOMPARE(seen->pid, long(holder.pid));
        QCOMPARE(QString::fromStdString(seen->path), path);

        Kavrel::Upkeep::RepairRun run;
        run.repair = repair;
        run.lockWait = std::chrono::milliseconds(waitMsecs);
        run.halfInstalled = [] { return false; };
        int polls = 0;
        // The code under test asks this at each poll, so it serves as the test's clock: events are
        // tied to a poll count and not to elapsed time.
        run.stop = [&] {
            // The count is 1 at the first poll, so a releaseAtPoll of 0 never matches and the lock
            // stays held.
            if (++polls == releaseAtPoll)
                holder.Release();
            // The first poll lets the wait begin; the stop comes at the second.
            return stop && polls >= 2;
        };
        const Repair result = Kavrel::Upkeep::RepairInterruptedRuns(PkgMgrType::Deb, run);
        QTEST(QString(Kavrel::Upkeep::StateWord(result.state)), "state");
        QTEST(result.busy, "busy");
        QFETCH(QString, said);
        // The path is filled in just for texts that have a place for it, as arg() warns when no
        // marker is left.
        const QString expected = said.contains("%2") ? said.arg(holder.pid).arg(path) : said.arg(holder.pid);
        QVERIFY2(QString::fromStdString(result.en).contains(expected),
                 qPrintable(QString::fromStdString(result.en) + "\n expected: " + expected));
        QTEST(Calls(dir), "calls");
        // A look asks once whether to stop and does not come back for a second poll.
        if (!repair)
            QCOMPARE(polls, 1);
        // The probe took nothing: the holder's lock is still its own.
        if (!releaseAtPoll)
            QVERIFY(Kavrel::Upkeep::PackageLockHolder(PkgMgrType::Deb));
    }

    // Another run reads the records while this one writes them: a record is
    // never seen half written, taken for stale and removed under its tool.
    void recordsSurviveAReaderAtWork() {
        QTemporaryDir dir;
        // Runs for about 0.2 seconds, long enough to be caught at work below.
        const QString tool = StandIn(dir, "short-tool", "sleep 0.2");
        TestSupport::ScopedLimits limits;
        limits.RunDirAt(dir.filePath("run").toStdString());
        std::atomic<bool> done{false};
        // Reads without a pause, so that its reads fall into the moments when a record is being
        // written. Reading also drops records it holds to be stale, which is how a half-written
        // one would get lost.
        std::thread reader([&done] {
            while (!done)
                Kavrel::Platform::RecordedToolsAtWork();
        });
        int lost = 0;
        for (int i = 0; i < 20; ++i) {
            std::thread running([&tool] {
                Kavrel::Platform::RunProcess(Kavrel::Platform::PackageTool(tool, {}));
            });
            // 120 ms is past the tool's start and before its end at about 200, so a record has to
            // be there.
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            // Counted, not checked on the spot: a failing check would return while the two threads
            // are still running, and destroying a joinable std::thread ends the program.
            if (Kavrel::Platform::RecordedToolsAtWork().empty())
                ++lost;
            running.join();
        }
        // The reader has to be joined before the first check, for the same reason.
        done = true;
        reader.join();
        QCOMPARE(lost, 0);
        // The last tool has ended, and its record must have gone with it.
        QVERIFY(QDir(dir.filePath("run")).entryList(QDir::Files).isEmpty());
    }

    // A package tool is recorded while it runs; a run that finds the record
    // of one still at work (its own program killed meanwhile) waits for that
    // tool's group to end, names it as the previous run's, and only then asks
    // dpkg. The record goes with the tool; a stale record is dropped.
    void previousRunsTool() {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("admin/updates")));
        MakeFile(dir.filePath("admin/updates/0000"), 10, 0);
        const QString dpkg = StandIn(dir, "dpkg", "exit 0");
        const QString release = dir.filePath("release");
        // Runs until the "release" file appears, or for 600 rounds of 0.1 seconds, about a minute,
        // so a failed test cannot leave it running for good.
        const QString tool = StandIn(dir, "slow-tool",
                                     QString("i=0; while [ ! -e '%1' ] && [ $i -lt 600 ]; do "
                                             "sleep 0.1; i=$((i+1)); done")
                                         .arg(release));
        TestSupport::ScopedLimits limits;
        limits.Redirect(Kavrel::Platform::Tools::kDpkg_, dpkg);
        limits.DpkgAdminDirAt(dir.filePath("admin").toStdString());
        limits.RunDirAt(dir.filePath("run").toStdString());

        // A group that has ended leaves only a stale record.
        QVERIFY(QDir().mkpath(dir.filePath("run")));
        // Open to the owner alone, whatever the umask gave the new directory.
        QVERIFY(QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner |
                                                               QFile::ExeOwner));
        // A child that has exited and been waited for supplies a process id that was real a moment
        // ago and has no process behind it now.
        const pid_t gone = ::fork();
        if (gone == 0)
            ::_exit(0);
        QVERIFY(gone > 0);
        QCOMPARE(::waitpid(gone, nullptr, 0), gone);
        // The id stands in the file's name as well as in its content.
        QFile stale(dir.filePath("run/tool.%1").arg(gone));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(QString("%1 0 /usr/bin/dpkg\n").arg(gone).toUtf8());
        stale.close();
        // Reading the records is what removes the stale one, so this check has to come before the
        // next.
        QVERIFY(Kavrel::Platform::RecordedToolsAtWork().empty());
        QVERIFY(!QFile::exists(dir.filePath("run/tool.%1").arg(gone)));

        // RunProcess returns when the tool ends, so it needs a thread of its own while the repair
        // runs in this one.
        std::thread running([&tool] {
            Kavrel::Platform::RunProcess(Kavrel::Platform::PackageTool(tool, {}));
        });
        // The record appears some time after the thread starts, so it is polled for, up to 30
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!Kavrel::Platform::RecordedToolsAtWork().empty(), 30000);
        const auto recorded = Kavrel::Platform::RecordedToolsAtWork();
        QCOMPARE(recorded.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(recorded.front().program), tool);
        // A process group is named after its leader's id: this holds when the tool leads a group
        // of its own, so waiting for the group covers its children too.
        QCOMPARE(long(::getpgid(pid_t(recorded.front().group))), recorded.front().group);

        Kavrel::Upkeep::RepairRun run;
        run.repair = true;
        run.halfInstalled = [] { return false; };
        int polls = 0;
        bool released = false;
        // Polled while the repair waits. The third poll first notes whether dpkg has been left
        // alone and then makes the file that ends the tool.
        run.stop = [&] {
            // Before the tool lets go, no question goes to dpkg.
            if (++polls == 3) {
                // Kept in a variable because QVERIFY cannot be used in a function that returns a
                // value.
                released = Calls(dir).filter("--audit").isEmpty();
                MakeFile(release, 0, 0);
            }
            return false;
        };
        const Repair result = Kavrel::Upkeep::RepairInterruptedRuns(PkgMgrType::Deb, run);
        // Joined before the checks, since a failing one would return with the thread still
        // joinable.
        running.join();
        QVERIFY2(released, "dpkg was asked while the previous run's tool was at work");
        QVERIFY2(QString::fromStdString(result.en)
                     .contains(QString("for the previous run's slow-tool (process group %1) to end")
                                   .arg(recorded.front().group)),
                 result.en.c_str());
        // Having waited is not itself a finding: this dpkg reports nothing, so the state is Clean
        // although the message tells of the wait.
        QCOMPARE(int(result.state), int(Repair::State::Clean));
        QVERIFY(!result.busy);
        // Asked exactly once, and after the tool had ended, as the check at the third poll shows.
        QCOMPARE(Calls(dir).filter("--audit").size(), 1);
        QVERIFY(QDir(dir.filePath("run")).entryList(QDir::Files).isEmpty());
    }

    // A lock no pacman holds is left for a person: the run is blocked.
    void pacmanLock() {
        QTemporaryDir dir;
        TestSupport::ScopedLimits limits;
        limits.PacmanLockAt(dir.filePath("db.lck").toStdString());
        limits.RunDirAt(dir.filePath("run").toStdString());
        Kavrel::Upkeep::RepairRun run;
        run.repair = true;
        // The same call without a lock file, to show that the file made next is what changes the
        // outcome.
        QCOMPARE(int(Kavrel::Upkeep::RepairInterruptedRuns(PkgMgrType::Arch, run).state),
                 int(Repair::State::Clean));
        // Pacman's lock is the file itself, held simply by being there, so an empty one will do.
        MakeFile(dir.filePath("db.lck"), 0, 0);
        const Repair blocked = Kavrel::Upkeep::RepairInterruptedRuns(PkgMgrType::Arch, run);
        // Not busy, because no process is at work and waiting would not help.
        QVERIFY(!blocked.busy);
        QCOMPARE(int(blocked.state), int(Repair::State::Blocked));
        // The repair must not delete the lock; it names the path so that a person can decide.
        QVERIFY(QFile::exists(dir.filePath("db.lck")));
        QVERIFY(blocked.en.find(dir.filePath("db.lck").toStdString()) != std::string::npos);
    }

    // The engine repairs before it installs, only when it may change things,
    // and installs nothing past a stale lock.
    void engineRepairsFirst_data() {
        // The verdict column sums up the engine's result as text, and msg is the start of its
        // English message, which varies with whether the repair, the kit or both needed work.
        QTest::addColumn<bool>("staleLock");
        QTest::addColumn<bool>("repairFails");
        QTest::addColumn<bool>("configured");  // every package, site and certificate in place
        QTest::addColumn<Kavrel::Engine::Mode>("mode");
        QTest::addColumn<QString>("repair");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("installs");
        QTest::addColumn<QString>("msg");  // how the run's message begins
        using Kavrel::Engine::Mode;
        // The repair and the three missing packages end up in one complete run.
        QTest::newRow("apply finishes it first")
            << false << false << false << Mode::Apply << "repaired"
            << "failed=0 complete=1 changes=1" << 3 << "kit cryptopro configured: 3 packages";
        QTest::newRow("check says it is needed")
            << false << false << false << Mode::Check << "needed" << "failed=0 complete=0 changes=1"
            << 0 << "kit cryptopro is incomplete";
        // Nothing is installed and no change is reported: the engine stops before it touches the
        // kit.
        QTest::newRow("a stale lock blocks apply")
            << true << false << false << Mode::Apply << "blocked" << "failed=1 complete=0 changes=0"
            << 0 << "nothing installed: a stale lock";
        // The message tells which command to run by hand, as the failed repair itself does.
        QTest::newRow("a repair that fails stops apply before any install")
            << false << true << false << Mode::Apply << "failed" << "failed=1 complete=0 changes=0"
            << 0 << "nothing installed: dpkg --configure -a failed: run it by hand";
        // The kit needs nothing, so the finished repair is the one reason for changes=1.
        QTest::newRow("the repair alone is a change")
            << false << false << true << Mode::Apply << "repaired" << "failed=0 complete=1 changes=1"
            << 0 << "kit cryptopro configured: finished";
        // The kit counts as complete, but the pending repair still makes this a change that apply
        // would carry out.
        QTest::newRow("the repair alone, dry run: apply would change")
            << false << false << true << Mode::DryRun << "needed"
            << "failed=0 complete=1 changes=1" << 0
            << "dry run: apply would change kit cryptopro: finish an interrupted installation";
    }
    void engineRepairsFirst() {
        QFETCH(bool, staleLock);
        QFETCH(bool, repairFails);
        QFETCH(bool, configured);
        QFETCH(Kavrel::Engine::Mode, mode);
        EngineWorld world;
        auto cfg = WorldConfiguration(world);
        // Puts the kit's three packages, two sites and two root certificates in place, so that the
        // repair is the only thing left to do.
        if (configured) {
            world.installed = {{"csp", "5.0.1"}, {"cades", "2.0.3"}, {"panel", "1.1"}};
            world.sites = EngineWorld::Sites{"https://a.example", "https://b.example"};
            world.store = Kavrel::Core::RootStore{{std::string(40, 'a'), {"CN=root-one", "2036"}},
                                                  {std::string(40, 'b'), {"CN=root-two", "2036"}}};
        }
        // Each row meets one obstacle or the other: a run left half done, or a stale lock.
        world.halfDone = !staleLock;
        world.repairFails = repairFails;
        world.staleLock = staleLock;
        // The engine works on this simulated machine, and the test reads back from the world what
        // was installed.
        WorldMachine machine(world);
        Kavrel::Engine::Observer quiet;
        Kavrel::Engine::KitEngine engine(cfg, Kavrel::Core::InstallKitType::CryptoPro, mode, machine);
        const auto verdict = engine.Run(quiet);
        QTEST(QString(Kavrel::Upkeep::StateWord(engine.Repairs().state)), "repair");
        QTEST(VerdictOf(verdict), "verdict");
        QTEST(int(world.installs.size()), "installs");
        // The repair's own sentence has to be part of the engine's message, so that a person sees
        // it without asking for the repair separately.
        QVERIFY2(verdict.en.find(engine.Repairs().en) != std::string::npos, verdict.en.c_str());
        QFETCH(QString, msg);
        QVERIFY2(QString::fromStdString(verdict.en).startsWith(msg), verdict.en.c_str());
        // The repair's sentence is said once.
        QCOMPARE(QString::fromStdString(verdict.en).count(QString::fromStdString(engine.Repairs().en)), 1);
    }

private:
    // A member, not a local, because the data directory has to last through all the tests; it is
    // removed with the object.
    QTemporaryDir data_;
};

// Needs no display: the tests run with a QCoreApplication.
QTEST_GUILESS_MAIN(TestUpkeep)
#include "test_upkeep.moc"
