/*
 * Launches the program as a child process and judges it by its exit code, its standard error and
 * the log under its data directory; two further tests load fonts inside the test process itself.
 * Child processes get XDG_DATA_HOME set to a path in a temporary directory, so their logs stay
 * apart from the user's and from other runs. The in-process tests read a different log, the one
 * initTestCase starts. The window test is skipped without Xvfb or xdotool, and the rows marked
 * rootOnly are skipped unless the test runs as root.
 */
#include <unistd.h>

#include <QApplication>
#include <QFontDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "branch/startup.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "core/version.h"
#include "qdependent/resource_loader.h"
#include "support/log_reader.h"
#include "support/test_paths.h"
#include "xvfb.h"

namespace {

QString ProgramPath() {
    return TestSupport::Paths::kLoopbackProgram;
}

// Joins the non-empty lines of the .txt logs in file name order. A folder that does not exist yet
// gives an empty list, so a test can poll this while the program is still starting. Name order is
// not strictly time order, because the date fields are not padded: month 10 sorts before month 9.
QStringList LogLines(const QString& dataHome) {
    QDir logs(dataHome + "/Kavrel/Logs");
    QStringList lines;
    for (const QString& name : logs.entryList({"*.txt"}, QDir::Files, QDir::Name)) {
        QFile f(logs.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            lines += QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    return lines;
}


}  // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before the other slots, and a failure here keeps them from running, so
    // they can count on the log being there.
    void initTestCase() {
        QVERIFY(TestSupport::StartLogging(logDir_));
    }

    void fontsLoadWithoutErrors() {
        // The log is shared by the slots of this class, so the test compares against the count
        // before the call rather than expecting an empty log.
        const int before = TestSupport::LogLines().size();
        Kavrel::Branch::LoadFonts();
        // An equal count means loading wrote no line of any level, not just no error.
        QCOMPARE(TestSupport::LogLines().size(), before);
        QVERIFY(QFontDatabase().families().contains("Ubuntu"));
    }

    void missingFontIsOneErrorLine() {
        const int before = TestSupport::LogLines().size();
        Kavrel::QDependent::ResourceLoader::LoadFont(":/branch/fonts/ubuntu/Missing.ttf");
        // Skips what was logged before the call, leaving the lines that the failed load produced.
        const QStringList lines = TestSupport::LogLines().mid(before);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].endsWith("] [ERROR] LoadFont: failed: QFontDatabase::addApplicationFont("
                                   ":/branch/fonts/ubuntu/Missing.ttf) returned -1"),
                 qPrintable(lines[0]));
    }

    // A data directory that cannot be created ends the run with exit code 1
    // and a message on standard error.
    void uncreatableDataDirectoryExitsOne() {
        QTemporaryDir dir;
        // A plain file stands where a parent folder is needed. Creating "plain-file/data" then
        // fails even for root, whom read-only permissions would not stop.
        QFile blocker(dir.filePath("plain-file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dir.filePath("plain-file/data"));
        // The offscreen platform needs no display, so a missing X server cannot be what ends this
        // run.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(ProgramPath(), QStringList());
        QVERIFY(p.waitForFinished(30000));
        // Checked before the exit code, which has a meaning only after a normal exit and not after
        // a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().contains("orvant-installer: "));
    }

    // The real program in a real X window: it starts, writes its log and
    // exits 0 when the window is closed.
    void closingTheWindowExitsZero() {
        Xvfb xvfb;
        if (!xvfb.Start())
            QSKIP("Xvfb is not installed");
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("xdotool is not installed");
        QTemporaryDir home;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", home.path());
        // With DISPLAY gone from the environment, the window can reach the test's X server only
        // through the DISPLAY= argument below. Removing QT_QPA_PLATFORM as well keeps an inherited
        // "offscreen" from replacing the real window.
        env.remove("DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The unknown option and its stray value are passed on purpose: the run still has to open
        // its window and end with 0.
        p.start(ProgramPath(), {"DISPLAY=" + xvfb.Display(), "--unknown-option", "x",
                                "--started-user", "nobody"});
        QVERIFY(p.waitForStarted(10000));

        // The window comes up without an OpenGL driver in the process.
        QProcessEnvironment closeEnv = QProcessEnvironment::systemEnvironment();
        closeEnv.insert("DISPLAY", xvfb.Display());
        QProcess search;
        search.setProcessEnvironment(closeEnv);
        // With --sync, xdotool waits until a window of that name exists. If none appears, the 30
        // second limit below ends the wait and fails the test.
        search.start("xdotool", {"search", "--sync", "--name", "Кавриль"});
        QVERIFY(search.waitForFinished(30000));
        QCOMPARE(search.exitCode(), 0);
        // Linux lists the files mapped into a process here. It is read after the window was found,
        // when the platform plug-in is already loaded.
        QFile maps(QString("/proc/%1/maps").arg(p.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        // Shows that the list was really read and belongs to a process using the xcb plug-in.
        // Without this, the two negative checks below would also pass on empty content.
        QVERIFY(mapped.contains("libQt5XcbQpa"));
        QVERIFY2(!mapped.contains("libGLX_") && !mapped.contains("_dri.so"),
                 "an OpenGL driver was loaded");

        QProcess close;
        close.setProcessEnvironment(closeEnv);
        close.start(TestSupport::Paths::kXclose,
                    {QString("Кавриль"), "20"});
        QVERIFY(close.waitForFinished(30000));
        QCOMPARE(close.exitCode(), 0);

        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);

        // Read after the program has exited, so no line can still be on its way to the file.
        const QStringList lines = LogLines(home.path());
        QVERIFY(!lines.isEmpty());
        // Exactly one line has to match. The pattern checks the Guid's 36 characters but not where
        // its dashes stand, and allows 36 to 40 digits for the fingerprint.
        QVERIFY(lines.filter(QRegularExpression(R"(\[TRACE\] Guid: [0-9a-f-]{36} Fingerprint: \d{36,40}$)")).size() == 1);
        const QStringList start = lines.filter("[INFO] App: ");
        QCOMPARE(start.size(), 1);
        // Unescaped, a dot in the version would match any character, so a wrong version could
        // pass.
        const QString version = QRegularExpression::escape(KAVREL_VERSION);
        // The custom delimiter re is needed because the pattern contains a closing parenthesis
        // followed by a quote, which would end a plain raw string early. OSName may be empty here,
        // Username may not.
        QVERIFY2(start[0].contains(QRegularExpression(
                     R"re(\[INFO\] App: "orvant-installer" Version: ")re" + version +
                     R"re(" OSName: "[^"]*" Username: "[^"]+" AdminPrivileges: "(true|false)"$)re")),
                 qPrintable(start[0]));
        QVERIFY(lines.filter("[ERROR]").filter("LoadFont").isEmpty());
        // value(0) gives an empty string when there is no file, so the pattern fails below instead
        // of an index running out of range.
        const QString name = QDir(home.path() + "/Kavrel/Logs").entryList({"*.txt"}).value(0);
        QVERIFY2(QRegularExpression(R"(^\d{4}_\d{1,2}_\d{1,2}_\d{1,2}_\d{1,2}_\d{1,2}\.txt$)")
                     .match(name).hasMatch(), qPrintable(name));
        QVERIFY(QDir(home.path() + "/Kavrel/Downloads").exists());
    }

    // Start-ups a local user could try through pkexec: nothing they pass
    // loads code, and a display or cookie that is not theirs ends the run.
    void privilegedStart_data() {
        // @M@ stands for the markers folder and @DIR@ for the row's temporary directory. That
        // directory does not exist while the table is built, so privilegedStart fills both in
        // later.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("env");   // NAME=value; "-NAME" removes
        QTest::addColumn<int>("exitCode");      // -1: runs on, ended by the test
        QTest::addColumn<QString>("line");      // expected in the log
        QTest::addColumn<bool>("rootOnly");
        // Rows with this setting need no X server. The last two rows leave the platform unset, so
        // the display itself is what gets judged.
        const QStringList offscreen{"QT_QPA_PLATFORM=offscreen"};
        QTest::newRow("Qt's plug-in path option")
            << QStringList{"-platformpluginpath", "@M@/platforms"} << offscreen << -1
            << "[WARN] CommandLine: ignoring argument \"-platformpluginpath\"" << false;
        QTest::newRow("platform plug-in path variable")
            << QStringList{} << offscreen + QStringList{"QT_QPA_PLATFORM_PLUGIN_PATH=@M@/platforms"}
            << -1 << "[WARN] Environment: cleared QT_QPA_PLATFORM_PLUGIN_PATH" << true;
        // Sets two variables but looks for the log line of one; the check for the marker file at
        // the end covers both.
        QTest::newRow("plug-in path and style variables")
            << QStringList{}
            << offscreen + QStringList{"QT_PLUGIN_PATH=@M@", "QT_STYLE_OVERRIDE=kavrelmarker"}
            << -1 << "[WARN] Environment: cleared QT_STYLE_OVERRIDE" << true;
        // A refused user does not end the run: the error is logged and the program goes on.
        QTest::newRow("someone else named under pkexec")
            << QStringList{"--started-user", "root"} << offscreen + QStringList{"PKEXEC_UID=65534"}
            << -1 << "[ERROR] Session: --started-user \"root\" refused: the program was started by"
            << false;
        QTest::newRow("linked authority file")
            << QStringList{"XAUTHORITY=@DIR@/link"} << offscreen << 2
            << "[ERROR] Session: authority file \"@DIR@/link\" refused: is a symbolic link" << true;
        QTest::newRow("someone else's authority file")
            << QStringList{"--started-user", "root", "XAUTHORITY=@DIR@/foreign"} << offscreen << 2
            << "[ERROR] Session: authority file \"@DIR@/foreign\" refused: belongs to uid 65534"
            << true;
        QTest::newRow("display of another machine")
            << QStringList{"DISPLAY=attacker.example:0"} << QStringList{} << 2
            << "[ERROR] Session: display \"attacker.example:0\" refused" << false;
        QTest::newRow("no display") << QStringList{} << QStringList{"-DISPLAY", "-QT_QPA_PLATFORM"}
                                    << 2 << "[ERROR] Session: no display given" << false;
    }
    // Prepares the files and environment, starts the program, then either waits for its App line
    // and ends it, or waits for it to exit by itself with the row's code. Both paths meet in the
    // same two checks: the expected log line is there and the marker file is not.
    void privilegedStart() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, env);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        QFETCH(bool, rootOnly);
        if (rootOnly && ::geteuid() != 0)
            QSKIP("variables are cleared only when the program runs as root");
        QTemporaryDir dir;
        const QString markers = TestSupport::Paths::kMarkersDir;
        const QString cookie = dir.filePath("cookie");
        QFile c(cookie);
        QVERIFY(c.open(QIODevice::WriteOnly));
        c.close();
        QVERIFY(QFile::link(cookie, dir.filePath("link")));
        // The link and the copy are made for every row, used or not, so rows differ only in
        // arguments and environment.
        QVERIFY(QFile::copy(cookie, dir.filePath("foreign")));
        // Giving a file away needs root. Without it "foreign" keeps the caller as owner, which
        // does no harm because the row using it is rootOnly.
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(dir.filePath("foreign")).constData(), 65534, 65534), 0);
        // Takes the text by value, so the fetched table entries stay as they were.
        const auto fill = [&](QString text) {
            return text.replace("@M@", markers).replace("@DIR@", dir.path());
        };

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed before the row's entries are applied, so a row that sets the platform itself
        // still gets its way.
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("XDG_DATA_HOME", dir.filePath("data"));
        // The path lies in this row's own directory, so a marker from an earlier row cannot be
        // mistaken for one from this run.
        environment.insert("KAVREL_TEST_MARKER", dir.filePath("marker"));
        // "-DISPLAY" removes DISPLAY, while "PKEXEC_UID=65534" is split at the first equals sign;
        // further ones would stay in the value.
        for (const QString& entry : env) {
            if (entry.startsWith('-'))
                environment.remove(entry.mid(1));
            else
                environment.insert(entry.section('=', 0, 0), fill(entry.section('=', 1)));
        }
        QStringList arguments;
        for (const QString& a : args)
            arguments << fill(a);
        QProcess p;
        p.setProcessEnvironment(environment);
        p.start(ProgramPath(), arguments);
        QVERIFY(p.waitForStarted(10000));
        if (exitCode < 0) {
            // Running with its window made: every plug-in it would load is loaded.
            QTRY_VERIFY_WITH_TIMEOUT(!LogLines(dir.filePath("data")).filter("[INFO] App: ").isEmpty(),
                                     20000);
            // The App line alone does not prove that the program went on; it could have logged it
            // and exited.
            QCOMPARE(p.state(), QProcess::Running);
            // Asks the program to end with SIGTERM. Its exit code is not compared, since the test
            // and not the program chose the end.
            p.terminate();
            QVERIFY(p.waitForFinished(10000));
        } else {
            QVERIFY(p.waitForFinished(20000));
            QCOMPARE(p.exitCode(), exitCode);
            QVERIFY(p.readAllStandardError().contains("orvant-installer: "));
        }
        const QStringList lines = LogLines(dir.filePath("data"));
        // The expected line goes through fill too, as it may contain @DIR@. Filtering by a plain
        // string is a substring search, so the brackets of "[ERROR]" are literal.
        QVERIFY2(!lines.filter(fill(line)).isEmpty(), qPrintable(lines.join('\n')));
        QVERIFY2(!QFile::exists(dir.filePath("marker")), "a caller-chosen plug-in was loaded");
    }

private:
    // A member, so the folder outlives the single slots; QTemporaryDir deletes it when the test
    // object is destroyed.
    QTemporaryDir logDir_;
};

// The font tests use QFontDatabase in this process, which needs a GUI application object; the
// GUI-less main would not create one.
QTEST_MAIN(TestProgram)
#include "test_program.moc"
