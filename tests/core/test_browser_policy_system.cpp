// Changes the system (root): the program's policy written into the real
// /etc/chromium/policies/managed/ and /etc/firefox/policies/policies.json,
// read by Debian's own Chromium and Firefox ESR started headless on fresh
// profiles, and removed afterwards.
#include <unistd.h>

#include <optional>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/linux/browser_policy.h"
#include "support/log_reader.h"
#include "support/test_paths.h"

using namespace Kavrel::Platform::BrowserPolicy;
using Kavrel::Core::BrowserExtension;

namespace {

const char* kChromiumProgram = "/usr/lib/chromium/chromium";
const char* kFirefoxProgram = "/usr/lib/firefox-esr/firefox-esr";
// The test may have to create this directory, so Missing() starts from it and walks upwards.
const char* kManaged = "/etc/chromium/policies/managed";
const char* kFirefoxPolicies = "/etc/firefox/policies/policies.json";

// Searches the real root for one browser by its key and gives nullopt if Discover does not report
// it. The loop binds to a member of the temporary result, which keeps that result alive until the
// loop ends; the target is returned as a copy.
std::optional<Target> Found(const std::string& key) {
    for (const Target& target : Discover("/").targets)
        if (target.key == key)
            return target;
    return std::nullopt;
}

// Makes no directories: the parent must exist already, as it does for policy.json once Put has run
// and for a fresh profile.
bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The directories of a path that do not exist yet, deepest first: what the
// test removes again.
QStringList Missing(const QString& dir) {
    // With only /etc/chromium present, asking for /etc/chromium/policies/managed gives managed,
    // then policies. That order lets each rmdir find its directory empty. Call it before Put,
    // since afterwards nothing is missing.
    QStringList missing;
    for (QString at = dir; !QFileInfo::exists(at) && at != "/"; at = QFileInfo(at).path())
        missing << at;
    return missing;
}

}  // namespace

// Both tests work on the real system in the same order: skip if a policy file is already there,
// note the missing directories, write with Put, set up the removal, run the browser, then remove
// everything and check that it is gone.
class TestBrowserPolicySystem : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;

private slots:
    void initTestCase() {
        // A skip in initTestCase skips all the tests of the class, so without root nothing under
        // /etc is touched.
        if (::geteuid() != 0)
            QSKIP("writes the browsers' policy under /etc: root only");
        QVERIFY(TestSupport::StartLogging(logs_));
    }

    // Chromium reads the program's file; an organisation's file that sorts
    // after it and sets the same list wins whole, unless it names the list
    // in PolicyListMultipleSourceMergeList, when Chromium merges both.
    void chromiumReadsThePolicy_data() {
        QTest::addColumn<QByteArray>("organisation");  // its own file, policy.json; empty: none
        QTest::addColumn<bool>("oursShown");
        QTest::addColumn<bool>("theirsShown");
        QTest::addColumn<QString>("source");  // chrome://policy's word for where the value came from
        QTest::addColumn<QString>("status");  // and for how it stands
        QTest::newRow("the program's file alone") << QByteArray() << true << false << "Platform" << "OK";
        // "00-" sorts before "policy.json", so the organisation's file is the later one and its
        // list replaces the program's whole.
        QTest::newRow("the organisation's list wins")
            << QByteArray("{\"ExtensionInstallForcelist\": [\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb;https://127.0.0.1:9/org.xml\"]}")
            << false << true << "Platform" << "Warning, Conflict";
        QTest::newRow("the organisation asks for the lists to merge")
            << QByteArray("{\"ExtensionInstallForcelist\": [\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb;https://127.0.0.1:9/org.xml\"],"
                          " \"PolicyListMultipleSourceMergeList\": [\"ExtensionInstallForcelist\"]}")
            << true << true << "Merged" << "OK";
    }
    void chromiumReadsThePolicy() {
        QFETCH(QByteArray, organisation);
        QFETCH(bool, oursShown);
        QFETCH(bool, theirsShown);
        QFETCH(QString, source);
        QFETCH(QString, status);
        if (!QFile::exists(kChromiumProgram))
            QSKIP("Debian's chromium is not installed (scripts/setup.sh installs it)");
        const QString ours = QString(kManaged) + "/" + kChromiumFileName;
        const QString theirs = QString(kManaged) + "/policy.json";
        // The clean-up deletes both names whoever wrote them, so the test must stop here if either
        // one exists.
        if (QFile::exists(ours) || QFile::exists(theirs))
            QSKIP("a policy file of this test's names is already there: left alone");
        const QStringList made = Missing(kManaged);
        const std::optional<Target> target = Found("chromium");
        QVERIFY(target);
        // A loopback address keeps any attempt to fetch the extension on this machine.
        const BrowserExtension extension{"abcdefghijklmnopabcdefghijklmnop",
                                         "https://127.0.0.1:9/update.xml"};

        const Outcome written = Put("/", *target, {extension}, true);
        // Files go first, then the directories, deepest first. rmdir refuses a directory that is
        // not empty, so one that has gained someone else's file stays.
        const auto remove = [&] {
            QFile::remove(ours);
            QFile::remove(theirs);
            for (const QString& dir : made)
                QDir().rmdir(dir);
        };
        // Has to be in place before the first check that follows Put: a failed QCOMPARE or QVERIFY
        // returns at once, and only the guard then takes the policy out of /etc.
        auto cleanup = qScopeGuard(remove);
        QCOMPARE(int(written.action), int(Outcome::Action::Add));
        QVERIFY(QFile::exists(ours));
        if (!organisation.isEmpty())
            QVERIFY(Write(theirs, organisation));

        QTemporaryDir profile;
        QProcess browser;
        // The last argument is an id the page should show in this row. Ours is passed wherever it
        // is expected, including the merged row; the organisation's only where its list has
        // replaced ours.
        browser.start("python3", {QString(TestSupport::Paths::kSourceDir) + "/tests/tools/chromium_policy.py",
                                  kChromiumProgram, profile.path(), theirsShown && !oursShown
                                                                        ? "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
                                                                        : "abcdefghijklmnopabcdefghijklmnop"});
        QVERIFY(browser.waitForFinished(180000));
        const QString page = QString::fromUtf8(browser.readAllStandardOutput());
        QVERIFY2(browser.exitCode() == 0, qPrintable(browser.readAllStandardError()));
        // The row of chrome://policy: the list, its source and status.
        const int row = page.indexOf("ExtensionInstallForcelist [");
        QVERIFY2(row >= 0, qPrintable(page.left(1500)));
        // Cuts from the policy's name up to and including the first closing bracket, hence the +
        // 1: a row at 10 with its bracket at 50 gives 41 characters.
        const QString value = page.mid(row, page.indexOf("]", row) - row + 1);
        QCOMPARE(value.contains("abcdefghijklmnopabcdefghijklmnop;https://127.0.0.1:9/update.xml"), oursShown);
        QCOMPARE(value.contains("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb;https://127.0.0.1:9/org.xml"), theirsShown);
        // The words after the list are checked together with it, so a source or status belonging
        // to another policy cannot match: for the first row the text must go on with "Platform
        // Machine Mandatory OK".
        QVERIFY2(page.mid(row, 400).contains(value + " " + source + " Machine Mandatory " + status),
                 qPrintable(page.mid(row, 400)));

        // Removes by hand so that the result can be checked below, then dismisses the guard so
        // that the removal does not run a second time.
        remove();
        cleanup.dismiss();
        QVERIFY(!QFile::exists(ours));
        QVERIFY(!QFile::exists(theirs));
        for (const QString& dir : made)
            QVERIFY2(!QFileInfo::exists(dir), qPrintable(dir));
    }

    // Firefox ESR reads /etc/firefox/policies/policies.json and acts on the
    // program's ExtensionSettings: its policy log names the file and tries
    // the extension's install address.
    void firefoxReadsThePolicy() {
        if (!QFile::exists(kFirefoxProgram))
            QSKIP("Debian's firefox-esr is not installed");
        if (QFile::exists(kFirefoxPolicies))
            QSKIP("an organisation's policies.json is already there: left alone");
        const QStringList made = Missing(QFileInfo(kFirefoxPolicies).path());
        const std::optional<Target> target = Found("firefox");
        QVERIFY(target);
        // Discover can also settle on a distribution's policies.json. Checking the path before Put
        // makes sure that the file written is the one the clean-up removes.
        QCOMPARE(QString::fromStdString(target->file.string()), QString(kFirefoxPolicies));
        const BrowserExtension extension{"plugin@ext.example", "https://127.0.0.1:9/plugin.xpi"};
        const Outcome written = Put("/", *target, {extension}, true);
        const auto remove = [&] {
            QFile::remove(kFirefoxPolicies);
            for (const QString& dir : made)
                QDir().rmdir(dir);
        };
        auto cleanup = qScopeGuard(remove);
        QCOMPARE(int(written.action), int(Outcome::Action::Add));

        QTemporaryDir profile;
        // Firefox reads user.js as it starts, so it must be written before the launch. These
        // preferences send the policy log to the output that the test reads.
        QVERIFY(Write(profile.path() + "/user.js",
                      "user_pref(\"browser.policies.loglevel\", \"debug\");\n"
                      "user_pref(\"devtools.console.stdout.chrome\", true);\n"
                      "user_pref(\"browser.dom.window.dump.enabled\", true);\n"));
        QProcess browser;
        // Joins standard error to standard output, so that one readAll gets the log whichever of
        // the two it is written to.
        browser.setProcessChannelMode(QProcess::MergedChannels);
        // --no-remote starts a separate instance, so the request is not handed to a Firefox that
        // is already running.
        browser.start(kFirefoxProgram, {"--headless", "--no-remote", "--profile", profile.path(),
                                        "about:blank"});
        QVERIFY(browser.waitForStarted(30000));
        QString log;
        QElapsedTimer waited;
        waited.start();
        // Firefox runs on until stopped: read until it has tried the address.
        while (!log.contains("Download failed") && waited.elapsed() < 90000 &&
               browser.state() == QProcess::Running) {
            // Waits at most a second at a time, so the loop looks again at the time limit and at
            // whether Firefox still runs even when there is no output.
            browser.waitForReadyRead(1000);
            log += QString::fromUtf8(browser.readAll());
        }
        // Asks Firefox to stop and kills it if it has not gone within 15 seconds, so that it is
        // not still using the profile when that directory is deleted.
        browser.terminate();
        if (!browser.waitForFinished(15000)) {
            browser.kill();
            browser.waitForFinished(15000);
        }
        QVERIFY2(log.contains("policies.json path = /etc/firefox/policies/policies.json"),
                 qPrintable(log.left(2000)));
        QVERIFY2(log.contains("\"plugin@ext.example\""), qPrintable(log.left(2000)));
        // The failed download is the expected result: it shows that Firefox took the address from
        // the policy and tried it, with no real extension needed.
        QVERIFY2(log.contains("Download failed - ERROR_NETWORK_FAILURE - https://127.0.0.1:9/plugin.xpi"),
                 qPrintable(log.left(3000)));

        remove();
        cleanup.dismiss();
        QVERIFY(!QFile::exists(kFirefoxPolicies));
        for (const QString& dir : made)
            QVERIFY2(!QFileInfo::exists(dir), qPrintable(dir));
    }
};

// The test itself needs no display: both browsers run as separate processes.
QTEST_GUILESS_MAIN(TestBrowserPolicySystem)
#include "test_browser_policy_system.moc"
