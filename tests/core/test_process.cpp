/*
 * Runs real commands through RunProcess and checks what comes back: the started and finished
 * flags, exit code, output, and the texts built from them for the log and the window. Further
 * cases check that a time-out ends whatever the command started, and which environment a child
 * process receives. The odd sleep lengths 4711 to 4714 act as marks by which pgrep and the cleanup
 * recognise the test's own processes. Cases that switch to another account need root and sudo and
 * are skipped without them.
 */
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QStandardPaths>
#include <QtTest>

#include "core/global_holder.h"
#include "network/proxy.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/tools.h"
#include "platform/linux/user_linux.h"
#include "platform/linux/web_browser_linux.h"
#include "privilege/environment.h"
#include "readiness/browser_profiles.h"
#include "support/scoped_limits.h"
#include "support/test_paths.h"

using namespace Kavrel::Platform;

// Qt Test calls cleanup() after each case and each table row, also after a failed one.
class TestProcess : public QObject {
    Q_OBJECT
private slots:
    // Whatever a case's outcome, none of the commands it started outlives it.
    void cleanup() {
        // KILL, because one of the commands ignores TERM. The pattern is matched against the full
        // command line and anchored at both ends, so it hits the sleeps and their sudo wrapper but
        // no shell or editor that merely mentions them. A new case with a long sleep should use
        // one of these four lengths or widen the pattern.
        QProcess::execute("pkill", {"-KILL", "-f", "^(sudo -u nobody )?sleep 471[1-4]$"});
    }

    void run_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("finishMsecs");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        // ExplainRu("tool"): the window's account of a failure.
        QTest::addColumn<QString>("ru");
        // No shell is involved: "a b" arrives as one argument and $HOME stays unexpanded. printf
        // repeats its format for each argument, so the bars show where one ends.
        QTest::newRow("success") << "printf" << QStringList{"%s|", "a b", "$HOME"} << 5000 << true
                                 << true << 0 << QByteArray("a b|$HOME|") << "";
        QTest::newRow("non-zero exit") << "sh" << QStringList{"-c", "exit 3"} << 5000 << true
                                       << true << 3 << QByteArray()
                                       << "программа tool завершилась с кодом 3";
        // The account quotes standard error with its line break kept, unlike the log's version,
        // which joins lines.
        QTest::newRow("non-zero exit, its own words")
            << "sh" << QStringList{"-c", "echo 'Шаг 1' >&2; echo 'Ошибка: нет места' >&2; exit 3"}
            << 5000 << true << true << 3 << QByteArray()
            << "программа tool завершилась с кодом 3: Шаг 1\nОшибка: нет места";
        // Standard output is quoted when standard error is empty, as some tools report their
        // errors there.
        QTest::newRow("words on standard output only")
            << "sh" << QStringList{"-c", "echo 'Ошибка'; exit 2"} << 5000 << true << true << 2
            << QByteArray("Ошибка\n") << "программа tool завершилась с кодом 2: Ошибка";
        // A program that cannot be started is told apart from one that failed: started is false
        // and the system's reason is given.
        QTest::newRow("missing program") << "/nonexistent/tool" << QStringList{} << 5000 << false
                                         << false << -1 << QByteArray()
                                         << "программа tool не запустилась: No such file or directory";
        QTest::newRow("past its time-out") << "sleep" << QStringList{"4714"} << 300 << true << false
                                           << -1 << QByteArray()
                                           << "программа tool не завершилась за отведённое время и была остановлена";
        // The shell sends itself SIGSEGV, which is signal 11. A crash counts as finished with the
        // signal number in exitCode, and the text still calls it a signal rather than an exit
        // code.
        QTest::newRow("crash is no success") << "sh" << QStringList{"-c", "kill -SEGV $$"} << 5000
                                             << true << true << 11 << QByteArray()
                                             << "программа tool прервана сигналом 11";
    }
    void run() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, finishMsecs);
        QFETCH(bool, started);
        QFETCH(bool, finished);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QElapsedTimer clock;
        clock.start();
        const ProcessResult r = RunProcess({program, args, finishMsecs});
        QCOMPARE(r.started, started);
        QCOMPARE(r.finished, finished);
        // The exit code means something just for a finished command, so the -1 in the other rows
        // is not compared.
        if (finished)
            QCOMPARE(r.exitCode, exitCode);
        // Success takes all three together; an exit code of 0 alone proves nothing if the command
        // never started or was stopped.
        QCOMPARE(r.Ok(), started && finished && exitCode == 0);
        QCOMPARE(r.output, output);
        QVERIFY(clock.elapsed() < 15000);  // a hung child never holds the caller
        if (!r.Ok())
            QVERIFY(QString::fromStdString(r.FailureTail()).contains(" exitCode: "));
        if (started && !finished)  // the log says why, not the kill that followed
            QVERIFY2(r.errorText.contains("timed out"), qPrintable(r.errorText));
        // QTEST compares with the named column of the current row. The successful row is left out,
        // having no failure to explain.
        if (!r.Ok())
            QTEST(QString::fromStdString(r.ExplainRu("tool")), "ru");
    }

    // A command run through sudo that outlives its time-out must not
    // survive it.
    void timedOutSudoLeavesNothingBehind() {
        // Switching to nobody without a password prompt takes root.
        if (::geteuid() != 0 || QStandardPaths::findExecutable("sudo").isEmpty())
            QSKIP("needs root and sudo");
        const ProcessResult r = RunProcess({"sudo", {"-u", "nobody", "sleep", "4711"}, 500});
        QVERIFY(r.started);
        QVERIFY(!r.finished);
        // Asked repeatedly, since processes may need a moment to disappear. pgrep exits with 1
        // when nothing matches, and with -f it would also find sudo itself, whose command line
        // contains the same words.
        QTRY_VERIFY_WITH_TIMEOUT(RunProcess({"pgrep", {"-f", "sleep 4711"}, 5000}).exitCode == 1, 5000);
    }

    // Failure lines end with what the tool said on standard error: its last
    // lines, a few hundred bytes at most, on one line.
    void errorsTail_data() {
        QTest::addColumn<QByteArray>("errors");
        QTest::addColumn<QString>("tail");
        // White space alone counts as nothing said.
        QTest::newRow("nothing said") << QByteArray("  \n") << "";
        QTest::newRow("lines joined") << QByteArray("E: first\nE: second\n")
                                      << "E: first | E: second";
        QByteArray many;
        for (int i = 0; i < 40; ++i)
            many += "line " + QByteArray::number(i) + " of the tool\n";
        QTest::newRow("only the last whole lines")
            << many << QString::fromLatin1(many.trimmed()).section('\n', -15).replace("\n", " | ");
        QTest::newRow("control characters escaped") << QByteArray("a\tb\x1b[0m") << "a\\tb\\x1b[0m";
        // Each of these letters takes two bytes, so the input is 401 bytes long. The 150 letters
        // kept are 300 bytes, and the x and the first 50 letters are dropped.
        QTest::newRow("never inside a letter")
            << QByteArray("x") + QString(200, QChar(0x0416)).toUtf8()
            << QString(150, QChar(0x0416));
    }
    void errorsTail() {
        QFETCH(QByteArray, errors);
        QFETCH(QString, tail);
        // Filled in by hand instead of running a command, so the formatting is tested alone.
        ProcessResult r;
        r.errorText = "Unknown error";
        r.exitCode = 1;
        r.errors = errors;
        QCOMPARE(QString::fromStdString(r.ErrorsTail()), tail);
        // With an empty tail the word "stderr:" is left out too.
        QCOMPARE(QString::fromStdString(r.FailureTail()),
                 "Unknown error exitCode: 1" + (tail.isEmpty() ? QString() : " stderr: " + tail));
    }

    // The failure line every caller logs: the label, the word, the tail.
    void explain_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("word");  // empty: the default
        QTest::addColumn<QByteArray>("errors");
        QTest::addColumn<QString>("line");
        // The label is used as it is and a space is added, hence the two spaces after tar.
        QTest::newRow("plain") << "tar " << "" << QByteArray()
                               << "tar  failed Unknown error exitCode: 2";
        QTest::newRow("with stderr") << "apt install" << "" << QByteArray("E: no\n")
                                     << "apt install failed Unknown error exitCode: 2 stderr: E: no";
        // The given word replaces "failed" completely, so its colon comes from the caller.
        QTest::newRow("other word") << "unzip a -u -d b" << "failed:" << QByteArray()
                                    << "unzip a -u -d b failed: Unknown error exitCode: 2";
    }
    void explain() {
        QFETCH(QString, label);
        QFETCH(QString, word);
        QFETCH(QByteArray, errors);
        QFETCH(QString, line);
        ProcessResult r;
        // Describes a command that ran to its end and failed, as opposed to one that never started
        // or was stopped.
        r.started = r.finished = true;
        r.errorText = "Unknown error";
        r.exitCode = 2;
        r.errors = errors;
        // The default word is reached by leaving the argument out, because passing an empty word
        // would not test it.
        const std::string explained =
            word.isEmpty() ? r.Explain(label.toStdString())
                           : r.Explain(label.toStdString(), word.toStdString().c_str());
        QCOMPARE(QString::fromStdString(explained), line);
    }

    // A time-out ends the whole group the command started, including a
    // child that ignores the polite request.
    void timeOutEndsTheGroup_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("pattern");
        // One sleep runs in the background and one in the foreground. Ending the shell alone would
        // leave both behind.
        QTest::newRow("grandchild in the background") << "sleep 4712 & sleep 4712; wait"
                                                      << "sleep 4712";
        // An ignored signal stays ignored across exec, so this sleep does not react to TERM, and
        // neither does the shell waiting for it. Both have to be ended by KILL.
        QTest::newRow("grandchild ignoring SIGTERM")
            << "(trap '' TERM; exec sleep 4713) & trap '' TERM; wait" << "sleep 4713";
    }
    // The pattern is also part of the shell's own command line, so the last check covers the shell
    // together with its children.
    void timeOutEndsTheGroup() {
        QFETCH(QString, script);
        QFETCH(QString, pattern);
        QElapsedTimer clock;
        clock.start();
        const ProcessResult r = RunProcess({"sh", {"-c", script}, 500});
        QVERIFY(r.TimedOut());
        // The time-out, then the grace period between TERM and KILL, then two seconds of slack for
        // a slow machine.
        QVERIFY(clock.elapsed() < 500 + terminateGraceMsecs + 2000);
        // Asked once, without polling: the group has to be gone by the time RunProcess returns.
        QCOMPARE(RunProcess({"pgrep", {"-f", pattern}, 5000}).exitCode, 1);
    }

    // A time-out asks first: TERM, and the grace period for the command to
    // tidy up, before KILL.
    void timeOutTermsBeforeKilling() {
        QTemporaryDir dir;
        const QString marker = dir.filePath("tidied");
        // The long sleep is put in the background because a shell runs a trap only after its
        // foreground command has ended, while wait is interrupted at once. The handler then needs
        // 0.3 seconds before it leaves the marker, so a KILL sent right after TERM would prevent
        // it.
        const ProcessResult r = RunProcess(
            {"sh", {"-c", "trap 'sleep 0.3; touch " + marker + "; exit 0' TERM; sleep 4711 & wait"},
             300});
        // Still a time-out, although the handler exits with 0: a tidy end after TERM does not turn
        // the run into a success.
        QVERIFY(r.TimedOut());
        QVERIFY2(QFile::exists(marker), "the command had its grace period after TERM");
    }

    // The command's output goes to files: this program dying in the middle
    // does not end a command that still writes.
    void commandOutlivesTheRunner() {
        QTemporaryDir dir;
        const QString done = dir.filePath("done");
        QProcess runner;
        // The runner is a separate program, because this case kills it and must not kill the test
        // itself.
        runner.start(TestSupport::Paths::kRunTool,
                     {"20000", "sh", "-c", "sleep 1; echo output; echo error >&2; touch " + done});
        QVERIFY(runner.waitForStarted(5000));
        // Long enough for the runner to start the shell, and well within the shell's sleep of one
        // second, so the output below is written after the runner has died.
        QThread::msleep(300);
        ::kill(pid_t(runner.processId()), SIGKILL);
        QVERIFY(runner.waitForFinished(5000));
        // The marker comes after both echo commands. Were they writing to pipes whose reader is
        // gone, SIGPIPE would end the shell before it got there.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 10000);
    }

    void environmentAndDirectory() {
        QTemporaryDir dir;
        ProcessOptions options;
        options.program = "sh";
        // ${HOME-unset} prints the word "unset" just when HOME does not exist, which tells a
        // missing variable from an empty one.
        options.arguments = QStringList{"-c", "pwd; echo \"$KAVREL_ONLY\" \"${HOME-unset}\""};
        options.workingDirectory = dir.path();
        // An environment given here replaces the inherited one instead of adding to it. That is
        // why PATH is supplied as well and why HOME is expected to be missing.
        options.environment.insert("KAVREL_ONLY", "yes");
        options.environment.insert("PATH", "/usr/bin:/bin");
        const ProcessResult r = RunProcess(options);
        QVERIFY(r.Ok());
        // The canonical path is used because the temporary directory may be reached through a
        // symbolic link, which pwd would show resolved.
        QCOMPARE(QString::fromLocal8Bit(r.output),
                 QFileInfo(dir.path()).canonicalFilePath() + "\nyes unset\n");
    }

    // The window's package tools and scripts start with the environment the
    // program kept before its session was opened: the display, its cookie,
    // the buses and the toolkit's scale stay the window's. Only the browser
    // listing, run as the desktop user, is handed that user's display,
    // cookie file and session bus.
    void windowChildrenEnvironment_data() {
        QTest::addColumn<QString>("child");
        QTest::addColumn<QStringList>("present");  // NAME=value
        QTest::addColumn<QStringList>("absent");   // names
        // Settings of the window's toolkit, which none of the four children may receive.
        const QStringList window{"AT_SPI_BUS_ADDRESS", "QT_SCALE_FACTOR", "GDK_SCALE",
                                 "QT_XCB_GL_INTEGRATION"};
        // Kept from the package tools and the profile reading, while the browser listing gets them
        // with the desktop user's values.
        const QStringList session{"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"};
        QTest::newRow("apt-config, asked for the proxy")
            << "apt-config" << QStringList{"KAVREL_KEPT=kept"} << session + window;
        // The C locale is added to the kept environment and does not replace it, so both entries
        // are expected.
        QTest::newRow("dpkg-query in the C locale")
            << "dpkg-query" << QStringList{"KAVREL_KEPT=kept", "LC_ALL=C"} << session + window;
        QTest::newRow("the browser listing as the desktop user")
            << "list-browsers"
            << QStringList{"DISPLAY=:7", "XAUTHORITY=/home/desk/.Xauthority",
                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus"}
            << window + QStringList{"KAVREL_KEPT"};
        // Reading the browsers' profiles needs no desktop: the user's
        // account and home alone.
        QTest::newRow("the profile reading as the desktop user")
            << "list-profiles" << QStringList{"USER=nobody", "LOGNAME=nobody"}
            << session + window + QStringList{"KAVREL_KEPT"};
    }
    // Puts a recording script in the place of the child, calls the real function that starts it,
    // and reads back the environment the script was given.
    void windowChildrenEnvironment() {
        QFETCH(QString, child);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        // These two children run under another account, so they need sudo, a directory that
        // account can write to, and a different tool to redirect.
        const bool asUser = child == "list-browsers" || child == "list-profiles";
        if (asUser && (::geteuid() != 0 || QStandardPaths::findExecutable("sudo").isEmpty()))
            QSKIP("the listing runs as the desktop user through sudo: needs root and sudo");
        QTemporaryDir dir;
        // The listing's recorder is named after no real tool: nothing runs
        // after it as that account.
        const QString recorder = dir.filePath(asUser ? "lister" : child);
        QVERIFY(QFile::copy(QString(TestSupport::Paths::kStandInsDir) + "/record-tool", recorder));
        // As that account it writes its record beside itself.
        if (asUser)
            QCOMPARE(::chown(QFile::encodeName(dir.path()).constData(), 65534, 65534), 0);
        // The two user rows redirect kSelf_, the others the tool by its own name. The call made
        // further down then lands in the recorder.
        const QByteArray tool = asUser ? QByteArray(Tools::kSelf_) : child.toLatin1();
        TestSupport::ScopedLimits limits;
        limits.Redirect(tool.constData(), recorder);

        // As the program starts: its environment kept, then what the
        // window's session sets for the toolkit (the cookie a private copy).
        const QList<QPair<QByteArray, QByteArray>> windowSession{
            {"DISPLAY", ":7"},
            {"XAUTHORITY", "/proc/self/fd/9"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/65534/bus"},
            {"AT_SPI_BUS_ADDRESS", "unix:path=/run/user/65534/at-spi/bus"},
            {"QT_SCALE_FACTOR", "2"},
            {"GDK_SCALE", "2"},
            {"QT_XCB_GL_INTEGRATION", "none"}};
        // Set up before the first change, so it also runs when a check fails. The order inside
        // matters: the variables have to be gone before KeepChildEnvironment() takes its new
        // record, or later cases would start their children with this window's session. The list
        // it refers to is declared earlier and so outlives it.
        const auto restore = qScopeGuard([&windowSession] {
            for (const auto& variable : windowSession)
                qunsetenv(variable.first.constData());
            qunsetenv("KAVREL_KEPT");
            // The suite's own environment again for what follows.
            Kavrel::Privilege::KeepChildEnvironment();
            Kavrel::Privilege::SetUserDesktop({});
        });
        // Set before the environment is kept, while the session's variables are set after it. A
        // child that has KAVREL_KEPT but no DISPLAY therefore got the kept environment and not the
        // current one.
        qputenv("KAVREL_KEPT", "kept");
        Kavrel::Privilege::KeepChildEnvironment();
        for (const auto& variable : windowSession)
            qputenv(variable.first.constData(), variable.second);
        // The cookie path differs from the window's own on purpose: /proc/self/fd/9 names a
        // descriptor of whichever process opens it and would mean nothing to a child. The browser
        // listing has to show this path instead.
        Kavrel::Privilege::SetUserDesktop(
            {65534, ":7", "/home/desk/.Xauthority", "unix:path=/run/user/65534/bus"});

        // The results are ignored, as the recorder gives no real answers; what counts is the
        // record it leaves.
        if (child == "apt-config") {
            Kavrel::Network::GatherProxySources(std::nullopt, "F");
        } else if (child == "dpkg-query") {
            ProcessOptions options(Tools::Program(Tools::kDpkgQuery_), {"-W", "dpkg"});
            options.environment = Tools::CLocaleEnvironment();
            RunProcess(options);
        } else if (child == "list-browsers") {
            WebBrowser::ListAs("nobody");
        } else {
            Kavrel::Readiness::ReadProfilesAs("nobody", "chromium", std::string(32, 'a'));
        }

        // The recorder writes its record under its own path with .env added. A missing record
        // means the redirection or the start failed, and without this check the tests for absent
        // names would pass on nothing.
        QFile record(recorder + ".env");
        QVERIFY2(record.open(QIODevice::ReadOnly), "the child never ran");
        const QStringList received = QString::fromLocal8Bit(record.readAll()).split('\n');
        // Compares whole lines, so a right name with a wrong value counts as missing.
        for (const QString& entry : present)
            QVERIFY2(received.contains(entry),
                     qPrintable(entry + " missing:\n" + received.join('\n')));
        // Anchored at the start and closed by the equals sign, so that DISPLAY does not match a
        // line such as WAYLAND_DISPLAY=... by accident.
        for (const QString& name : absent)
            QVERIFY2(received.filter(QRegularExpression("^" + name + "=")).isEmpty(),
                     qPrintable(name + " passed on"));
    }

    void startedUser_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("root") << "root" << true;
        // An account that does not exist gives no value, so callers have to handle an empty
        // result.
        QTest::newRow("unknown") << "no-such-user-kvr" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("path-like") << "../../etc" << false;
    }
    void startedUser() {
        QFETCH(QString, user);
        QFETCH(bool, accepted);
        // StartedUser() returns a reference to shared state, which the assignment changes for the
        // rest of the process. Each row sets its own value before asking.
        Kavrel::Core::GlobalHolder::StartedUser() = user.toStdString();
        const auto account = StartedUserAccount("Test: ");
        // Also guards the dereference below: once this has passed, accepted means that a value is
        // there.
        QCOMPARE(account.has_value(), accepted);
        if (accepted)
            QCOMPARE(QString::fromStdString(*account), user);
    }
};

// Runs without a display, which suits a suite that starts command-line tools and sets DISPLAY to a
// made-up value.
QTEST_GUILESS_MAIN(TestProcess)
#include "test_process.moc"
