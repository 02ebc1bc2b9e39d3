/*
 * Checks the logger from its pure text helpers up to the files it writes. The first tests feed
 * fixed times, levels and name parts to the formatting functions and compare the exact strings.
 * The later ones log through the shared Logger instance and read the current log file back, or
 * collect what the upload sink receives. Logger and GlobalHolder state outlives each test, so a
 * test that redirects the data directory, clock or sink puts it back and enables logging again.
 * The slots run in declaration order: logging starts before the first test and is switched off in
 * the last.
 */
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/global_holder.h"
#include "core/logger.h"
#include "platform/linux/system_info_linux.h"
#include "support/log_reader.h"

using Kavrel::Core::GlobalHolder;
using Kavrel::Core::Logger;
using Time = Kavrel::Core::SystemInfoCollector::Time;

// Lets Time travel through QVariant, which the Time column and QFETCH in the linePrefix test need.
Q_DECLARE_METATYPE(Time)

namespace {

// Builds a Time for the tables. The numeric month is 3 whatever name is passed, so a row can
// change the printed month name alone; LinePrefix shows the name, while FileName uses the number.
Time At(int day, int hour, int minute, int second, int ms, int year = 2026,
        const char* month = "March") {
    Time t;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.milliseconds = ms;
    t.year = year;
    t.month = 3;
    t.monthName = month;
    return t;
}

// What the logger hands to the log upload, kept in the upload's place.
QStringList& UploadedLines() {
    // The list is static because the logger owns the sink made by the factory and may destroy it;
    // the captured lines stay readable afterwards. It also survives from one data row to the next,
    // so a test must clear it first.
    static QStringList lines;
    return lines;
}
class CapturingSink : public Kavrel::Core::LogSink {
public:
    void Send(const QString& line) override { UploadedLines() << line; }
};

}  // namespace

class TestLogger : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A failure here makes Qt Test skip the test functions, which need the log file to be
        // open.
        QVERIFY(TestSupport::StartLogging(dir_));
    }

    void linePrefix_data() {
        QTest::addColumn<Time>("time");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("expected");
        // Day, hour, minute and second are padded to two digits and milliseconds to three, so 42
        // becomes 042. The year comes after the time, and the prefix ends in a space so that the
        // message can follow directly.
        QTest::newRow("padded single digits") << At(7, 9, 5, 2, 42) << 2
                                              << "[07 March 09:05:02:042 2026] [INFO] ";
        QTest::newRow("two-digit fields kept") << At(17, 13, 45, 59, 999) << 0
                                               << "[17 March 13:45:59:999 2026] [TRACE] ";
        // 7 and 70 milliseconds must give 007 and 070; padding on the wrong side would make them
        // look alike.
        QTest::newRow("ms 7") << At(1, 0, 0, 0, 7) << 1 << "[01 March 00:00:00:007 2026] [DEBUG] ";
        QTest::newRow("ms 70") << At(1, 0, 0, 0, 70) << 3 << "[01 March 00:00:00:070 2026] [WARN] ";
        QTest::newRow("error") << At(31, 23, 59, 59, 100) << 4
                               << "[31 March 23:59:59:100 2026] [ERROR] ";
        QTest::newRow("fatal") << At(2, 2, 2, 2, 2) << 5 << "[02 March 02:02:02:002 2026] [FATAL] ";
        // A level past FatalLevel's number 5 has no name, but keeps its brackets, so the line's
        // layout stays the same.
        QTest::newRow("level 6 empty") << At(2, 2, 2, 2, 2) << 6
                                       << "[02 March 02:02:02:002 2026] [] ";
        // A default Time has an empty month name, which leaves two spaces after the day; the year
        // 0 is printed without padding.
        QTest::newRow("no collector") << Time{} << 2 << "[00  00:00:00:000 0] [INFO] ";
        QTest::newRow("cyrillic month") << At(5, 10, 0, 0, 0, 2026, "марта") << 2
                                        << "[05 марта 10:00:00:000 2026] [INFO] ";
    }
    void linePrefix() {
        QFETCH(Time, time);
        QFETCH(int, level);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(Logger::LinePrefix(time, Logger::Level(level))), expected);
    }

    void phase_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << 0 << "CheckingPackage";
        QTest::newRow("start") << 1 << "CheckingPackage: start";
        QTest::newRow("successful") << 2 << "CheckingPackage: successful";
        QTest::newRow("unsuccessful") << 3 << "CheckingPackage: unsuccessful";
        QTest::newRow("failed") << 4 << "CheckingPackage: failed";
        // A status with no text adds nothing, not even the colon, just as status 0 does.
        QTest::newRow("unknown 9") << 9 << "CheckingPackage";
    }
    void phase() {
        QFETCH(int, status);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(
                     Logger::WithPhase("CheckingPackage", Logger::Status(status))),
                 expected);
    }

    void toPrefix_data() {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("expected");
        // No parts give an empty string rather than a lone separator.
        QTest::newRow("empty") << QStringList{} << "";
        QTest::newRow("one") << QStringList{"P"} << "P: ";
        // The separator follows the last part too, so a message can be appended as it is, as in
        // "LoadFont: failed: text T" below.
        QTest::newRow("two") << QStringList{"LoadFont", "failed"} << "LoadFont: failed: ";
    }
    void toPrefix() {
        QFETCH(QStringList, parts);
        QFETCH(QString, expected);
        std::vector<std::string> v;
        for (const QString& p : parts)
            v.push_back(p.toStdString());
        QCOMPARE(QString::fromStdString(Logger::ToPrefix(v)), expected);
    }

    void fileName() {
        Time t = At(7, 9, 5, 2, 42);
        // The name uses the month's number, pads nothing and leaves out the milliseconds. Two
        // starts within one second therefore get the same name, the case reopeningAppends deals
        // with.
        QCOMPARE(QString::fromStdString(Logger::FileName(&t)), QString("2026_3_7_9_5_2.txt"));
        // Without a time the name falls back to a fixed one.
        QCOMPARE(QString::fromStdString(Logger::FileName(nullptr)), QString("log.txt"));
    }

    // Every writer goes through the file; each form leaves its exact line.
    void writesLines() {
        Logger::Log("plain message", Logger::InfoLevel, false);
        Logger::Log("CheckingPackage", Logger::Start, false);
        Logger::FuncFailed("LoadFont", "text T");
        Logger::LogErrCode("Open", std::make_error_code(std::errc::permission_denied));
        // The file is read while the logger still has it open, so each call must have written its
        // line out before returning.
        const QStringList lines = TestSupport::LogLines(Logger::Instance().CurrentPath());
        // Stops the test here if lines are missing, since the checks below index four entries.
        QVERIFY(lines.size() >= 4);
        // The month is matched as any run of non-space characters, because its name may not be
        // English.
        const QRegularExpression stamp(
            R"(^\[\d\d \S* \d\d:\d\d:\d\d:\d\d\d \d{4}\] )");
        const QStringList last = lines.mid(lines.size() - 4);
        for (const QString& line : last)
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
        QVERIFY(last[0].endsWith("] [INFO] plain message"));
        QVERIFY(last[1].endsWith("] [TRACE] CheckingPackage: start"));
        QVERIFY(last[2].endsWith("] [ERROR] LoadFont: failed: text T"));
        // The error text comes from the system and can differ, so only its presence after the
        // prefix is checked.
        QVERIFY2(last[3].contains(QRegularExpression(R"(\] \[ERROR\] Open: \S)")),
                 qPrintable(last[3]));
        // The file line never carries the run identifier or the fingerprint.
        GlobalHolder::Guid() = "guid-xyz";
        Logger::Log("after guid", Logger::InfoLevel, true);
        QVERIFY(!TestSupport::LogLines(Logger::Instance().CurrentPath()).last().contains("guid-xyz"));
    }

    // A value from outside cannot forge a line of its own: whatever it holds,
    // one call is one line, with its control characters written out.
    void valuesCannotForgeLines_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("logged");
        QTest::newRow("newline and a fake record")
            << QByteArray("Firefox\n[15 December 10:00:00:000 2026] [TRACE] Installing: x: successful")
            << "Firefox\\n[15 December 10:00:00:000 2026] [TRACE] Installing: x: successful";
        QTest::newRow("carriage return") << QByteArray("a\rb") << "a\\rb";
        QTest::newRow("tab and escape") << QByteArray("a\tb\x1b[2K") << "a\\tb\\x1b[2K";
        // The explicit length 4 is needed: without it QByteArray would stop at the NUL and hold
        // just "a".
        QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f", 4) << "a\\x00b\\x7f";
        QTest::newRow("UTF-8 kept") << QByteArray("Яндекс Браузер") << "Яндекс Браузер";
        // A desktop entry's name that would reverse the rest of the line.
        QTest::newRow("right-to-left override")
            << QByteArray("Firefox \u202E[ERROR] gnp.exe") << "Firefox \\u{202E}[ERROR] gnp.exe";
    }
    void valuesCannotForgeLines() {
        QFETCH(QByteArray, value);
        QFETCH(QString, logged);
        UploadedLines().clear();
        // The factory is in place before sending is enabled, so the line goes to the capturing
        // sink.
        Logger::SetSinkFactory([] { return std::make_unique<CapturingSink>(); });
        Logger::EnableSending(true);
        // Comparing the count before and after the call shows a split line: a raw newline in the
        // value would add two lines instead of one.
        const int before = TestSupport::LogLines(Logger::Instance().CurrentPath()).size();
        Logger::Log("SearchForBrowsers: found \"" + value.toStdString() + "\"", Logger::InfoLevel,
                    true);
        // Sending and the factory are reset before the checks, because a failed check returns at
        // once and would leave the capture active for later tests.
        Logger::EnableSending(false);
        Logger::SetSinkFactory({});
        const QStringList lines = TestSupport::LogLines(Logger::Instance().CurrentPath());
        QCOMPARE(lines.size(), before + 1);
        QVERIFY2(lines.last().endsWith("] [INFO] SearchForBrowsers: found \"" + logged + "\""),
                 qPrintable(lines.last()));
        // The upload gets the same line.
        QCOMPARE(UploadedLines().size(), 1);
        QVERIFY2(UploadedLines()[0].endsWith("SearchForBrowsers: found \"" + logged + "\""),
                 qPrintable(UploadedLines()[0]));
    }

    // The log's directory and files have the program's modes, not the umask's.
    void modesIgnoreUmask() {
        QTemporaryDir dir;
        const std::filesystem::path saved = GlobalHolder::DataDir();
        GlobalHolder::DataDir() = dir.path().toStdString();
        // With a umask of 0 the modes asked for at creation appear unchanged. Code relying on a
        // usual mask of 022 would leave 0777 and 0666 here. The old mask comes back before any
        // check can return.
        const mode_t mask = ::umask(0);
        const bool opened = Logger::Enable(true);
        ::umask(mask);
        const std::filesystem::path path = Logger::Instance().CurrentPath();
        GlobalHolder::DataDir() = saved;
        QVERIFY(opened);
        struct stat info {};
        QCOMPARE(::stat(path.parent_path().c_str(), &info), 0);
        // The mask 07777 drops the file type bits but keeps setuid, setgid and sticky, so the mode
        // must match exactly.
        QCOMPARE(info.st_mode & 07777, mode_t(0755));
        QCOMPARE(::stat(path.c_str(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0644));
        QVERIFY(Logger::Enable(true));  // back to the suite's own file
    }

    // A second run within the same second must not wipe the first run's file.
    void reopeningAppends() {
        // Held as a copy, since Enable(true) can move the logger to a file with another name.
        const auto path = Logger::Instance().CurrentPath();
        Logger::Log("first run line", Logger::InfoLevel, false);
        for (int attempt = 0; attempt < 5; ++attempt) {
            QVERIFY(Logger::Enable(true));
            if (Logger::Instance().CurrentPath() == path)
                break;
            // The clock moved to the next second; start over on the new file.
            Logger::Log("first run line", Logger::InfoLevel, false);
        }
        Logger::Log("second run line", Logger::InfoLevel, false);
        const QStringList lines = TestSupport::LogLines(Logger::Instance().CurrentPath());
        QVERIFY(lines.filter("first run line").size() >= 1);
        QVERIFY(lines.last().endsWith("second run line"));
    }

    void unwritableLogDirectoryThrows() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto saved = GlobalHolder::DataDir();
        GlobalHolder::DataDir() = blocker.fileName().toStdString();
        // The data directory is a regular file here, so no directory can be created below it, even
        // by root. This failure leaves Enable as an exception, whereas a log file that cannot be
        // opened makes it return false.
        QVERIFY_EXCEPTION_THROWN(Logger::Enable(true), std::filesystem::filesystem_error);
        GlobalHolder::DataDir() = saved;
        QVERIFY(Logger::Enable(true));
    }

    // A directory standing where the log file would go: the file cannot be
    // opened, even by root; logging goes on without it.
    void unopenableFileIsIgnored() {
        QTemporaryDir dir;
        const auto saved = GlobalHolder::DataDir();
        GlobalHolder::DataDir() = dir.path().toStdString();
        const QDateTime now = QDateTime::currentDateTime();
        // The name depends on the second in which Enable runs, so five consecutive seconds are
        // blocked. Starting at 09:05:02, the names ending in _2.txt to _6.txt are all taken by
        // directories.
        for (int s = 0; s < 5; ++s) {
            const Time t = Kavrel::Platform::SystemInfoCollector::TimeFrom(now.addSecs(s));
            QDir(dir.path()).mkpath(QString("Logs/") + QString::fromStdString(Logger::FileName(&t)));
        }
        QVERIFY(!Logger::Enable(true));
        Logger::Log("goes nowhere", Logger::InfoLevel, false);  // must not crash
        GlobalHolder::DataDir() = saved;
        QVERIFY(Logger::Enable(true));
    }

    // The clock is the one the application installed: it names the run's
    // file and stamps every line; the core has none of its own.
    void installedClockNamesAndStamps() {
        // Only CurrentTime matters to this test; the other overrides exist because the interface
        // requires them.
        class Fixed final : public Kavrel::Core::SystemInfoCollector {
        public:
            Time CurrentTime() const override { return At(7, 9, 5, 2, 42); }
            std::string GenerateGuid() const override { return {}; }
            std::string GetMachineFingerprint() const override { return {}; }
            std::filesystem::path GetAppDataDir() const override { return {}; }
            std::string GetOSName() const override { return {}; }
            std::string UserName() const override { return {}; }
            bool AdminRights() const override { return false; }
        };
        QTemporaryDir dir;
        const auto saved = GlobalHolder::DataDir();
        GlobalHolder::DataDir() = dir.path().toStdString();
        // The clock must be installed before Enable, which takes the file name from it. Ownership
        // passes to the logger, so the later call with the platform collector replaces this one.
        Logger::SetSystemInfo(std::make_unique<Fixed>());
        const bool opened = Logger::Enable(true);
        const std::filesystem::path path = Logger::Instance().CurrentPath();
        Logger::Log("stamped", Logger::WarnLevel, false);
        Logger::SetSystemInfo(std::make_unique<Kavrel::Platform::SystemInfoCollector>());
        GlobalHolder::DataDir() = saved;
        // Moves the logger back to the suite's file before the checks, so a failure below cannot
        // leave it in the temporary directory. That directory still exists until the function
        // returns, so the file can be read.
        QVERIFY(Logger::Enable(true));
        QVERIFY(opened);
        QCOMPARE(QString::fromStdString(path.filename().string()), QString("2026_3_7_9_5_2.txt"));
        // value(0) gives an empty string for an empty file, so the comparison fails instead of
        // reading out of range. It also shows that the message is the file's first line.
        QCOMPARE(TestSupport::LogLines(path).value(0),
                 QString("[07 March 09:05:02:042 2026] [WARN] stamped"));
    }

    // Stays the last test because it leaves logging off. A call after closing must be harmless and
    // add no line.
    void disableCloses() {
        QVERIFY(Logger::Enable(false));
        const int before = TestSupport::LogLines(Logger::Instance().CurrentPath()).size();
        Logger::Log("after close", Logger::InfoLevel, false);
        QCOMPARE(TestSupport::LogLines(Logger::Instance().CurrentPath()).size(), before);
    }

private:
    // A member rather than a local of initTestCase, because QTemporaryDir deletes its directory
    // when destroyed and the later tests still log there.
    QTemporaryDir dir_;
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"
