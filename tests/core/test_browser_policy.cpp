// The browsers' enterprise policy for the plug-ins' extensions, written
// under a private root: the organisation's files and policies kept, links
// refused, nothing written twice.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/linux/browser_policy.h"
#include "support/log_reader.h"

using namespace Kavrel::Platform::BrowserPolicy;
using Kavrel::Core::BrowserExtension;

namespace {

using Build = std::function<bool(const QString& root)>;

// Put writes a Chromium extension as one string, "id;address", so the expected lists below join
// these two fields with a semicolon.
const BrowserExtension kChromiumExtension{"abcdefghijklmnopabcdefghijklmnop",
                                          "https://ext.example/update.xml"};
// The first field becomes the key inside ExtensionSettings, the second its install_url.
const BrowserExtension kFirefoxExtension{"plugin@ext.example", "https://ext.example/plugin.xpi"};
// Starts with a slash and leaves the root out: the tests append it to the private root, while
// Target's file and the log lines carry it just like this.
const char* kOurs = "/etc/chromium/policies/managed/00-orvant-installer-extensions.json";
const char* kFirefoxFile = "/etc/firefox/policies/policies.json";

// Makes the parent directories first, so a row can name a deep path straight away. A failed mkpath
// shows up as a failed open, and a short write also gives false.
bool Write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// Two bytes at the program's path are enough for Discover to report the browser. Write sets no
// execute permission, and nothing here runs the file.
bool Chromium(const QString& root) {
    return Write(root + "/usr/lib/chromium/chromium", "#!");
}
bool Firefox(const QString& root) {
    return Write(root + "/usr/lib/firefox-esr/firefox-esr", "#!");
}

}  // namespace

// Lets QTest keep a Build in a test table and QFETCH take it out again. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Build)

class TestBrowserPolicy : public QObject {
    Q_OBJECT

    QTemporaryDir logs_;

private slots:
    // Logging starts once for the whole class, and put() then searches the text gathered so far
    // for the line a row expects.
    void initTestCase() { QVERIFY(TestSupport::StartLogging(logs_)); }

    // One machine per row: the browser's file after a first run, what the
    // organisation's file holds after it, and a second run that changes nothing.
    void put_data() {
        // The order of the columns is the order of the << values in each row, and QFETCH finds
        // them by these exact names.
        QTest::addColumn<Build>("build");
        QTest::addColumn<QString>("file");      // the program's file, under root
        QTest::addColumn<QString>("action");    // the first run's: none, add, failed
        QTest::addColumn<QStringList>("holds");  // what the file then says, compact
        QTest::addColumn<QString>("other");     // a file of the organisation's, left as it was
        QTest::addColumn<QString>("log");       // a line the run logged

        // A QString rather than the plain pointer, so that the log lines below can be put together
        // with +.
        const QString ours = kOurs;
        // Written without spaces because put() compacts the file's JSON before it searches it.
        const QString chromiumList =
            "\"ExtensionInstallForcelist\":[\"abcdefghijklmnopabcdefghijklmnop;https://ext.example/update.xml\"]";
        QTest::newRow("Chromium, no policy directory yet")
            << Build(Chromium) << ours << "add" << QStringList{chromiumList} << QString() << QString();
        // The organisation's list does not stop the program: its own file is still added and a
        // warning is logged. The line break and spacing in policy.json are there to be kept, as
        // put() compares that file byte for byte.
        QTest::newRow("Chromium, the organisation's own file beside ours")
            << Build([](const QString& root) {
                   return Chromium(root) &&
                          Write(root + "/etc/chromium/policies/managed/policy.json",
                                "{\"HomepageLocation\": \"https://intra.example\",\n"
                                " \"ExtensionInstallForcelist\": [\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb;https://o.example/u\"]}\n");
               })
            << ours << "add" << QStringList{chromiumList}
            << "/etc/chromium/policies/managed/policy.json"
            << "[WARN] BrowserPolicy: /etc/chromium/policies/managed/policy.json also sets "
               "ExtensionInstallForcelist: Chromium uses that list instead of the program's";
        // Entries are matched by the id before the semicolon. The c entry has another id and stays
        // first; the a entry has the same id with the old address, so it is rewritten in its place
        // and the list still has two entries.
        QTest::newRow("Chromium, our file from another plug-in kept, a stale address replaced")
            << Build([](const QString& root) {
                   return Chromium(root) &&
                          Write(root + kOurs,
                                "{\"ExtensionInstallForcelist\": [\"cccccccccccccccccccccccccccccccc;https://r.example/u\", "
                                "\"abcdefghijklmnopabcdefghijklmnop;https://old.example/u\"]}");
               })
            << ours << "add"
            << QStringList{"\"ExtensionInstallForcelist\":[\"cccccccccccccccccccccccccccccccc;https://r.example/u\","
                           "\"abcdefghijklmnopabcdefghijklmnop;https://ext.example/update.xml\"]"}
            << QString() << QString();
        // The lambda takes chromiumList by copy: it runs in put(), after put_data() has returned
        // and its locals are gone.
        QTest::newRow("Chromium, already in place")
            << Build([chromiumList](const QString& root) {
                   return Chromium(root) && Write(root + kOurs, "{" + chromiumList.toUtf8() + "}");
               })
            << ours << "none" << QStringList{chromiumList} << QString() << QString();
        // The link leads to a file holding "{}". Following it would change a file outside the
        // policy directory, so that target is named as the file that must stay as it was.
        QTest::newRow("Chromium, a link in place of our file")
            << Build([](const QString& root) {
                   return Chromium(root) && QDir().mkpath(root + "/etc/chromium/policies/managed") &&
                          Write(root + "/elsewhere/target.json", "{}") &&
                          QFile::link(root + "/elsewhere/target.json", root + kOurs);
               })
            << ours << "failed" << QStringList() << "/elsewhere/target.json"
            << "[ERROR] BrowserPolicy: " + ours + ": is a symbolic link; left alone";
        QTest::newRow("Chromium, a link in place of the policy directory")
            << Build([](const QString& root) {
                   return Chromium(root) && QDir().mkpath(root + "/elsewhere") &&
                          QDir().mkpath(root + "/etc/chromium") &&
                          QFile::link(root + "/elsewhere", root + "/etc/chromium/policies");
               })
            << ours << "failed" << QStringList() << QString()
            << "[ERROR] BrowserPolicy: " + ours + ": etc/chromium/policies: a symbolic link";
        QTest::newRow("Firefox, no policies.json")
            << Build(Firefox) << kFirefoxFile << "add"
            << QStringList{"\"plugin@ext.example\":{\"install_url\":\"https://ext.example/plugin.xpi\","
                           "\"installation_mode\":\"force_installed\"}"}
            << QString() << QString();
        QTest::newRow("Firefox, other policies and other extensions kept")
            << Build([](const QString& root) {
                   return Firefox(root) &&
                          Write(root + kFirefoxFile,
                                "{\"policies\": {\"DisableTelemetry\": true, \"ExtensionSettings\": {"
                                "\"*\": {\"installation_mode\": \"blocked\"},"
                                "\"other@org.example\": {\"installation_mode\": \"normal_installed\", "
                                "\"install_url\": \"https://org.example/o.xpi\"}}}}");
               })
            << kFirefoxFile << "add"
            << QStringList{"\"DisableTelemetry\":true",
                           "\"*\":{\"installation_mode\":\"blocked\"}",
                           "\"other@org.example\":{\"install_url\":\"https://org.example/o.xpi\","
                           "\"installation_mode\":\"normal_installed\"}",
                           "\"plugin@ext.example\":{\"install_url\":\"https://ext.example/plugin.xpi\","
                           "\"installation_mode\":\"force_installed\"}"}
            << QString() << QString();
        // The input breaks off before its closing braces. A failed row is searched as raw text, so
        // the expected piece keeps the spaces that the compact pieces leave out.
        QTest::newRow("Firefox, policies.json not JSON: left alone")
            << Build([](const QString& root) {
                   return Firefox(root) && Write(root + kFirefoxFile, "{\"policies\": {\"DisableTelemetry\": true,");
               })
            << kFirefoxFile << "failed" << QStringList{"\"policies\": {\"DisableTelemetry\": true,"}
            << QString() << "[ERROR] BrowserPolicy: /etc/firefox/policies/policies.json: not valid JSON";
        // The link text is relative, so it stays inside the private root: from
        // usr/lib/firefox-esr, two levels up and into share gives
        // usr/share/firefox-esr/distribution. The expected file is that resolved path, not the one
        // through the link.
        QTest::newRow("Firefox, only the distribution's policies.json: merged there")
            << Build([](const QString& root) {
                   return Firefox(root) &&
                          Write(root + "/usr/share/firefox-esr/distribution/policies.json",
                                "{\"policies\": {\"DisableAppUpdate\": true}}") &&
                          QFile::link("../../share/firefox-esr/distribution",
                                      root + "/usr/lib/firefox-esr/distribution");
               })
            << "/usr/share/firefox-esr/distribution/policies.json" << "add"
            << QStringList{"\"DisableAppUpdate\":true",
                           "\"plugin@ext.example\":{\"install_url\":\"https://ext.example/plugin.xpi\","
                           "\"installation_mode\":\"force_installed\"}"}
            << QString() << QString();
    }
    // Builds the machine, then calls Put three times: asking only, writing, and writing again. The
    // bytes read before the first call are what the asking call, and a failed write, must leave in
    // place.
    void put() {
        QFETCH(Build, build);
        QFETCH(QString, file);
        QFETCH(QString, action);
        QFETCH(QStringList, holds);
        QFETCH(QString, other);
        QFETCH(QString, log);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        QVERIFY(build(root));
        const QByteArray otherBefore = other.isEmpty() ? QByteArray() : Read(root + other);
        const QByteArray fileBefore = Read(root + file);

        // Each row installs one browser, so there is exactly one target. Its file is given without
        // the root, which is why each read below puts the root in front.
        const Browsers found = Discover(root.toStdString());
        QCOMPARE(int(found.targets.size()), 1);
        const Target& target = found.targets.front();
        QCOMPARE(QString::fromStdString(target.file.string()), file);
        const std::vector<BrowserExtension> extensions{
            target.family == Family::Chromium ? kChromiumExtension : kFirefoxExtension};

        // Asked first: what apply would do, with nothing written.
        const Outcome asked = Put(root.toStdString(), target, extensions, false);
        // With false as the last argument Put must report the action and leave the file alone,
        // even when that action is "add".
        QCOMPARE(Read(root + file), fileBefore);
        const Outcome first = Put(root.toStdString(), target, extensions, true);
        // Indexed by the number of the outcome's action, so these words must keep the order of
        // that enum: 0 none, 1 add, 2 failed.
        const char* words[] = {"none", "add", "failed"};
        QCOMPARE(QString(words[int(asked.action)]), action);
        QCOMPARE(QString(words[int(first.action)]), action);
        const QByteArray after = Read(root + file);
        if (action == "failed") {
            QCOMPARE(after, fileBefore);
        } else {
            // Text that does not parse gives a null document and so an empty result, which means
            // the check below also proves that the file is valid JSON.
            const QByteArray compact =
                QJsonDocument::fromJson(after).toJson(QJsonDocument::Compact);
            QVERIFY2(!compact.isEmpty(), after.constData());
            for (const QString& piece : holds)
                QVERIFY2(compact.contains(piece.toUtf8()), compact.constData());
            // lstat looks at the name itself, so a link left in place of the file would fail the
            // regular-file check instead of being followed.
            struct stat info {};
            QCOMPARE(::lstat(QFile::encodeName(root + file).constData(), &info), 0);
            QVERIFY(S_ISREG(info.st_mode));
            // The mask takes in the set-id and sticky bits too, so the mode must be exactly 0644:
            // readable by the users who run the browser, writable by the owner alone.
            QCOMPARE(info.st_mode & 07777, mode_t(0644));
            QCOMPARE(::stat(QFile::encodeName(QFileInfo(root + file).path()).constData(), &info), 0);
            QCOMPARE(info.st_mode & 07777, mode_t(0755));
            // InPlace has to agree with what Put has just left, whether it added the entry or
            // found it there.
            QVERIFY(InPlace(root.toStdString(), target, extensions));
        }
        for (const QString& piece : holds)
            if (action == "failed")
                QVERIFY(after.contains(piece.toUtf8()));
        if (!other.isEmpty())
            QCOMPARE(Read(root + other), otherBefore);
        if (!log.isEmpty())
            QVERIFY2(TestSupport::LogText().contains(log), qPrintable(TestSupport::LogText().right(1500)));
        // No temporary file of the program's stays behind.
        const QStringList left = QDir(QFileInfo(root + file).path()).entryList(QDir::Hidden | QDir::Files);
        // The listing includes hidden files, so a leftover is found even if its name starts with a
        // dot.
        for (const QString& name : left)
            QVERIFY2(!name.contains(".part-"), qPrintable(name));

        // Once more: nothing to write, nothing written.
        struct stat before {};
        ::lstat(QFile::encodeName(root + file).constData(), &before);
        // A repeated run settles at "none" after a success, while a refused file is refused again:
        // the first failure must not have cleared the way for a write.
        const Outcome second = Put(root.toStdString(), target, extensions, true);
        QCOMPARE(QString(words[int(second.action)]), action == "failed" ? "failed" : "none");
        QCOMPARE(Read(root + file), after);
        struct stat again {};
        ::lstat(QFile::encodeName(root + file).constData(), &again);
        // Replacing a file by renaming a new one over it changes the inode even when the bytes are
        // equal, so this catches a needless rewrite that the comparison of contents would miss.
        // Where the file does not exist, both structures stay zeroed and compare equal.
        QCOMPARE(again.st_ino, before.st_ino);
    }

    // The browsers found, and where the administrator is told what to do.
    void discover_data() {
        QTest::addColumn<QStringList>("programs");
        // Both results are joined with spaces and compared as one string, so the order in which
        // Discover returns the browsers counts as well.
        QTest::addColumn<QString>("targets");    // key=file ...
        QTest::addColumn<QString>("unreached");  // keys
        QTest::newRow("none") << QStringList() << QString() << QString();
        QTest::newRow("Chrome and Chromium")
            << QStringList{"/opt/google/chrome/chrome", "/usr/lib/chromium/chromium"}
            << "chrome=/etc/opt/chrome/policies/managed/00-orvant-installer-extensions.json "
               "chromium=/etc/chromium/policies/managed/00-orvant-installer-extensions.json"
            << QString();
        QTest::newRow("the Firefox snap shares the system file")
            << QStringList{"/snap/bin/firefox"} << "firefox=/etc/firefox/policies/policies.json"
            << QString();
        // These browsers must come back as unreached and give no target at all. The last path goes
        // one level below the Flatpak application's directory, so that the directory itself
        // exists.
        QTest::newRow("snap Chromium, Yandex, Flatpak Firefox: not written")
            << QStringList{"/snap/bin/chromium", "/opt/yandex/browser/yandex_browser",
                           "/var/lib/flatpak/app/org.mozilla.firefox/x"}
            << QString() << "chromium-snap yandex firefox-flatpak";
    }
    // Creates each listed program under an empty root and compares both halves of what Discover
    // returns. It never calls Put, so it covers detection alone.
    void discover() {
        QFETCH(QStringList, programs);
        QFETCH(QString, targets);
        QFETCH(QString, unreached);
        QTemporaryDir dir;
        for (const QString& program : programs)
            QVERIFY(Write(dir.path() + program, "#!"));
        const Browsers found = Discover(dir.path().toStdString());
        QStringList seen;
        for (const Target& target : found.targets)
            seen << QString::fromStdString(target.key + "=" + target.file.string());
        QCOMPARE(seen.join(' '), targets);
        QStringList away;
        for (const Unreached& browser : found.unreached) {
            away << QString::fromStdString(browser.key);
            // An unreached browser needs its explanation in both languages, as that text is all
            // the administrator gets for it.
            QVERIFY(!browser.whatEn.empty() && !browser.whatRu.empty());
        }
        QCOMPARE(away.join(' '), unreached);
    }
};

// Runs with QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestBrowserPolicy)
#include "test_browser_policy.moc"
