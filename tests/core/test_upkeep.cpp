#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <fstream>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include "core/global_holder.h"
#include "core/logger.h"
#include "engine/kit_engine.h"
#include "support/engine_world.h"
#include "platform/linux/tools.h"
#include "support/scoped_limits.h"
#include "upkeep/repair.h"
#include "upkeep/tidy.h"

using Kavrel::Upkeep::Repair;
Q_DECLARE_METATYPE(Kavrel::Engine::Mode)
using PkgMgrType = Kavrel::Platform::Installer::PkgMgrType;

namespace {

// A file of bytes, last changed ageDays ago (plus seconds, to order them).
void MakeFile(const QString& path, qint64 bytes, int ageDays, int seconds = 0) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(bytes));
    file.close();
    const std::time_t when = std::time(nullptr) - std::time_t(ageDays) * 86400 - seconds;
    const struct utimbuf times {when, when};
    QVERIFY(::utime(QFile::encodeName(path).constData(), &times) == 0);
}

QStringList Names(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::System, QDir::Name);
}

// A stand-in that records its command line and answers as its script says.
QString StandIn(const QTemporaryDir& dir, const QString& name, const QString& body) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + dir.filePath("calls").toUtf8() + "\"\n" +
               body.toUtf8() + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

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
        QTest::newRow("size cap: 2 MiB each, 10 MiB") << 20 << qint64(2 << 20) << 0 << 5;
        QTest::newRow("the current file is the oldest") << 60 << qint64(100) << 59 << 50;
        QTest::newRow("the current file alone is over the cap") << 3 << qint64(64 << 20) << 1 << 1;
    }
    void logs() {
        QFETCH(int, files);
        QFETCH(qint64, bytes);
        QFETCH(int, currentIndex);
        QFETCH(int, kept);
        QTemporaryDir dir;
        for (int i = 0; i < files; ++i)
            MakeFile(dir.filePath(QString("run_%1.txt").arg(i, 3, 10, QChar('0'))), bytes, 0, i * 10);
        MakeFile(dir.filePath("notes.md"), 10, 400);
        QVERIFY(QFile::link("/etc/hostname", dir.filePath("link.txt")));
        const QString current = dir.filePath(QString("run_%1.txt").arg(currentIndex, 3, 10, QChar('0')));
        Kavrel::Upkeep::TidyLimits limits;
        limits.logBytes = std::uintmax_t(10) << 20;
        const auto removed =
            Kavrel::Upkeep::TidyLogs(dir.path().toStdString(), current.toStdString(), limits);
        const QStringList left = Names(dir.path());
        QVERIFY2(left.contains(QFileInfo(current).fileName()), "the current run's file stays");
        QVERIFY(left.contains("notes.md"));
        QVERIFY(left.contains("link.txt"));
        QCOMPARE(left.filter(QRegularExpression("^run_")).size(), kept);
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
        QTest::newRow("an old installer goes") << QList<int>{1, 40} << QList<int>{1, 1}
                                               << QStringList{"file0"};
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
        const auto aged = [](const QString& path, int days) {
            const std::time_t when = std::time(nullptr) - std::time_t(days) * 86400;
            const struct utimbuf times {when, when};
            return ::utime(QFile::encodeName(path).constData(), &times) == 0;
        };
        QTemporaryDir elsewhere;
        MakeFile(elsewhere.filePath("keep"), 10, 9);
        QVERIFY(QDir().mkpath(root.filePath("bundle/old1/files")));
        MakeFile(root.filePath("bundle/old1/files/1"), 10, 9);
        QVERIFY(QFile::link(elsewhere.path(), root.filePath("bundle/old1/files/away")));
        QVERIFY(aged(root.filePath("bundle/old1"), 3));
        QVERIFY(QDir().mkpath(root.filePath("bundle/fresh")));
        QVERIFY(QDir().mkpath(root.filePath("unpack/old2")));
        QVERIFY(aged(root.filePath("unpack/old2"), 5));
        QVERIFY(QFile::link(elsewhere.path(), root.filePath("unpack/linked")));
        QVERIFY(QDir().mkpath(root.filePath("other/old3")));
        QVERIFY(aged(root.filePath("other/old3"), 5));
        std::vector<std::string> removed =
            Kavrel::Upkeep::TidyScratch(root.path().toStdString(), {"bundle", "unpack", "build"});
        std::sort(removed.begin(), removed.end());
        QCOMPARE(removed, (std::vector<std::string>{root.filePath("bundle/old1").toStdString(),
                                                    root.filePath("unpack/old2").toStdString()}));
        QVERIFY(QFileInfo(root.filePath("bundle/fresh")).isDir());
        QVERIFY(QFileInfo(root.filePath("unpack/linked")).isSymLink());
        QVERIFY(QFileInfo(root.filePath("other/old3")).isDir());
        QVERIFY(QFile::exists(elsewhere.filePath("keep")));
    }

    // What an interrupted run left: found, repaired as dpkg and apt say, and
    // reported with the tools' words.
    void debian_data() {
        QTest::addColumn<QString>("audit");      // what dpkg --audit prints
        QTest::addColumn<int>("configureExit");
        QTest::addColumn<int>("checkExit");      // apt-get check
        QTest::addColumn<bool>("repair");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("calls");
        const QString half = "The following packages are only half configured:\n kavrel-sample-csp";
        QTest::newRow("clean") << "" << 0 << 0 << true << "none" << QStringList{"--audit"};
        QTest::newRow("found, check only") << half << 0 << 0 << false << "needed"
                                           << QStringList{"--audit"};
        QTest::newRow("repaired") << half << 0 << 0 << true << "repaired"
                                  << QStringList{"--audit", "--configure -a", "check"};
        QTest::newRow("repaired, broken dependencies fixed")
            << half << 0 << 100 << true << "repaired"
            << QStringList{"--audit", "--configure -a", "check", "-f install -y"};
        QTest::newRow("dpkg cannot finish it") << half << 1 << 0 << true << "failed"
                                               << QStringList{"--audit", "--configure -a"};
    }
    void debian() {
        QFETCH(QString, audit);
        QFETCH(int, configureExit);
        QFETCH(int, checkExit);
        QFETCH(bool, repair);
        QTemporaryDir dir;
        const QString dpkg = StandIn(
            dir, "dpkg",
            QString("case \"$1\" in\n"
                    "--audit) printf '%1'; [ -n '%1' ] && exit 1; exit 0;;\n"
                    "--configure) echo 'dpkg: error processing package kavrel-sample-csp' >&2; exit %2;;\n"
                    "esac")
                .arg(audit, QString::number(configureExit)));
        const QString aptGet = StandIn(dir, "apt-get",
                                       QString("[ \"$1\" = check ] && exit %1; exit 0").arg(checkExit));
        TestSupport::ScopedLimits limits;
        limits.Redirect(Kavrel::Platform::Tools::kDpkg_, dpkg);
        limits.Redirect(Kavrel::Platform::Tools::kAptGet_, aptGet);
        const Repair result = Kavrel::Upkeep::RepairInterruptedRuns(PkgMgrType::Deb, repair);
        QTEST(QString(Kavrel::Upkeep::StateWord(result.state)), "state");
        QTEST(Calls(dir), "calls");
        if (result.state != Repair::State::Clean) {
            QVERIFY(!result.en.empty() && !result.ru.empty());
            QVERIFY(!result.details.empty());
        }
        if (result.state == Repair::State::Failed)
            QVERIFY2(QString::fromStdString(result.details.back()).contains("error processing"),
                     result.details.back().c_str());
    }

    // A lock no pacman holds is left for a person: the run is blocked.
    void pacmanLock() {
        QTemporaryDir dir;
        TestSupport::ScopedLimits limits;
        limits.PacmanLockAt(dir.filePath("db.lck").toStdString());
        QCOMPARE(int(Kavrel::Upkeep::RepairInterruptedRuns(PkgMgrType::Arch, true).state),
                 int(Repair::State::Clean));
        MakeFile(dir.filePath("db.lck"), 0, 0);
        const Repair blocked = Kavrel::Upkeep::RepairInterruptedRuns(PkgMgrType::Arch, true);
        QCOMPARE(int(blocked.state), int(Repair::State::Blocked));
        QVERIFY(QFile::exists(dir.filePath("db.lck")));
        QVERIFY(blocked.en.find(dir.filePath("db.lck").toStdString()) != std::string::npos);
    }

    // The engine repairs before it installs, only when it may change things,
    // and installs nothing past a stale lock.
    void engineRepairsFirst_data() {
        QTest::addColumn<bool>("staleLock");
        QTest::addColumn<Kavrel::Engine::Mode>("mode");
        QTest::addColumn<QString>("repair");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("installs");
        QTest::newRow("apply finishes it first") << false << Kavrel::Engine::Mode::Apply
                                                 << "repaired" << "failed=0 complete=1 changes=1" << 3;
        QTest::newRow("check says it is needed") << false << Kavrel::Engine::Mode::Check << "needed"
                                                 << "failed=0 complete=0 changes=1" << 0;
        QTest::newRow("a stale lock blocks apply") << true << Kavrel::Engine::Mode::Apply
                                                   << "blocked" << "failed=1 complete=0 changes=0" << 0;
    }
    void engineRepairsFirst() {
        QFETCH(bool, staleLock);
        QFETCH(Kavrel::Engine::Mode, mode);
        EngineWorld world;
        auto cfg = WorldConfiguration(world);
        world.halfDone = !staleLock;
        world.staleLock = staleLock;
        WorldMachine machine(world);
        Kavrel::Engine::Observer quiet;
        Kavrel::Engine::KitEngine engine(cfg, Kavrel::Core::InstallKitType::CryptoPro, mode, machine);
        const auto verdict = engine.Run(quiet);
        QTEST(QString(Kavrel::Upkeep::StateWord(engine.Repairs().state)), "repair");
        QTEST(VerdictOf(verdict), "verdict");
        QTEST(int(world.installs.size()), "installs");
        QVERIFY2(verdict.en.find(engine.Repairs().en) != std::string::npos, verdict.en.c_str());
    }

private:
    QTemporaryDir data_;
};

QTEST_GUILESS_MAIN(TestUpkeep)
#include "test_upkeep.moc"
