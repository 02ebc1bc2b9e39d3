// The browsers' profiles in a user's home, read for the plug-in's extension:
// fixtures of Chromium's and Firefox's own files built in a private home.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "readiness/browser_profiles.h"
#include "support/test_paths.h"

using namespace Kavrel::Readiness;

namespace {

// Well-formed ids, 32 letters from a to p; kOther stands for some other extension, so that a match
// has to be by id and not by the mere presence of an entry.
constexpr const char* kId = "ojabknkofhbnnjbhhmkhdpflmpabncnb";
constexpr const char* kOther = "aaaabbbbccccddddeeeeffffgggghhhh";
constexpr const char* kFirefoxId = "plugin@orvant.example";

// A profile's Preferences with extensions.settings as given.
QByteArray Preferences(const QString& settings) {
    // The argument is the text of the object's members, so an empty string gives a valid file
    // whose settings object is empty.
    return QString(R"({"profile":{"name":"x"},"extensions":{"settings":{%1}}})")
        .arg(settings)
        .toUtf8();
}

// One member of extensions.settings. The comma goes in only when body has text, which keeps the
// JSON valid: a body of "state":2 ends the entry with "path":"<id>/1.0_0","state":2}, an empty one
// right after the path.
QString Entry(const char* id, const QString& body) {
    return QString(R"("%1":{"location":7,"path":"%1/1.0_0"%2%3})")
        .arg(QString::fromLatin1(id), body.isEmpty() ? "" : ",", body);
}

// Takes "directory=name" strings and splits at the first equals sign, so "Profile 1=Home" becomes
// the key Profile 1 with the name Home, and a name may itself contain an equals sign.
QByteArray LocalState(const QStringList& profiles) {
    QStringList entries;
    for (const QString& profile : profiles) {
        const QString directory = profile.section('=', 0, 0);
        const QString name = profile.section('=', 1);
        entries << QString(R"("%1":{"name":"%2","is_using_default_name":false})")
                       .arg(directory, name);
    }
    return QString(R"({"profile":{"info_cache":{%1},"last_used":"Default"}})")
        .arg(entries.join(','))
        .toUtf8();
}

// An empty list gives a valid file with no add-ons, which is different from a missing file.
QByteArray Addons(const QStringList& entries) {
    return QString(R"({"schemaVersion":36,"addons":[%1]})").arg(entries.join(',')).toUtf8();
}

// flags holds further JSON members without a leading comma. For active false and
// "appDisabled":true the object ends in "active":false,"appDisabled":true}.
QString Addon(const char* id, bool active, const QString& flags = QString()) {
    return QString(R"({"id":"%1","location":"app-profile","active":%2%3%4})")
        .arg(id, active ? "true" : "false", flags.isEmpty() ? "" : ",", flags);
}

// A Preferences cut off in the middle, as a half-written copy would be.
QByteArray Truncated(const QByteArray& whole) {
    // Keeps the first two thirds, rounded down: 100 bytes become 66. The closing braces are lost
    // with the tail, so the rest of one of these objects cannot parse.
    return whole.left(whole.size() * 2 / 3);
}

using Files = QMap<QString, QByteArray>;
}  // namespace
// Lets QtTest store the map in a data column. The macro specialises a template of the global
// namespace, so the unnamed namespace has to be closed around it.
Q_DECLARE_METATYPE(Files)
namespace {

// Special contents: a folder, a FIFO, or a sparse file beyond the cap.
const QByteArray kDirectory = "<directory>";
// Nothing ever writes to this FIFO, so a plain blocking open for reading would wait for good; the
// row that uses it also checks that the reader does not hang.
const QByteArray kFifo = "<fifo>";
const QByteArray kHuge = "<huge>";

// Creates the files below home, keyed by relative path, with parent folders as needed. It stops at
// the first failure and leaves what was already made. An empty map creates nothing, not even home.
bool Build(const QString& home, const Files& files) {
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = home + "/" + it.key();
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        // The three markers are recognised by their whole content, and each branch skips the
        // ordinary write below.
        if (it.value() == kDirectory) {
            if (!QDir().mkpath(path))
                return false;
            continue;
        }
        if (it.value() == kFifo) {
            // mkfifo fails when the path already exists, so a fixture with a FIFO can be built
            // once per home.
            if (::mkfifo(QFile::encodeName(path).constData(), 0644) != 0)
                return false;
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        if (it.value() == kHuge) {
            // 33 MiB, that is 34603008 bytes, one MiB past the 32 MiB that the row's expected
            // reason names. Resizing sets the length without writing the data.
            if (!file.resize(qint64(33) << 20))
                return false;
            continue;
        }
        QByteArray content = it.value();
        // Lets a fixture name an absolute path although the temporary home is known only at run
        // time; the Path= of a Firefox profile outside its usual folder needs this. The map is
        // const, so a copy is edited.
        content.replace("$HOME", QFile::encodeName(home));
        // A short write is a failure too, or a truncated fixture could pass for a deliberate one.
        if (file.write(content) != content.size())
            return false;
    }
    return true;
}

// "name|directory below home|state[|reason part]" per profile.
QStringList Summary(const BrowserProfiles& profiles, const QString& home) {
    // Keeps the order in which the profiles were read, so comparing with the expected list checks
    // order and number as well. The reason is compared separately in profiles().
    QStringList lines;
    for (const ProfileExtension& profile : profiles.profiles) {
        QString directory = QString::fromStdString(profile.directory);
        // The slash keeps a sibling folder whose name merely begins like home from matching. A
        // directory outside home stays absolute and so differs from the expected lines.
        if (directory.startsWith(home + "/"))
            directory = directory.mid(home.size() + 1);
        lines << QString::fromStdString(profile.name) + "|" + directory + "|" +
                     ExtensionStateName(profile.state);
    }
    return lines;
}

// Gives a file the same access and modification time. Milliseconds are split into seconds and
// microseconds: 1500 becomes 1 s and 500000 us.
bool SetTime(const QString& path, std::int64_t msecs) {
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(msecs / 1000);
    times[0].tv_usec = times[1].tv_usec = suseconds_t((msecs % 1000) * 1000);
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

}  // namespace

class TestBrowserProfiles : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Each data row gets its own home, named after its tag, so no row sees another's files. The
    // test functions share dir_, so tags must differ between them too. A tag with a slash in it
    // gives nested folders, which Build creates.
    QString Home() const { return dir_.filePath(QTest::currentDataTag()); }

private slots:
    // QtTest skips the test functions when this fails, so they can rely on the folder.
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void profiles_data() {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<Files>("files");
        QTest::addColumn<QStringList>("expected");  // Summary() lines, in order
        QTest::addColumn<QString>("reason");        // in the first profile's reason
        QTest::addColumn<QString>("note");          // in the note
        QTest::addColumn<QString>("error");         // in the error; empty: none
        const QString cr = ".config/chromium/";
        const QString ff = ".mozilla/firefox/";
        // An entry with an empty list of disable reasons and no "state" is the plain enabled case,
        // reused by many rows below.
        const QByteArray enabled = Preferences(Entry(kId, R"("disable_reasons":[])"));

        QTest::newRow("chromium: one profile, enabled")
            << "chromium"
            << Files{{cr + "Local State", LocalState({"Default=Person 1"})},
                     {cr + "Default/Preferences", enabled}}
            << QStringList{"Person 1|" + cr + "Default|enabled"} << "" << "" << "";
        // Profile 1 holds another extension's entry and must come out absent, while its neighbours
        // are enabled.
        QTest::newRow("chrome: several profiles, one without it")
            << "chrome"
            << Files{{".config/google-chrome/Local State",
                      LocalState({"Default=Work", "Profile 1=Home", "Profile 2=Old"})},
                     {".config/google-chrome/Default/Preferences", enabled},
                     {".config/google-chrome/Profile 1/Preferences",
                      Preferences(Entry(kOther, R"("disable_reasons":[])"))},
                     // An older build: "state" 1 and a bit mask of no reasons.
                     {".config/google-chrome/Profile 2/Preferences",
                      Preferences(Entry(kId, R"("state":1,"disable_reasons":0)"))}}
            << QStringList{"Work|.config/google-chrome/Default|enabled",
                           "Home|.config/google-chrome/Profile 1|absent",
                           "Old|.config/google-chrome/Profile 2|enabled"}
            << "" << "" << "";
        // Here the reasons are a list; the 1 in it has to be put into words for the person reading
        // the reason.
        QTest::newRow("chromium: disabled by the user")
            << "chromium"
            << Files{{cr + "Local State", LocalState({"Default=Person 1"})},
                     {cr + "Default/Preferences", Preferences(Entry(kId, R"("disable_reasons":[1])"))}}
            << QStringList{"Person 1|" + cr + "Default|disabled"} << "1 (by the user)" << "" << "";
        // "state" 0 with a number in place of the list must also read as disabled. The Cyrillic
        // name has to survive both the reading and the JSON round trip in profiles().
        QTest::newRow("yandex: disabled, older build's state and mask")
            << "yandex"
            << Files{{".config/yandex-browser/Local State", LocalState({"Default=Я"})},
                     {".config/yandex-browser/Default/Preferences",
                      Preferences(Entry(kId, R"("state":0,"disable_reasons":4)"))}}
            << QStringList{"Я|.config/yandex-browser/Default|disabled"} << "disable reasons 4"
            << "" << "";
        // The entry is still in the file, but "state" 2 makes it absent, with a reason that tells
        // it from an extension never installed.
        QTest::newRow("vivaldi: removed by the user, older build")
            << "vivaldi"
            << Files{{".config/vivaldi/Local State", LocalState({"Default=V"})},
                     {".config/vivaldi/Default/Preferences", Preferences(Entry(kId, R"("state":2)"))}}
            << QStringList{"V|.config/vivaldi/Default|absent"} << "removed" << "" << "";
        // Preferences is valid and has no entry, so the answer can come only from the second file.
        QTest::newRow("opera: the entry in Secure Preferences")
            << "opera"
            << Files{{".config/opera/Local State", LocalState({"Default=O"})},
                     {".config/opera/Default/Preferences", Preferences("")},
                     {".config/opera/Default/Secure Preferences", enabled}}
            << QStringList{"O|.config/opera/Default|enabled"} << "" << "" << "";
        // Local State lists Default, yet no such folder exists and Preferences lies next to Local
        // State. The reported directory is then the user-data folder, and the note says so.
        QTest::newRow("opera: the profile in the user-data folder itself")
            << "opera"
            << Files{{".config/opera/Local State", LocalState({"Default=Opera"})},
                     {".config/opera/Preferences", enabled}}
            << QStringList{"Opera|.config/opera|enabled"} << ""
            << "the profile is the user-data directory itself" << "";
        // With nothing to list the profiles, the name falls back to Default. The cut-off file
        // checks that this layout reports a read failure like any other.
        QTest::newRow("opera: the same without Local State")
            << "opera"
            << Files{{".config/opera/Preferences", Truncated(enabled)}}
            << QStringList{"Default|.config/opera|unreadable"} << "Preferences: not valid JSON"
            << "the profile is the user-data directory itself" << "";
        // Both files hold the entry and they disagree: disabled in Secure Preferences outweighs
        // enabled in Preferences.
        QTest::newRow("chromium: Secure Preferences wins over an old copy")
            << "chromium"
            << Files{{cr + "Local State", LocalState({"Default=P"})},
                     {cr + "Default/Preferences", enabled},
                     {cr + "Default/Secure Preferences",
                      Preferences(Entry(kId, R"("disable_reasons":[1])"))}}
            << QStringList{"P|" + cr + "Default|disabled"} << "" << "" << "";
        QTest::newRow("chromium: missing Local State")
            << "chromium" << Files{{cr + "Default/Preferences", enabled}}
            << QStringList{"Default|" + cr + "Default|enabled"} << ""
            << "no Local State: the Default profile is read" << "";
        // Other profile folders are not searched for: Profile 3 has the extension but is not
        // reported. The browser still counts as found, because there is a note.
        QTest::newRow("chromium: missing Local State, no Default")
            << "chromium" << Files{{cr + "Profile 3/Preferences", enabled}} << QStringList{}
            << "" << "no Local State and no Default profile" << "";
        // Profile 1 is listed but has no folder. That is absent rather than unreadable, since
        // there is nothing that failed to be read.
        QTest::newRow("chromium: a listed profile never used")
            << "chromium"
            << Files{{cr + "Local State", LocalState({"Default=P", "Profile 1=New"})},
                     {cr + "Default/Preferences", enabled}}
            << QStringList{"P|" + cr + "Default|enabled", "New|" + cr + "Profile 1|absent"}
            << "" << "" << "";
        // A failure stays with its own profile: the second is still read and enabled.
        QTest::newRow("chromium: half-written Preferences")
            << "chromium"
            << Files{{cr + "Local State", LocalState({"Default=P", "Profile 1=Q"})},
                     {cr + "Default/Preferences", Truncated(enabled)},
                     {cr + "Profile 1/Preferences", enabled}}
            << QStringList{"P|" + cr + "Default|unreadable", "Q|" + cr + "Profile 1|enabled"}
            << "Preferences: not valid JSON" << "" << "";
        // The readable Preferences says enabled, but it must not be used as a fallback, as the
        // broken file could have said otherwise.
        QTest::newRow("chromium: half-written Secure Preferences")
            << "chromium"
            << Files{{cr + "Local State", LocalState({"Default=P"})},
                     {cr + "Default/Preferences", enabled},
                     {cr + "Default/Secure Preferences", "{\"protection\":{\"macs\":{"}}
            << QStringList{"P|" + cr + "Default|unreadable"} << "Secure Preferences: not valid JSON"
            << "" << "";
        // This parses without error, so the type of the top-level value has to be checked as well.
        QTest::newRow("chromium: Preferences a JSON list")
            << "chromium"
            << Files{{cr + "Local State", LocalState({"Default=P"})},
                     {cr + "Default/Preferences", "[1,2]"}}
            << QStringList{"P|" + cr + "Default|unreadable"} << "not a JSON object" << "" << "";
        // Unlike a missing Local State, a broken one does not lead to Default being read: the
        // result is an error and no profiles, although Default is intact.
        QTest::newRow("chromium: half-written Local State")
            << "chromium"
            << Files{{cr + "Local State", Truncated(LocalState({"Default=P"}))},
                     {cr + "Default/Preferences", enabled}}
            << QStringList{} << "" << "" << "Local State: not valid JSON";
        QTest::newRow("chromium: a FIFO for Preferences")
            << "chromium"
            << Files{{cr + "Local State", LocalState({"Default=P"})},
                     {cr + "Default/Preferences", kFifo}}
            << QStringList{"P|" + cr + "Default|unreadable"} << "not a regular file" << "" << "";
        // A folder can exist and still not be a file to read; it gets the same reason as the FIFO.
        QTest::newRow("chromium: a folder for Preferences")
            << "chromium"
            << Files{{cr + "Local State", LocalState({"Default=P"})},
                     {cr + "Default/Preferences", kDirectory}}
            << QStringList{"P|" + cr + "Default|unreadable"} << "not a regular file" << "" << "";
        QTest::newRow("chromium: Preferences past the cap")
            << "chromium"
            << Files{{cr + "Local State", LocalState({"Default=P"})},
                     {cr + "Default/Preferences", kHuge}}
            << QStringList{"P|" + cr + "Default|unreadable"} << "larger than 32 MiB" << "" << "";
        // The names in Local State become path parts, so ".." and "../x" would point outside the
        // user-data folder. Both are left out and Default is still read.
        QTest::newRow("chromium: profile names that leave the folder")
            << "chromium"
            << Files{{cr + "Local State", LocalState({"..=Up", "../x=Out", "Default=P"})},
                     {cr + "Default/Preferences", enabled}}
            << QStringList{"P|" + cr + "Default|enabled"} << "" << "" << "";
        // The .config folder exists but holds nothing of this browser. With no profiles, note or
        // error expected, found has to be false.
        QTest::newRow("chromium: not installed")
            << "chromium" << Files{{".config/other/x", "1"}} << QStringList{} << "" << "" << "";

        // Profile1 stands before Profile0 and the expected lines follow that order, so profiles
        // come in file order, not by number. The Install and General sections must not be taken
        // for profiles.
        const QByteArray twoProfiles =
            "[Install4F96D1932A9F858E]\nDefault=abc.default-esr\nLocked=1\n\n"
            "[Profile1]\nName=default\nIsRelative=1\nPath=xyz.default\n\n"
            "[Profile0]\nName=default-esr\nIsRelative=1\nPath=abc.default-esr\nDefault=1\n\n"
            "[General]\nStartWithLastProfile=1\nVersion=2\n";
        QTest::newRow("firefox: two profiles, active and absent")
            << "firefox"
            << Files{{ff + "profiles.ini", twoProfiles},
                     {ff + "xyz.default/extensions.json", Addons({Addon(kFirefoxId, true)})},
                     {ff + "abc.default-esr/extensions.json",
                      Addons({Addon("other@example.org", true)})}}
            << QStringList{"default|" + ff + "xyz.default|enabled",
                           "default-esr|" + ff + "abc.default-esr|absent"}
            << "" << "" << "";
        // Covers both kinds of Path=: an absolute one outside the Firefox folder, and a relative
        // one resolved against the folder of profiles.ini. Either disabling flag gives disabled;
        // the reason is checked for the first profile, so it names userDisabled.
        QTest::newRow("firefox: user-disabled, and an absolute Path=")
            << "firefox"
            << Files{{ff + "profiles.ini",
                      "[Profile0]\nName=moved\nIsRelative=0\nPath=$HOME/elsewhere/p1\n"
                      "[Profile1]\nName=here\nIsRelative=1\nPath=Profiles/p2\n"},
                     {"elsewhere/p1/extensions.json",
                      Addons({Addon(kFirefoxId, false, R"("userDisabled":true,"appDisabled":false)")})},
                     {ff + "Profiles/p2/extensions.json",
                      Addons({Addon(kFirefoxId, false, R"("appDisabled":true)")})}}
            << QStringList{"moved|elsewhere/p1|disabled", "here|" + ff + "Profiles/p2|disabled"}
            << "userDisabled" << "" << "";
        // The inactive copy comes first, so the search must not stop at the first entry with the
        // right id.
        QTest::newRow("firefox: one active copy of several")
            << "firefox"
            << Files{{ff + "profiles.ini", "[Profile0]\nName=p\nIsRelative=1\nPath=p\n"},
                     {ff + "p/extensions.json",
                      Addons({Addon(kFirefoxId, false, R"("appDisabled":true)"),
                              Addon(kFirefoxId, true)})}}
            << QStringList{"p|" + ff + "p|enabled"} << "" << "" << "";
        QTest::newRow("firefox: half-written extensions.json")
            << "firefox"
            << Files{{ff + "profiles.ini", "[Profile0]\nName=p\nIsRelative=1\nPath=p\n"},
                     {ff + "p/extensions.json", Truncated(Addons({Addon(kFirefoxId, true)}))}}
            << QStringList{"p|" + ff + "p|unreadable"} << "extensions.json: not valid JSON" << ""
            << "";
        // Path=p with IsRelative=0 is neither absolute nor marked relative, so the profile is
        // dropped even though p has the active add-on. That makes fresh the first profile; its
        // folder exists without extensions.json, which reads as not yet used.
        QTest::newRow("firefox: a relative path not marked relative")
            << "firefox"
            << Files{{ff + "profiles.ini",
                      "[Profile0]\nName=bad\nIsRelative=0\nPath=p\n"
                      "[Profile1]\nName=fresh\nIsRelative=1\nPath=q\n"},
                     {ff + "p/extensions.json", Addons({Addon(kFirefoxId, true)})},
                     {ff + "q/times.json", "{}"}}
            << QStringList{"fresh|" + ff + "q|absent"} << "not been used" << "" << "";
        // The Firefox folder alone is enough to count as found, with a note in place of profiles.
        QTest::newRow("firefox: no profiles.ini")
            << "firefox" << Files{{ff + "Crash Reports/x", "1"}} << QStringList{} << ""
            << "no profiles.ini" << "";
        QTest::newRow("firefox: a fresh home's XDG place")
            << "firefox"
            << Files{{".config/mozilla/firefox/profiles.ini",
                      "[Profile0]\nName=x\nIsRelative=1\nPath=x.default-esr\n"},
                     {".config/mozilla/firefox/x.default-esr/extensions.json",
                      Addons({Addon(kFirefoxId, true)})}}
            << QStringList{"x|.config/mozilla/firefox/x.default-esr|enabled"} << "" << "" << "";
        // The add-on is active in the .config copy, so reporting absent shows that this copy is
        // neither read nor merged.
        QTest::newRow("firefox: ~/.mozilla first where both are")
            << "firefox"
            << Files{{ff + "profiles.ini", "[Profile0]\nName=old\nIsRelative=1\nPath=o\n"},
                     {ff + "o/extensions.json", Addons({})},
                     {".config/mozilla/firefox/profiles.ini",
                      "[Profile0]\nName=new\nIsRelative=1\nPath=n\n"},
                     {".config/mozilla/firefox/n/extensions.json", Addons({Addon(kFirefoxId, true)})}}
            << QStringList{"old|" + ff + "o|absent"} << "" << "" << "";
        // The same layout as in an ordinary home, but below the snap's own folder, which the
        // browser key selects.
        QTest::newRow("firefox-snap: the snap's home")
            << "firefox-snap"
            << Files{{"snap/firefox/common/" + ff + "profiles.ini",
                      "[Profile0]\nName=s\nIsRelative=1\nPath=s\n"},
                     {"snap/firefox/common/" + ff + "s/extensions.json",
                      Addons({Addon(kFirefoxId, true)})}}
            << QStringList{"s|snap/firefox/common/" + ff + "s|enabled"} << "" << "" << "";
    }
    void profiles() {
        QFETCH(QString, browser);
        QFETCH(Files, files);
        QFETCH(QStringList, expected);
        QFETCH(QString, reason);
        QFETCH(QString, note);
        QFETCH(QString, error);
        const QString home = Home();
        QVERIFY(Build(home, files));
        // The prefix covers both firefox and firefox-snap; the other keys take the Chromium-style
        // id.
        const std::string id = browser.startsWith("firefox") ? kFirefoxId : kId;
        const BrowserProfiles read = ReadProfiles(browser.toStdString(), home.toStdString(), id);
        QCOMPARE(Summary(read, home), expected);
        // A browser found yields profiles, a note or an error.
        QCOMPARE(read.found, !expected.isEmpty() || !note.isEmpty() || !error.isEmpty());
        // Rows that give a reason must expect at least one profile, since at(0) throws on an empty
        // list. The comparison above has already settled how many there are.
        if (!reason.isEmpty())
            QVERIFY2(QString::fromStdString(read.profiles.at(0).reason).contains(reason),
                     read.profiles.at(0).reason.c_str());
        QVERIFY2(QString::fromStdString(read.note).contains(note), read.note.c_str());
        // An empty error column demands an empty error, while an empty note column accepts
        // whatever note came back.
        if (error.isEmpty())
            QCOMPARE(read.error, std::string());
        else
            QVERIFY2(QString::fromStdString(read.error).contains(error), read.error.c_str());

        // What crosses the process boundary is what was read.
        const std::optional<BrowserProfiles> back = ProfilesFromJson(ProfilesToJson(read));
        // Must hold before back is dereferenced; on failure QVERIFY leaves the function.
        QVERIFY(back);
        QCOMPARE(Summary(*back, home), expected);
        QCOMPARE(back->note, read.note);
        QCOMPARE(back->error, read.error);
        QCOMPARE(back->found, read.found);
        // The summaries matched, so both lists have the same length and i is in range for back.
        // These two fields are not part of a summary and need their own comparison.
        for (std::size_t i = 0; i < read.profiles.size(); ++i) {
            QCOMPARE(back->profiles[i].reason, read.profiles[i].reason);
            QCOMPARE(back->profiles[i].writtenMsecs, read.profiles[i].writtenMsecs);
        }
    }

    void answerRefused_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not JSON") << QByteArray("Local State");
        // Valid JSON, but found without a profiles list is not taken as an answer with no
        // profiles.
        QTest::newRow("no profiles") << QByteArray(R"({"found":true})");
        QTest::newRow("an unknown state")
            << QByteArray(R"({"found":true,"profiles":[{"name":"a","state":"fine"}]})");
    }
    // Refusal shows as an empty optional, so a caller can tell it from an answer in which no
    // browser was found.
    void answerRefused() {
        QFETCH(QByteArray, json);
        QVERIFY(!ProfilesFromJson(json));
    }

    // The browser writes a profile's preferences on every run: a profile
    // written before the policy means the browser has not read it yet.
    void startedSince_data() {
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("file");  // below the profile
        QTest::addColumn<qint64>("offsetMsecs");  // the file's time after the policy's
        QTest::addColumn<bool>("started");
        // Rows lie five seconds before or after the policy; the case of equal times is not
        // covered.
        QTest::newRow("chromium, written after") << "chromium" << "Preferences" << qint64(5000) << true;
        QTest::newRow("chromium, written before") << "chromium" << "Preferences" << qint64(-5000) << false;
        QTest::newRow("chromium Secure Preferences, after")
            << "chromium" << "Secure Preferences" << qint64(5000) << true;
        QTest::newRow("firefox prefs.js, after") << "firefox" << "prefs.js" << qint64(5000) << true;
        QTest::newRow("firefox prefs.js, before") << "firefox" << "prefs.js" << qint64(-5000) << false;
        QTest::newRow("firefox sessionCheckpoints.json, after")
            << "firefox" << "sessionCheckpoints.json" << qint64(5000) << true;
        QTest::newRow("firefox compatibility.ini, before")
            << "firefox" << "compatibility.ini" << qint64(-5000) << false;
    }
    void startedSince() {
        QFETCH(QString, browser);
        QFETCH(QString, file);
        QFETCH(qint64, offsetMsecs);
        QFETCH(bool, started);
        const QString home = Home();
        // The user-data folder used by the matching rows in profiles(), so the same lookup finds
        // this profile.
        const QString profile =
            home + (browser == "firefox" ? "/.mozilla/firefox/p" : "/.config/chromium/Default");
        // The row's file, and the files read anyway, older than both times.
        const QString older = browser == "firefox" ? "extensions.json" : "Preferences";
        // Removing home and the slash gives the relative key that Build expects. In the rows where
        // file is Preferences both keys are the same, and the map keeps one entry.
        Files files{{profile.mid(home.size() + 1) + "/" + file, "{}"},
                    {profile.mid(home.size() + 1) + "/" + older, Preferences("")}};
        // Without this list the Firefox profile would not be found. The file keeps the time at
        // which Build wrote it, so the check on writtenMsecs also shows that it does not count.
        if (browser == "firefox")
            files.insert(".mozilla/firefox/profiles.ini", "[Profile0]\nName=p\nIsRelative=1\nPath=p\n");
        QVERIFY(Build(home, files));
        // A fixed time in milliseconds, so the result does not depend on the clock. With an offset
        // of -5000 the file's time is 1699999995000.
        const std::int64_t policy = std::int64_t(1700000000) * 1000;
        // A minute before the policy is also earlier than the -5000 rows, so the row's own file is
        // the newer of the two and has to supply the time. The test is skipped when they are one
        // file.
        if (file != older)
            QVERIFY(SetTime(profile + "/" + older, policy - 60000));
        QVERIFY(SetTime(profile + "/" + file, policy + offsetMsecs));
        const BrowserProfiles read = ReadProfiles(browser.toStdString(), home.toStdString(), kId);
        QCOMPARE(read.profiles.size(), std::size_t(1));
        // Checked apart from StartedSince, so a failure shows whether the time was read wrongly or
        // compared wrongly.
        QCOMPARE(read.profiles[0].writtenMsecs, policy + offsetMsecs);
        QCOMPARE(StartedSince(read, policy), started);
    }

    // The command the program runs as the user: the same answer on its
    // standard output, and arguments it does not take refused.
    void command_data() {
        QTest::addColumn<QStringList>("arguments");  // after list-profiles; HOME: the home
        QTest::addColumn<int>("exitCode");
        QTest::newRow("read") << QStringList{"chromium", "HOME", kId} << 0;
        // Exit code 2 is expected for arguments that are refused. Apart from the missing id, each
        // such row changes one argument of the valid first row.
        QTest::newRow("an unknown browser") << QStringList{"netscape", "HOME", kId} << 2;
        QTest::newRow("a relative home") << QStringList{"chromium", "home", kId} << 2;
        QTest::newRow("an id with a space") << QStringList{"chromium", "HOME", "a b"} << 2;
        QTest::newRow("no id") << QStringList{"chromium", "HOME"} << 2;
    }
    void command() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        const QString home = Home();
        // The same valid home is built for every row, so a refusal can come only from the
        // arguments.
        QVERIFY(Build(home, {{".config/chromium/Local State", LocalState({"Default=P"})},
                             {".config/chromium/Default/Preferences",
                              Preferences(Entry(kId, R"("disable_reasons":[])"))}}));
        // The rows are made before the home's path is known. The anchors replace an argument that
        // is exactly HOME, so the lower-case home stays as the relative path its row needs.
        arguments.replaceInStrings(QRegularExpression("^HOME$"), home);
        QProcess program;
        program.start(TestSupport::Paths::kProgram, QStringList{"list-profiles"} + arguments);
        // Also false when the program could not be started, so the exit code below comes from a
        // finished run.
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), exitCode);
        // A refused call has no answer to parse, so its output is not looked at.
        if (exitCode != 0)
            return;
        // Standard error is a separate channel in QProcess by default, so messages there do not
        // disturb the JSON.
        const std::optional<BrowserProfiles> answer = ProfilesFromJson(program.readAllStandardOutput());
        QVERIFY(answer);
        QCOMPARE(Summary(*answer, home), QStringList{"P|.config/chromium/Default|enabled"});
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestBrowserProfiles)
#include "test_browser_profiles.moc"
