/*
 * Starts the built installer as a child process and judges it from outside: by exit code, standard
 * error, the log under XDG_DATA_HOME or root's home, and files left behind by planted scripts and
 * plug-ins. Only the two font tests call the program's code in this process, and they share one
 * log directory. The data-driven tests fill placeholders in their rows once their temporary
 * directory exists. Tests that need root, an X server or an outside tool skip themselves when it
 * is not there. Absence of a planted file proves little alone, so several tests also check that
 * the bait works or that the log names it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <QApplication>
#include <QFontDatabase>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "branch/startup.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "core/version.h"
#include "fixtures/https_fixture.h"
#include "privilege/environment.h"
#include "privilege/session.h"
#include "qdependent/resource_loader.h"
#include "support/log_reader.h"
#include "support/test_paths.h"
#include "support/xvfb.h"

namespace {

// The loopback build, which the tests that pass KAVREL_TEST_* variables start.
// pkexecAcceptsOnlyTheWindow starts kProgram instead.
QString ProgramPath() {
    return TestSupport::Paths::kLoopbackProgram;
}

// Joins the lines of all logs found, so callers can search without knowing the file name. A
// directory that does not exist yet gives an empty list, which lets a test poll this while the
// program is still starting. Files come in name order, which is not time order when numbers are
// unpadded: a month 10 sorts before a month 9.
QStringList LogLines(const QString& dataHome) {
    QDir logs(dataHome + "/Kavrel/Logs");
    QStringList lines;
    for (const QString& name : logs.entryList({"*.txt"}, QDir::Files, QDir::Name)) {
        QFile f(logs.filePath(name));
        // A log that cannot be opened is passed over, so to the caller it looks the same as a log
        // without the expected line.
        if (f.open(QIODevice::ReadOnly))
            lines += QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    return lines;
}

// Root's own log lines, from the real program: it writes them under root's
// home whatever the caller's environment says.
QStringList RootLogLines() {
    // The home comes from the account entry of uid 0, not from HOME. Logs of earlier runs are read
    // too, so a match belongs to the current run only if the text holds something unique, such as
    // the temporary directory's path.
    const std::optional<Kavrel::Privilege::Account> root = Kavrel::Privilege::AccountById(0);
    return root ? LogLines(QString::fromStdString(root->home) + "/.local/share") : QStringList();
}

// Leaves the file with mode 0705 whatever the umask, so that a process under another uid can run
// it as well. A short write counts as failure.
bool WriteScript(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    // Closing flushes the text and ends the write access; Linux refuses to execute a file that is
    // still open for writing.
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner | QFileDevice::ReadOther |
                               QFileDevice::ExeOther);
}

// The window of the program on display comes up (xdotool), or is closed as
// a window manager's close button would; false when it did not happen.
bool WindowShows(const QString& display) {
    QProcessEnvironment desktop = QProcessEnvironment::systemEnvironment();
    desktop.insert("DISPLAY", display);
    QProcess search;
    search.setProcessEnvironment(desktop);
    // With --sync xdotool blocks until a window of that name exists, so no polling is needed here.
    // If the 30 seconds run out, the QProcess destructor kills the search.
    search.start("xdotool", {"search", "--sync", "--name", "Кавриль"});
    return search.waitForFinished(30000) && search.exitCode() == 0;
}

bool CloseWindow(const QString& display) {
    QProcessEnvironment desktop = QProcessEnvironment::systemEnvironment();
    desktop.insert("DISPLAY", display);
    QProcess close;
    close.setProcessEnvironment(desktop);
    close.start(TestSupport::Paths::kXclose, {QString("Кавриль"), "20"});
    // True means only that the helper reported success. Whether the program then ended, and how,
    // is for the caller to check on its own process.
    return close.waitForFinished(30000) && close.exitCode() == 0;
}

// The environment a test starts a root run with: the suite's own, without
// a display, with the given NAME=value entries.
QProcessEnvironment Environment(const QStringList& entries) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed before the entries go in, so a test that does want a display or a bus address can
    // put it back through its own entry.
    for (const char* name : {"DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(name);
    // Only the first '=' separates name and value:
    // "DBUS_SESSION_BUS_ADDRESS=unixexec:path=/bin/false" keeps "unixexec:path=/bin/false" whole.
    // A later entry replaces an earlier one of the same name.
    for (const QString& entry : entries)
        environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
    return environment;
}

}  // namespace

// Qt Test runs the private slots in order of declaration and calls a slot once per row of its
// _data partner. A failed check or a skip returns from the slot at once, so cleaning up rests on
// destructors: QProcess kills a child that still runs, QTemporaryDir deletes its files. Anything
// changed outside such objects has to be restored before the next check.
class TestProgram : public QObject {
    Q_OBJECT
private slots:
    // Runs before the other slots; if it fails, Qt Test runs none of them. The font tests need
    // this log to count lines.
    void initTestCase() {
        QVERIFY(TestSupport::StartLogging(logDir_));
    }

    void fontsLoadWithoutErrors() {
        // The log is shared by the whole test process, so only the growth during the call says
        // anything. Equal counts mean that LoadFonts wrote no line at all, not merely no error.
        const int before = TestSupport::LogLines().size();
        Kavrel::Branch::LoadFonts();
        QCOMPARE(TestSupport::LogLines().size(), before);
        // A quiet log would also result from loading nothing, so the family has to be registered
        // as well.
        QVERIFY(QFontDatabase().families().contains("Ubuntu"));
    }

    void missingFontIsOneErrorLine() {
        const int before = TestSupport::LogLines().size();
        Kavrel::QDependent::ResourceLoader::LoadFont(":/branch/fonts/ubuntu/Missing.ttf");
        // Drops what was logged before the call; the count is checked next, before lines[0] is
        // touched.
        const QStringList lines = TestSupport::LogLines().mid(before);
        QCOMPARE(lines.size(), 1);
        // Compares the end of the line only, which leaves its variable beginning out. The -1 is
        // what Qt returns for a font it could not add.
        QVERIFY2(lines[0].endsWith("] [ERROR] LoadFont: failed: QFontDatabase::addApplicationFont("
                                   ":/branch/fonts/ubuntu/Missing.ttf) returned -1"),
                 qPrintable(lines[0]));
    }

    // A data directory that cannot be created ends the run with exit code 1
    // and a message on standard error.
    void uncreatableDataDirectoryExitsOne() {
        QTemporaryDir dir;
        // An ordinary file stands where a parent directory is needed, so creating
        // "plain-file/data" fails even for root, whom permission bits would not stop.
        QFile blocker(dir.filePath("plain-file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dir.filePath("plain-file/data"));
        // The offscreen platform needs no X server, so the data directory is the only thing that
        // can end this run early.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(ProgramPath(), QStringList());
        QVERIFY(p.waitForFinished(30000));
        // Checked before the exit code, which has no meaning after a crash.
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
        // With both variables gone, the display can come only from the DISPLAY= argument, and Qt
        // uses its normal X11 platform instead of an offscreen one inherited from the test run.
        env.remove("DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The unknown option and its stray value are there to be tolerated: the window must still
        // appear and the run must still end with 0.
        p.start(ProgramPath(), {"DISPLAY=" + xvfb.Display(), "--unknown-option", "x",
                                "--started-user", "nobody"});
        QVERIFY(p.waitForStarted(10000));

        // The window comes up without an OpenGL driver in the process.
        QVERIFY(WindowShows(xvfb.Display()));
        // Has to be read between the window's appearance and its closing. Earlier, a driver might
        // not be loaded yet; later, the process and its maps entry are gone.
        QFile maps(QString("/proc/%1/maps").arg(p.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        // Shows that the list was really read and that the X11 platform is in use; without this,
        // an empty list would pass the next check.
        QVERIFY(mapped.contains("libQt5XcbQpa"));
        // The underscore matters: "libGLX_" matches the vendor drivers but not the dispatch
        // library libGLX.so, which may be linked without any driver being loaded.
        QVERIFY2(!mapped.contains("libGLX_") && !mapped.contains("_dri.so"),
                 "an OpenGL driver was loaded");

        QVERIFY(CloseWindow(xvfb.Display()));

        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);

        // Read after the process has ended, so the log is complete.
        const QStringList lines = LogLines(home.path());
        QVERIFY(!lines.isEmpty());
        QVERIFY(lines.filter(QRegularExpression(R"(\[TRACE\] Guid: [0-9a-f-]{36} Fingerprint: \d{36,40}$)")).size() == 1);
        const QStringList start = lines.filter("[INFO] App: ");
        QCOMPARE(start.size(), 1);
        // Escaped because the version goes into a pattern, where a bare dot would match any
        // character.
        const QString version = QRegularExpression::escape(KAVREL_VERSION);
        // The closing $ makes this the whole rest of the line. The system name may be empty
        // ([^"]*), the user name may not ([^"]+).
        QVERIFY2(start[0].contains(QRegularExpression(
                     R"re(\[INFO\] App: "orvant-installer" Version: ")re" + version +
                     R"re(" OSName: "[^"]*" Username: "[^"]+" AdminPrivileges: "(true|false)"$)re")),
                 qPrintable(start[0]));
        QVERIFY(lines.filter("[ERROR]").filter("LoadFont").isEmpty());
        // Without a log file value(0) gives an empty name, which the pattern rejects. Date and
        // time parts may have one or two digits, so they are not padded.
        const QString name = QDir(home.path() + "/Kavrel/Logs").entryList({"*.txt"}).value(0);
        QVERIFY2(QRegularExpression(R"(^\d{4}_\d{1,2}_\d{1,2}_\d{1,2}_\d{1,2}_\d{1,2}\.txt$)")
                     .match(name).hasMatch(), qPrintable(name));
        QVERIFY(QDir(home.path() + "/Kavrel/Downloads").exists());
    }

    // Start-ups a local user could try through pkexec: nothing they pass
    // loads code, and a display or cookie that is not theirs ends the run.
    void privilegedStart_data() {
        // @M@ stands for the directory of marker plug-ins and @DIR@ for the test's temporary
        // directory. privilegedStart fills them in, since that directory does not exist while the
        // rows are built.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("env");   // NAME=value; "-NAME" removes
        QTest::addColumn<int>("exitCode");      // -1: runs on, ended by the test
        QTest::addColumn<QString>("line");      // expected in the log
        QTest::addColumn<bool>("rootOnly");
        // Lets a row run without an X server. Rows about a refused or absent display leave it out,
        // because the program has to need a display there.
        const QStringList offscreen{"QT_QPA_PLATFORM=offscreen"};
        QTest::newRow("Qt's plug-in path option")
            << QStringList{"-platformpluginpath", "@M@/platforms"} << offscreen << -1
            << "[WARN] CommandLine: ignoring argument \"-platformpluginpath\"" << false;
        QTest::newRow("platform plug-in path variable")
            << QStringList{} << offscreen + QStringList{"QT_QPA_PLATFORM_PLUGIN_PATH=@M@/platforms"}
            << -1 << "[WARN] Environment: cleared QT_QPA_PLATFORM_PLUGIN_PATH" << true;
        // The two variables work as a pair: one names a style, the other the directory to find it
        // in. The log is searched for the style variable only; the marker file covers the loading
        // itself.
        QTest::newRow("plug-in path and style variables")
            << QStringList{}
            << offscreen + QStringList{"QT_PLUGIN_PATH=@M@", "QT_STYLE_OVERRIDE=kavrelmarker"}
            << -1 << "[WARN] Environment: cleared QT_STYLE_OVERRIDE" << true;
        // The name contradicts PKEXEC_UID. This costs the caller the name but not the run, hence
        // -1 rather than an exit code.
        QTest::newRow("someone else named under pkexec")
            << QStringList{"--started-user", "root"} << offscreen + QStringList{"PKEXEC_UID=65534"}
            << -1 << "[ERROR] Session: --started-user \"root\" refused: the program was started by"
            << false;
        // The link leads to a cookie owned by the tester, so the target gives no cause for refusal
        // and the link itself must be the reason.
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
        // Both variables must go: an inherited display would be an answer, and an inherited
        // platform could make a display unnecessary.
        QTest::newRow("no display") << QStringList{} << QStringList{"-DISPLAY", "-QT_QPA_PLATFORM"}
                                    << 2 << "[ERROR] Session: no display given" << false;
        // Qt's own display option is the program's to ignore: it never
        // names the display the window goes to.
        QTest::newRow("Qt's display option")
            << QStringList{"-display", ":9"} << QStringList{"-DISPLAY", "-QT_QPA_PLATFORM"} << 2
            << "[ERROR] Session: no display given" << false;
    }
    void privilegedStart() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, env);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        QFETCH(bool, rootOnly);
        // Skipped before anything is created. The row with the foreign file also depends on root,
        // since only root can give a file away below.
        if (rootOnly && ::geteuid() != 0)
            QSKIP("variables are cleared only when the program runs as root");
        QTemporaryDir dir;
        const QString markers = TestSupport::Paths::kMarkersDir;
        const QString cookie = dir.filePath("cookie");
        QFile c(cookie);
        QVERIFY(c.open(QIODevice::WriteOnly));
        c.close();
        QVERIFY(QFile::link(cookie, dir.filePath("link")));
        QVERIFY(QFile::copy(cookie, dir.filePath("foreign")));
        // Without root the copy keeps the tester as its owner; the row that uses it has been
        // skipped by then.
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(dir.filePath("foreign")).constData(), 65534, 65534), 0);
        // Takes the text by value because replace() changes it in place. Arguments, variables and
        // the expected log line all pass through it, so the paths in them agree.
        const auto fill = [&](QString text) {
            return text.replace("@M@", markers).replace("@DIR@", dir.path());
        };

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("XDG_DATA_HOME", dir.filePath("data"));
        // The last check takes the existence of this file as proof that a caller-chosen plug-in
        // was loaded.
        environment.insert("KAVREL_TEST_MARKER", dir.filePath("marker"));
        // A leading '-' removes the variable: "-DISPLAY" becomes remove("DISPLAY"). Entries are
        // applied after the defaults above, so a row can override them.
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
            // The log line could also come from a run that has ended since, so the process must
            // still be alive.
            QCOMPARE(p.state(), QProcess::Running);
            // The exit code is not compared in this branch, because the test itself ends the run.
            p.terminate();
            QVERIFY(p.waitForFinished(10000));
        } else {
            QVERIFY(p.waitForFinished(20000));
            QCOMPARE(p.exitCode(), exitCode);
            QVERIFY(p.readAllStandardError().contains("orvant-installer: "));
        }
        const QStringList lines = LogLines(dir.filePath("data"));
        // Printing the whole log on failure shows what the program said instead of the expected
        // line.
        QVERIFY2(!lines.filter(fill(line)).isEmpty(), qPrintable(lines.join('\n')));
        QVERIFY2(!QFile::exists(dir.filePath("marker")), "a caller-chosen plug-in was loaded");
    }

    // Root acting for someone through pkexec takes the window's inputs and
    // nothing else: every command and option is refused before any work,
    // and nothing the caller chose is loaded or run.
    void pkexecAcceptsOnlyTheWindow_data() {
        // All rows end with exit code 2, so the text on standard error has to tell a refused
        // argument from a display that could not be used.
        QTest::addColumn<QStringList>("args");  // @DIR@: the test's directory
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("said");      // on standard error
        QTest::addColumn<QString>("logged");    // in root's log; empty: not looked for
        const QString refused = "refused: started through pkexec, only DISPLAY=, XAUTHORITY= and "
                                "--started-user are accepted";
        QTest::newRow("check") << QStringList{"check", "--kit", "cryptopro"} << QStringList{} << refused
                               << "";
        QTest::newRow("apply with the caller's document")
            << QStringList{"apply", "--kit", "cryptopro", "--config-url", "https://127.0.0.1:1/doc.json"}
            << QStringList{} << refused << "";
        QTest::newRow("diagnose") << QStringList{"diagnose"} << QStringList{} << refused << "";
        QTest::newRow("probe with the caller's library")
            << QStringList{"readiness-probe", "pkcs11", "@DIR@/evil.so"} << QStringList{} << refused
            << "";
        QTest::newRow("probe by a kit's library name")
            << QStringList{"readiness-probe", "pkcs11", "librtpkcs11ecp.so"} << QStringList{} << refused
            << "";
        QTest::newRow("browser listing") << QStringList{"list-browsers"} << QStringList{} << refused << "";
        QTest::newRow("profile reading")
            << QStringList{"list-profiles", "chromium", "/root", "x"} << QStringList{} << refused << "";
        QTest::newRow("message window") << QStringList{"show-message", "x"} << QStringList{} << refused
                                        << "";
        QTest::newRow("help") << QStringList{"--help"} << QStringList{} << refused << "";
        // The temporary directory's path inside "--@DIR@" makes the logged line unique, so it
        // cannot be mistaken for one from an earlier run in root's log.
        QTest::newRow("Qt's display option")
            << QStringList{"-display", ":9", "--@DIR@"} << QStringList{} << refused
            << "[ERROR] CommandLine: argument \"-display\", \":9\", \"--@DIR@\" refused: started "
               "through pkexec";
        QTest::newRow("PATH with a planted dpkg-query")
            << QStringList{"check", "--kit", "cryptopro"} << QStringList{"PATH=@DIR@:/usr/bin:/bin"}
            << refused << "";
        // This message means that the arguments passed and the run got as far as the display,
        // which is absent because Environment() removes DISPLAY. The scale and dpi rows rely on
        // the same distinction.
        QTest::newRow("vnc platform") << QStringList{} << QStringList{"QT_QPA_PLATFORM=vnc"}
                                      << "the display cannot be used" << "";
        // The desktop's scale passes as a checked number, and nothing else
        // rides along with it.
        QTest::newRow("a scale factor passes the check")
            << QStringList{"QT_SCALE_FACTOR=2"} << QStringList{} << "the display cannot be used" << "";
        QTest::newRow("the X resources' dpi passes the check")
            << QStringList{"Xft.dpi=192"} << QStringList{} << "the display cannot be used" << "";
        // The same setting with 2 is accepted above, so it is the value 9 that causes the refusal,
        // not the name.
        QTest::newRow("a scale factor out of range")
            << QStringList{"QT_SCALE_FACTOR=9"} << QStringList{} << refused
            << "[ERROR] CommandLine: argument \"QT_SCALE_FACTOR=9\" refused: started through pkexec";
        // One single argument with blanks in it. It starts with an acceptable number, so a check
        // that read only the leading digits would let the rest through.
        QTest::newRow("an option inside a scale factor")
            << QStringList{"QT_SCALE_FACTOR=2 -platformpluginpath @DIR@"} << QStringList{} << refused
            << "";
        QTest::newRow("a plug-in path dressed as a scale setting")
            << QStringList{"QT_PLUGIN_PATH=@DIR@"} << QStringList{} << refused << "";
    }
    void pkexecAcceptsOnlyTheWindow() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, env);
        QFETCH(QString, said);
        QFETCH(QString, logged);
        if (::geteuid() != 0)
            QSKIP("pkexec starts the program as root");
        QTemporaryDir dir;
        // A real library that would leave evil.so.loaded beside itself; the check for that file
        // below notices a load even if the program reports nothing.
        QVERIFY(QFile::copy(TestSupport::Paths::kConstructorMarker, dir.filePath("evil.so")));
        // Leaves dpkg-query.ran beside itself, then hands over to the real tool, so a program that
        // did run it would get a normal answer and not stumble in some other way.
        QVERIFY(WriteScript(dir.filePath("dpkg-query"),
                            "#!/bin/sh\ntouch \"$0.ran\"\n/usr/bin/dpkg-query \"$@\"\n"));
        const auto fill = [&dir](QStringList list) {
            return list.replaceInStrings("@DIR@", dir.path());
        };
        QProcess p;
        // pkexec passes the caller's uid in PKEXEC_UID; setting it by hand imitates such a start
        // without running pkexec. It comes last, so a row cannot replace it.
        p.setProcessEnvironment(Environment(fill(env) + QStringList{"PKEXEC_UID=65534"}));
        p.start(TestSupport::Paths::kProgram, fill(args));
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 2);
        const QString error = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(error.contains("orvant-installer: " + said), qPrintable(error));
        // Nothing on standard output shows that no command got as far as giving a result.
        QVERIFY(p.readAllStandardOutput().isEmpty());
        QVERIFY2(!QFile::exists(dir.filePath("evil.so.loaded")), "the caller's library was loaded");
        QVERIFY2(!QFile::exists(dir.filePath("dpkg-query.ran")), "the caller's dpkg-query ran");
        // Most rows expect nothing in particular here. The others are looked up in root's home,
        // because this program does not follow the caller's XDG_DATA_HOME.
        if (!logged.isEmpty()) {
            const QString line = logged.replace("@DIR@", dir.path());
            QVERIFY2(!RootLogLines().filter(line).isEmpty(), qPrintable(line));
        }
    }

    // Under pkexec the window comes up without any bus the caller could
    // choose: neither a session bus address in the environment nor the
    // addresses the display publishes (read by dbus-launch's autolaunch and
    // by the toolkit's accessibility) make root run anything.
    void busesUnderPkexec() {
        if (::geteuid() != 0)
            QSKIP("pkexec starts the program as root");
        if (QStandardPaths::findExecutable("dbus-launch").isEmpty() ||
            QStandardPaths::findExecutable("dbus-send").isEmpty() ||
            QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("dbus-launch, dbus-send or xdotool is not installed");
        Xvfb xvfb;
        if (!xvfb.Start())
            QSKIP("Xvfb is not installed");
        QTemporaryDir dir;
        // The first argument becomes the suffix of the file it leaves, so the file tells which
        // route led here: "published" gives evil.sh.published. Exit code 1 ends the connection
        // attempt at once.
        QVERIFY(WriteScript(dir.filePath("evil.sh"), "#!/bin/sh\ntouch \"$0.$1\"\nexit 1\n"));
        // A D-Bus address of the unixexec kind makes the client start a program and talk to it
        // over a pipe. Whoever follows such an address therefore runs the script, with argv1 as
        // its first argument.
        const QString evil = "unixexec:path=" + dir.filePath("evil.sh");
        QProcess publisher;
        publisher.start(TestSupport::Paths::kPublishBus,
                        {xvfb.Display(), evil + ",argv1=published", evil + ",argv1=accessibility"});
        // Waits for "ready", since a client started before the addresses are on the display would
        // find nothing to follow.
        QVERIFY(publisher.waitForReadyRead(10000));
        QCOMPARE(publisher.readAllStandardOutput().trimmed(), QByteArray("ready"));

        // The fixture is live: a root client with no bus address of its own
        // autolaunches and runs what the display names.
        QProcess client;
        // Environment() takes the bus address away, and the runtime directory does not exist, so
        // no user bus socket can be found there. That leaves autolaunch, which asks the display.
        client.setProcessEnvironment(
            Environment({"DISPLAY=" + xvfb.Display(), "XDG_RUNTIME_DIR=" + dir.filePath("none")}));
        client.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                   "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"});
        QVERIFY(client.waitForFinished(30000));
        // The client's exit code is not checked: the script always fails, and only the file it
        // leaves counts.
        QVERIFY2(QFile::exists(dir.filePath("evil.sh.published")),
                 "dbus-launch did not follow the published address: the test proves nothing");
        // Removed so that the same file, if it is there at the end, can only come from the
        // program.
        QVERIFY(QFile::remove(dir.filePath("evil.sh.published")));

        QFile cookie(dir.filePath("cookie"));
        QVERIFY(cookie.open(QIODevice::WriteOnly));
        cookie.close();
        // The owner has to match PKEXEC_UID below; a cookie of any other uid could be refused
        // before the buses come into play.
        QCOMPARE(::chown(QFile::encodeName(cookie.fileName()).constData(), 65534, 65534), 0);
        // The loopback build: it reaches no service beyond this machine.
        QProcess program;
        // Adds a third route to the two on the display: an address in the environment, marked by
        // its own suffix.
        program.setProcessEnvironment(
            Environment({"PKEXEC_UID=65534", "DBUS_SESSION_BUS_ADDRESS=" + evil + ",argv1=environment",
                         "XDG_DATA_HOME=" + dir.filePath("data")}));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(ProgramPath(),
                      {"DISPLAY=" + xvfb.Display(), "XAUTHORITY=" + cookie.fileName()});
        QVERIFY(program.waitForStarted(10000));
        QVERIFY(WindowShows(xvfb.Display()));
        QVERIFY(CloseWindow(xvfb.Display()));
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        // Stopped only after the program has ended, so that the addresses stay published for its
        // whole run.
        publisher.kill();
        publisher.waitForFinished(5000);

        for (const char* suffix : {"published", "accessibility", "environment"})
            QVERIFY2(!QFile::exists(dir.filePath("evil.sh.") + suffix), suffix);
        // The log must show that the program met these addresses and turned them down; otherwise
        // the absent files could mean that it never looked.
        const QStringList lines = LogLines(dir.filePath("data"));
        QVERIFY2(!lines.filter("[WARN] Environment: cleared DBUS_SESSION_BUS_ADDRESS").isEmpty(),
                 "the bus variable was not named");
        QVERIFY2(!lines.filter("[WARN] Buses: running without the accessibility bus: " + evil +
                               ",argv1=accessibility: only a unix:path= socket is used")
                      .isEmpty(),
                 "the published accessibility bus was not seen and refused");
    }

    // The window's display, cookie, bus and toolkit settings are its own:
    // a package tool it starts as root (apt-config, asked for the proxy at
    // the first connection elsewhere: its log upload, sent to this machine's
    // own address on a closed port) gets the environment the commands'
    // children get.
    void windowChildrenGetNoSession() {
        if (::geteuid() != 0)
            QSKIP("the environment is rebuilt when the program runs as root");
        Xvfb xvfb;
        if (!xvfb.Start())
            QSKIP("Xvfb is not installed");
        QTemporaryDir dir;
        // Stands in for apt-config under that name. The test reads what it leaves beside itself:
        // apt-config.calls and apt-config.env.
        QVERIFY(QFile::copy(QString(TestSupport::Paths::kStandInsDir) + "/record-tool",
                            dir.filePath("apt-config")));
        QFile cookie(dir.filePath("cookie"));
        QVERIFY(cookie.open(QIODevice::WriteOnly));
        cookie.close();
        // Takes the first IPv4 address other than loopback, because the program asks for no proxy
        // when it connects to loopback.
        QString own;
        for (const QHostAddress& address : QNetworkInterface::allAddresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
                own = address.toString();
                break;
            }
        if (own.isEmpty())
            QSKIP("this machine has no address but loopback: nothing is asked for a proxy");
        QProcess p;
        // The log upload goes to a closed port on this machine, so the connection fails after the
        // proxy question has been asked. TERM=dumb is the harmless variable that must reach the
        // tool.
        p.setProcessEnvironment(Environment({"XDG_DATA_HOME=" + dir.filePath("data"),
                                             "KAVREL_TEST_APT_CONFIG=" + dir.filePath("apt-config"),
                                             "KAVREL_TEST_LOG_URL=https://" + own + ":1",
                                             "KAVREL_TEST_ALLOWED_HOSTS=" + own, "TERM=dumb"}));
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The dpi argument makes the program set QT_SCALE_FACTOR for itself, so there is a toolkit
        // setting that could leak to the child.
        p.start(ProgramPath(), {"DISPLAY=" + xvfb.Display(), "XAUTHORITY=" + cookie.fileName(),
                                "Xft.dpi=192"});
        QVERIFY(p.waitForStarted(10000));
        // The file appears once the tool has been started; nothing further is needed from the
        // window, so the program is ended then.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("apt-config.calls")), 30000);
        p.terminate();
        QVERIFY(p.waitForFinished(10000));

        QFile recorded(dir.filePath("apt-config.env"));
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        const QStringList received = QString::fromUtf8(recorded.readAll()).split('\n');
        // Shows that an environment was recorded at all; an empty file would pass the checks for
        // absent names below.
        QVERIFY2(received.contains("TERM=dumb"), "the kept environment did not arrive");
        // Anchored at the start and closed with '=', so that DISPLAY does not match a longer name
        // such as WAYLAND_DISPLAY.
        for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                                 "AT_SPI_BUS_ADDRESS", "QT_SCALE_FACTOR", "QT_XCB_GL_INTEGRATION"})
            QVERIFY2(received.filter(QRegularExpression(QString("^") + name + "=")).isEmpty(), name);
        // The program itself had them.
        const QStringList lines = LogLines(dir.filePath("data"));
        QVERIFY2(!lines.filter("Session: scale QT_SCALE_FACTOR=2 from Xft.dpi=192").isEmpty(),
                 qPrintable(lines.join('\n')));
    }

    // A root run's children get the program's environment, not the caller's:
    // nothing that loads code or moves configuration arrives; the files the
    // run makes have the program's modes under the caller's umask 000.
    void childEnvironment() {
        if (::geteuid() != 0)
            QSKIP("the environment is rebuilt when the program runs as root");
        QTemporaryDir dir;
        // Writes its environment beside itself, found through $0, so it needs no variable that the
        // program might have removed.
        QVERIFY(WriteScript(dir.filePath("cpconfig"),
                            "#!/bin/sh\nenv > \"$(dirname \"$0\")/cpconfig.env\"\n"));
        // Only the names are checked later, so the values merely have to be recognisable; nearly
        // all point to a path that does not exist.
        const QStringList hostile{
            "LD_LIBRARY_PATH=/nonexistent", "GCONV_PATH=/nonexistent", "QT_PLUGIN_PATH=/nonexistent",
            "DBUS_SESSION_BUS_ADDRESS=unixexec:path=/bin/false", "DPKG_ADMINDIR=/nonexistent",
            "RUBYOPT=-r/nonexistent", "NODE_OPTIONS=--require=/nonexistent",
            "KRB5_CONFIG=/nonexistent", "FONTCONFIG_FILE=/nonexistent", "APT_CONFIG=/nonexistent",
            "OPENSSL_CONF=/nonexistent", "PERL5OPT=-M/nonexistent", "BASH_ENV=/nonexistent",
            "PYTHONPATH=/nonexistent", "XDG_RUNTIME_DIR=/nonexistent", "GIO_MODULE_DIR=/nonexistent"};
        // These must arrive unchanged, which keeps the test from passing when the child simply
        // gets an empty environment.
        const QStringList kept{"http_proxy=http://127.0.0.1:9", "TERM=dumb"};
        QProcess p;
        p.setProcessEnvironment(Environment(
            hostile + kept +
            QStringList{"PATH=" + dir.path() + ":/usr/bin:/bin", "XDG_DATA_HOME=" + dir.filePath("data"),
                        "KAVREL_TEST_CPCONFIG=" + dir.filePath("cpconfig")}));
        // The child inherits the umask when it is started. It is put back right after start(),
        // before any check can return, so later files of this process are not affected.
        const mode_t mask = ::umask(0);
        p.start(ProgramPath(), {"diagnose", "--kit", "cryptopro"});
        ::umask(mask);
        QVERIFY(p.waitForFinished(60000));
        // The exit code is left out: what diagnose finds on this machine does not matter, only
        // that it ran the tool and ended normally.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);

        QFile recorded(dir.filePath("cpconfig.env"));
        QVERIFY2(recorded.open(QIODevice::ReadOnly), "the provider's tool never ran");
        const QStringList received = QString::fromUtf8(recorded.readAll()).split('\n');
        for (const QString& entry : hostile) {
            const QString name = entry.section('=', 0, 0);
            QVERIFY2(received.filter(QRegularExpression("^" + name + "=")).isEmpty(), qPrintable(name));
        }
        for (const QString& entry : kept)
            QVERIFY2(received.contains(entry), qPrintable(entry));
        // The caller's PATH began with the test's directory; the child must get exactly the fixed
        // one.
        QVERIFY(received.contains(QString("PATH=") + Kavrel::Privilege::kFixedPath));

        const QStringList lines = LogLines(dir.filePath("data"));
        for (const char* name : {"LD_LIBRARY_PATH", "DBUS_SESSION_BUS_ADDRESS", "DPKG_ADMINDIR",
                                 "NODE_OPTIONS", "OPENSSL_CONF", "GIO_MODULE_DIR"})
            QVERIFY2(!lines.filter(QString("[WARN] Environment: cleared ") + name).isEmpty(), name);

        struct stat info {};
        for (const char* made : {"Kavrel", "Kavrel/Downloads", "Kavrel/Logs"}) {
            // The mask 07777 drops the file type but keeps the special bits. With the caller's
            // umask of 000 in force, a plain mkdir with mode 0777 would leave 0777, not 0755.
            QCOMPARE(::stat(QFile::encodeName(dir.filePath(QString("data/") + made)).constData(), &info), 0);
            QVERIFY2((info.st_mode & 07777) == 0755, made);
        }
        // Without a log the name is empty and stat() sees the folder, whose 0755 then fails the
        // comparison with 0644.
        const QString log = QDir(dir.filePath("data/Kavrel/Logs")).entryList({"*.txt"}).value(0);
        QCOMPARE(::stat(QFile::encodeName(dir.filePath("data/Kavrel/Logs/" + log)).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0644));
    }

    // Under a caller's umask 000 what an apply writes, unpacks and starts
    // has the program's modes: the downloaded archive, the folder and files
    // unpacked from it (the archive lets everybody write them), and the
    // umask of its install.sh. The script records and fails: nothing is
    // installed.
    void applyUnderCallerUmask() {
        if (::geteuid() != 0)
            QSKIP("apply runs as root");
        KavrelTest::HttpsFixture server;
        QString error;
        QVERIFY2(server.Start(&error), qPrintable(error));
        QTemporaryDir dir;
        const QString record = dir.filePath("install.record");
        const QString tree = dir.filePath("tree/linux-amd64");
        QVERIFY(QDir().mkpath(tree));
        // Goes to the parent of its own directory so that stat prints short, predictable names,
        // then reads its umask from /proc. The record's path is absolute, since the script runs
        // from wherever the archive was unpacked. Exit code 1 stops the apply there.
        QVERIFY(WriteScript(tree + "/install.sh",
                            "#!/bin/sh\ncd \"$(dirname \"$0\")/..\" || exit 2\n"
                            "{ stat -c '%n %a' linux-amd64 linux-amd64/install.sh linux-amd64/data\n"
                            "  sed -n 's/^Umask:[[:space:]]*/umask /p' /proc/$$/status; } > '" +
                                record.toUtf8() + "'\nexit 1\n"));
        QVERIFY(WriteScript(tree + "/data", "vendor data\n"));
        // chmod ignores the umask, so the tree really has these wide modes, and tar stores them in
        // the archive.
        for (const auto& [path, mode] : {std::pair<QString, mode_t>{tree, 0777},
                                         {tree + "/install.sh", 0777},
                                         {tree + "/data", 0666}})
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
        QProcess tar;
        // With -C the archive's entries start at linux-amd64 and do not contain the temporary
        // path.
        tar.start("tar", {"czf", server.RootDir() + "/linux-amd64.tgz", "-C", dir.filePath("tree"),
                          "linux-amd64"});
        QVERIFY(tar.waitForFinished(30000));
        QCOMPARE(tar.exitCode(), 0);
        // The only package in the document is fetched from the fixture's own server, with the
        // address it was given at start.
        const QByteArray document =
            QByteArray("{\"installationPackages\": [{\"packageTag\": \"CryptoProCSP\", "
                       "\"displayName\": \"КриптоПро CSP\", \"version\": \"5.0\", "
                       "\"mandatoryDelivery\": true, \"directUrl\": \"") +
            server.BaseUrl().toUtf8() +
            "/files/linux-amd64.tgz\", \"installerName\": \"linux-amd64.tgz\", "
            "\"additionally\": {\"packageManager\": \"deb\", "
            "\"packages\": [\"kavrel-umask-probe\"], \"install\": [\"kavrel-umask-probe\"]}}]}";
        QFile published(server.RootDir() + "/config.json");
        QVERIFY(published.open(QIODevice::WriteOnly));
        QCOMPARE(published.write(document), document.size());
        // Closed before the program starts, so that the server hands out the complete document.
        published.close();

        QProcess p;
        // Data and state go to the temporary directory, and downloads, configuration and log
        // uploads to the fixture, whose certificate authority is passed along. The paths
        // no-cpconfig and no-certmgr name files this test never creates.
        p.setProcessEnvironment(Environment(
            {"XDG_DATA_HOME=" + dir.filePath("data"), "KAVREL_TEST_STATE_DIR=" + dir.filePath("state"),
             "KAVREL_TEST_CONFIG_URL=" + server.BaseUrl(), "KAVREL_TEST_LOG_URL=" + server.BaseUrl(),
             "KAVREL_TEST_CA=" + server.CaPath(), "KAVREL_TEST_CPCONFIG=" + dir.filePath("no-cpconfig"),
             "KAVREL_TEST_CERTMGR=" + dir.filePath("no-certmgr")}));
        const mode_t mask = ::umask(0);
        p.start(ProgramPath(), {"apply", "--kit", "cryptopro", "--config-url",
                                server.BaseUrl() + "/files/config.json", "--lock-timeout", "60"});
        ::umask(mask);
        QVERIFY(p.waitForFinished(90000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        const QString said = QString::fromUtf8(p.readAllStandardError());
        // Exit code 1 is the expected result, because the script fails on purpose. The tail of
        // standard error is shown if it differs.
        QVERIFY2(p.exitCode() == 1, qPrintable(said.right(2000)));

        QFile recorded(record);
        QVERIFY2(recorded.open(QIODevice::ReadOnly), qPrintable("install.sh never ran\n" + said.right(2000)));
        // The archive's modes without the bits of umask 022: 777 becomes 755 for the folder and
        // the script, 666 becomes 644 for the data file. The four recorded lines are joined with
        // commas for one comparison.
        QCOMPARE(QString::fromUtf8(recorded.readAll()).trimmed().replace('\n', ", "),
                 QString("linux-amd64 755, linux-amd64/install.sh 755, linux-amd64/data 644, "
                         "umask 0022"));
        struct stat info {};
        const QString downloaded = dir.filePath("data/Kavrel/Downloads/linux-amd64.tgz");
        QCOMPARE(::stat(QFile::encodeName(downloaded).constData(), &info), 0);
        // The same rule for a file the program writes itself: 0666 less 022 is 0644, despite the
        // caller's umask of 000.
        QCOMPARE(info.st_mode & 07777, mode_t(0644));
    }

private:
    // A member rather than a local, so the directory outlives initTestCase and lasts as long as
    // the tests that log into it.
    QTemporaryDir logDir_;
};

// Creates the application object before any slot runs; QFontDatabase needs it in the font tests.
QTEST_MAIN(TestProgram)
#include "test_program.moc"
