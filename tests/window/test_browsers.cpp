/*
 * Tests how installed browsers are found, in two ways. The cases on ids, snap tables and JSON call
 * static functions of WebBrowser directly. The others start a separate probe program through
 * Probe, in an environment made by a GioFixture, and compare the "key: value" lines and the log it
 * leaves. Each such row needs its own process because GIO reads its directories once, so one
 * process cannot see several databases. userContextDiscovery goes further and creates a real
 * account, which takes root. Browser types are mostly compared as the numbers of the Type enum.
 */
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include "support/gio_fixture.h"
#include "platform/linux/web_browser_linux.h"
#include "support/log_reader.h"
#include "support/test_paths.h"

using Kavrel::Platform::WebBrowser;
using Type = Kavrel::Core::WebBrowser::Type;

// Needed for the Type columns and QFETCH(Type, ...) below; QVariant cannot carry the enum without
// it.
Q_DECLARE_METATYPE(Type)

namespace {

// Pieces of a snap table, joined by the cases as they need. Only the first word of a line should
// count; the check marks and the ellipsis are multi-byte in UTF-8 and show that what follows the
// name does no harm.
const char* const kSnapHeader =
    "Name      Version             Rev    Tracking         Publisher    Notes\n";
// A snap that is no browser: tables containing it must not yield an id for it.
const char* const kCore = "core22    20240111            1122   latest/stable    canonical✓   base\n";
const char* const kFirefox =
    "firefox   122.0-2             3728   latest/stable/…  mozilla✓     -\n";
const char* const kChromium =
    "chromium  121.0.6167.160      2768   latest/stable    canonical✓   -\n";

// Keeps the order it is given, so comparing the text checks the order as well: Firefox then
// Chromium gives "2 7". An empty list gives an empty string.
QString TypesText(const std::vector<Type>& types) {
    QStringList parts;
    for (Type type : types)
        parts << QString::number(static_cast<int>(type));
    return parts.join(' ');
}

// Used for ids, whose order the cases leave open; the expected strings are written already sorted.
// Repeats are kept, so an id reported twice still fails the comparison.
QString Sorted(QString words) {
    QStringList list = words.split(' ', Qt::SkipEmptyParts);
    list.sort();
    return list.join(' ');
}

// Empty when the effective user has no account entry; the probe then gets an empty --user, the
// same as the "no starting user" row.
QString EffectiveUser() {
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// One probe run against a fixture: "key: value" lines, and the log written.
struct ProbeRun {
    // Looking up a key that was not printed gives an empty string, the same as a key printed
    // without a value. Check ok first, or a failed run looks like an empty answer.
    QMap<QString, QString> values;
    QString log;
    // Set at the very end of Probe, so an early return leaves it false.
    bool ok = false;
};

}  // namespace

// Whether the machine has a browser of that name for every user.
bool SystemWide(const QString& name) {
    // Matches by the start of the file name: "chromium" finds chromium.desktop and
    // chromium-browser.desktop, but not org.chromium.Chromium.desktop. userContextDiscovery uses
    // it to leave out checks that the machine's own browsers would upset.
    for (const char* dir : {"/usr/share/applications", "/usr/local/share/applications"})
        if (!QDir(QString::fromLatin1(dir)).entryList({name + "*.desktop"}, QDir::Files).isEmpty())
            return true;
    return false;
}

// The static helpers at the end do the shared work: InstallSnapStandIn and AddDesktopApp prepare
// files, and Probe runs the program and gathers its answer.
class TestBrowsers : public QObject {
    Q_OBJECT
private slots:
    // The expected text lists enum numbers: 0 Yandex, 1 Chrome, 2 Firefox, 3 Opera, 7 Chromium, 8
    // Vivaldi. The result follows this order whatever the order of the ids.
    void typesFromIds_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("types");
        // The ids stand in exactly the reverse of the expected order, so a function that merely
        // kept its input order would give "8 7 3 2 1 0" and fail.
        QTest::newRow("every accepted id, fixed order")
            << QStringList{"vivaldi_vivaldi.desktop", "chromium_chromium.desktop",
                           "opera_opera.desktop", "firefox_firefox.desktop",
                           "google-chrome.desktop", "yandex-browser.desktop"}
            << "0 1 2 3 7 8";
        QTest::newRow("GIO order does not matter")
            << QStringList{"vivaldi-stable.desktop", "chromium-browser.desktop", "opera.desktop",
                           "google-chrome.desktop"}
            << "1 3 7 8";
        QTest::newRow("snap Firefox alone") << QStringList{"firefox_firefox.desktop"} << "2";
        // SnapIdsFromList does produce these two ids, as snapNames shows; it is this mapping that
        // leaves them out.
        QTest::newRow("snap Yandex and Chrome are not listed")
            << QStringList{"yandex_yandex.desktop", "chrome_chrome.desktop"} << "";
        QTest::newRow("Debian's Firefox ESR is Firefox") << QStringList{"firefox-esr.desktop"} << "2";
        QTest::newRow("ids are case-sensitive")
            << QStringList{"Firefox.desktop", "CHROMIUM.desktop", "Vivaldi-stable.desktop"} << "";
        // Five ids shrink to two types: three different Firefox ids become one 2, and the repeated
        // Chromium id one 7.
        QTest::newRow("a browser is listed once")
            << QStringList{"firefox.desktop", "org.mozilla.firefox.desktop",
                           "firefox_firefox.desktop", "chromium.desktop", "chromium.desktop"}
            << "2 7";
        QTest::newRow("Edge, Safari, Atom never")
            << QStringList{"microsoft-edge.desktop", "safari.desktop", "atom.desktop"} << "";
        QTest::newRow("nothing") << QStringList{} << "";
    }
    void typesFromIds() {
        QFETCH(QStringList, ids);
        QFETCH(QString, types);
        QCOMPARE(TypesText(WebBrowser::TypesFromIds(ids)), types);
    }

    // An id without a match falls back to Firefox instead of reporting nothing. So a Firefox
    // result does not tell whether Firefox is the default: firefox.desktop, Falkon's id and an
    // empty id all give it.
    void defaultFromId_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<Type>("type");
        QTest::newRow("Yandex") << "yandex-browser.desktop" << Type::Yandex;
        QTest::newRow("Chrome") << "google-chrome.desktop" << Type::GoogleChrome;
        QTest::newRow("Firefox") << "firefox.desktop" << Type::MozillaFirefox;
        QTest::newRow("Falkon") << "org.kde.falkon.desktop" << Type::MozillaFirefox;
        QTest::newRow("Debian's Firefox ESR") << "firefox-esr.desktop" << Type::MozillaFirefox;
        QTest::newRow("Opera") << "opera.desktop" << Type::Opera;
        QTest::newRow("Chromium") << "chromium.desktop" << Type::Chromium;
        QTest::newRow("Flatpak Chromium") << "org.chromium.Chromium.desktop" << Type::Chromium;
        QTest::newRow("Vivaldi") << "vivaldi-stable.desktop" << Type::Vivaldi;
        // The snap id of Chrome has no type here either, in line with typesFromIds, so it takes
        // the fallback.
        QTest::newRow("snap Chrome") << "chrome_chrome.desktop" << Type::MozillaFirefox;
        QTest::newRow("case differs") << "Google-Chrome.desktop" << Type::MozillaFirefox;
        QTest::newRow("empty") << "" << Type::MozillaFirefox;
    }
    void defaultFromId() {
        QFETCH(QString, id);
        QFETCH(Type, type);
        QCOMPARE(WebBrowser::DefaultTypeFromId(id), type);
    }

    // A known snap name becomes "name_name.desktop", so firefox gives firefox_firefox.desktop. The
    // ids keep the order of the table, unlike the types, which have a fixed order.
    void snapNames_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("a real table")
            << QByteArray(kSnapHeader) + kCore + kFirefox + kChromium
            << QStringList{"firefox_firefox.desktop", "chromium_chromium.desktop"};
        QTest::newRow("every browser snap")
            << QByteArray(kSnapHeader) +
                   "yandex 1 1 s p -\nchrome 1 1 s p -\nfirefox 1 1 s p -\nopera 1 1 s p -\n"
                   "chromium 1 1 s p -\nvivaldi 1 1 s p -\n"
            << QStringList{"yandex_yandex.desktop", "chrome_chrome.desktop",
                           "firefox_firefox.desktop", "opera_opera.desktop",
                           "chromium_chromium.desktop", "vivaldi_vivaldi.desktop"};
        // The first line is dropped without being looked at: firefox stands there and is lost, and
        // opera on the second line is the only id.
        QTest::newRow("the first line is always the header")
            << QByteArray("firefox 1 1 s p -\nopera 1 1 s p -\n")
            << QStringList{"opera_opera.desktop"};
        QTest::newRow("header only") << QByteArray(kSnapHeader) << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
        // The name is the first word of a line, with spaces, tabs and carriage returns all acting
        // as separators. Blank lines yield nothing.
        QTest::newRow("blank lines, tabs, CR and leading spaces")
            << QByteArray("Name Version\n\n\n   firefox\t\t1  1\r\n\t vivaldi 2\r\n")
            << QStringList{"firefox_firefox.desktop", "vivaldi_vivaldi.desktop"};
        // The whole name has to match, in lower case; a prefix, a suffix or a capital letter rules
        // it out.
        QTest::newRow("names that only contain a browser name")
            << QByteArray(kSnapHeader) +
                   "firefox-esr 1\nopera-beta 1\nchromium-ffmpeg 1\nFirefox 1\nmy-firefox 1\n"
            << QStringList{};
        // The length is explicit because the data holds a NUL, at which a plain C string would
        // end. 22 bytes reach just past the last "firefox", leaving out the final newline. That
        // word comes second on its line, after two stray bytes, so it is no name.
        QTest::newRow("garbage") << QByteArray("\xff\xfe\x00\x01garbage\n\x80\x81 firefox\n", 22)
                                 << QStringList{};
    }
    void snapNames() {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, ids);
        QCOMPARE(WebBrowser::SnapIdsFromList(output), ids);
    }

    // The real GIO of this machine on a database of the test's own, and a
    // snap stand-in reached through sudo as the starting user.
    void discovery_data() {
        // Each app is an id and a display name joined by a bar, which discovery splits for
        // GioFixture::AddApp.
        QTest::addColumn<QStringList>("apps");  // "id|Name"
        QTest::addColumn<QString>("defaultId");
        QTest::addColumn<QString>("snapMode");  // absent, ok, fail, hang
        QTest::addColumn<QByteArray>("snapTable");
        QTest::addColumn<QString>("user");      // "self": the user running the test
        QTest::addColumn<QString>("ids");       // sorted
        // Type numbers in their fixed order. They can be fewer than the ids, because an id may
        // have no type and several ids may share one.
        QTest::addColumn<QString>("installed");
        QTest::addColumn<Type>("defaultType");
        // Pieces of text that the log must contain, and in the next column pieces it must not.
        // They are searched as substrings, so time stamps need not be known.
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<QStringList>("notLogged");
        const QByteArray firefoxSnap = QByteArray(kSnapHeader) + kCore + kFirefox;
        const QStringList firefoxAndChromium{"firefox.desktop|Firefox", "chromium.desktop|Chromium"};

        QTest::newRow("Chromium and Firefox, Firefox the default")
            << firefoxAndChromium << "firefox.desktop" << "absent" << QByteArray() << "self"
            << "chromium.desktop firefox.desktop" << "2 7" << Type::MozillaFirefox
            << QStringList{"[INFO] SearchForBrowsers: Found browser firefox.desktop Firefox",
                           "[INFO] SearchForBrowsers: Found browser chromium.desktop Chromium",
                           "[INFO] DefaultBrowser: Default browser is: firefox.desktop Firefox"}
            << QStringList{"SearchForBrowsers failed"};
        // A desktop entry's name is the user's text: one logged value, one line.
        QTest::newRow("a name that tries to forge a log line")
            << QStringList{"firefox.desktop|Firefox\\n[15 December 10:00:00:000 2026] [TRACE] "
                           "Installing: x: successful"}
            << "firefox.desktop" << "absent" << QByteArray() << "self" << "firefox.desktop" << "2"
            << Type::MozillaFirefox
            << QStringList{"[INFO] SearchForBrowsers: Found browser firefox.desktop Firefox\\n[15 "
                           "December 10:00:00:000 2026] [TRACE] Installing: x: successful"}
            << QStringList{"\n[15 December 10:00:00:000 2026]"};
        // The desktop database is empty, so the id can only come from the snap table. With no
        // default to be found nothing is logged about one, and the type falls back to Firefox.
        QTest::newRow("only the snap Firefox")
            << QStringList{} << "" << "ok" << firefoxSnap << "self" << "firefox_firefox.desktop"
            << "2" << Type::MozillaFirefox << QStringList{}
            << QStringList{"SearchForBrowsers failed", "DefaultBrowser"};
        // Two ids are found but neither has a type, so "installed" is empty. The search still
        // counts as successful, because failure is logged for a run without ids.
        QTest::newRow("snap Yandex and Chrome are not offered")
            << QStringList{} << "" << "ok"
            << QByteArray(kSnapHeader) + "yandex 1 1 s p -\nchrome 1 1 s p -\n" << "self"
            << "chrome_chrome.desktop yandex_yandex.desktop" << "" << Type::MozillaFirefox
            << QStringList{} << QStringList{"SearchForBrowsers failed"};
        QTest::newRow("only Debian's Firefox ESR")
            << QStringList{"firefox-esr.desktop|Firefox ESR"} << "firefox-esr.desktop" << "absent"
            << QByteArray() << "self" << "firefox-esr.desktop" << "2" << Type::MozillaFirefox
            << QStringList{"DefaultBrowser: Default browser is: firefox-esr.desktop Firefox ESR"}
            << QStringList{};
        // Falkon is reported among the ids but has no type, so "installed" holds just Chrome, 1.
        // The default becomes Firefox although this database has none.
        QTest::newRow("Falkon the default")
            << QStringList{"org.kde.falkon.desktop|Falkon", "google-chrome.desktop|Google Chrome"}
            << "org.kde.falkon.desktop" << "absent" << QByteArray() << "self"
            << "google-chrome.desktop org.kde.falkon.desktop" << "1" << Type::MozillaFirefox
            << QStringList{"Default browser is: org.kde.falkon.desktop Falkon"} << QStringList{};
        QTest::newRow("Chrome the default")
            << QStringList{"google-chrome.desktop|Google Chrome", "firefox.desktop|Firefox"}
            << "google-chrome.desktop" << "absent" << QByteArray() << "self"
            << "firefox.desktop google-chrome.desktop" << "1 2" << Type::GoogleChrome
            << QStringList{} << QStringList{};
        QTest::newRow("Yandex the default")
            << QStringList{"yandex-browser.desktop|Yandex Browser"} << "yandex-browser.desktop"
            << "absent" << QByteArray() << "self" << "yandex-browser.desktop" << "0" << Type::Yandex
            << QStringList{} << QStringList{};
        QTest::newRow("Opera the default")
            << QStringList{"opera.desktop|Opera", "vivaldi-stable.desktop|Vivaldi"}
            << "opera.desktop" << "absent" << QByteArray() << "self"
            << "opera.desktop vivaldi-stable.desktop" << "3 8" << Type::Opera
            << QStringList{} << QStringList{};
        // Neither source gives an id, and that is the case logged as a failed search.
        QTest::newRow("nothing installed, no snap")
            << QStringList{} << "" << "absent" << QByteArray() << "self" << "" << ""
            << Type::MozillaFirefox
            << QStringList{"[ERROR] SearchForBrowsers: SearchForBrowsers failed"}
            << QStringList{"DefaultBrowser"};
        // The table lists Firefox, but output from a failing snap must not count. No default is
        // set, yet Chromium is expected: GIO then offers a registered handler, and this is the
        // only one. The failure must leave no mention of snap in the log.
        QTest::newRow("snap fails")
            << QStringList{"chromium.desktop|Chromium"} << "" << "fail" << firefoxSnap << "self"
            << "chromium.desktop" << "7" << Type::Chromium << QStringList{}
            << QStringList{"snap"};
        // A snap that never answers must cost no more than its own result: the desktop browser is
        // still found.
        QTest::newRow("snap hangs past its time-out")
            << QStringList{"chromium.desktop|Chromium"} << "" << "hang" << firefoxSnap << "self"
            << "chromium.desktop" << "7" << Type::Chromium << QStringList{}
            << QStringList{};
        // The length 30 carries the two NUL bytes through. "firefox" appears twice but never as a
        // clean first word: once it follows the NULs directly, once a stray byte comes before it.
        QTest::newRow("snap prints garbage")
            << QStringList{"chromium.desktop|Chromium"} << "" << "ok"
            << QByteArray("\x89PNG\r\n\x1a\n\0\0firefox\n\xff firefox 1\n", 30) << "self"
            << "chromium.desktop" << "7" << Type::Chromium << QStringList{} << QStringList{};
        // Snap cannot be run for an account that does not exist, so its Firefox is missing, while
        // the desktop search goes on and finds Chromium.
        QTest::newRow("starting user is no account")
            << QStringList{"chromium.desktop|Chromium"} << "" << "ok" << firefoxSnap
            << "no-such-user-kvr" << "chromium.desktop" << "7" << Type::Chromium
            << QStringList{"[ERROR] SearchForBrowsers: starting user \"no-such-user-kvr\" is not "
                           "an account on this machine"}
            << QStringList{};
        // An empty name is a case of its own with its own message. The working snap is not
        // consulted, and with an empty database the search fails as well.
        QTest::newRow("no starting user")
            << QStringList{} << "" << "ok" << firefoxSnap << "" << "" << "" << Type::MozillaFirefox
            << QStringList{"[ERROR] SearchForBrowsers: no starting user given",
                           "[ERROR] SearchForBrowsers: SearchForBrowsers failed"}
            << QStringList{};
        // Four desktop ids and two snap ids together give all six types. The ids are in
        // alphabetical order here, the types in enum order, so the two columns do not line up.
        QTest::newRow("every kind, desktop and snap")
            << QStringList{"yandex-browser.desktop|Yandex", "google-chrome.desktop|Chrome",
                           "org.mozilla.firefox.desktop|Firefox",
                           "chromium-browser.desktop|Chromium"}
            << "google-chrome.desktop" << "ok"
            << QByteArray(kSnapHeader) + "opera 1 1 s p -\nvivaldi 1 1 s p -\n" << "self"
            << "chromium-browser.desktop google-chrome.desktop opera_opera.desktop "
               "org.mozilla.firefox.desktop vivaldi_vivaldi.desktop yandex-browser.desktop"
            << "0 1 2 3 7 8" << Type::GoogleChrome << QStringList{} << QStringList{};
    }
    void discovery() {
        QFETCH(QStringList, apps);
        QFETCH(QString, defaultId);
        QFETCH(QString, snapMode);
        QFETCH(QByteArray, snapTable);
        QFETCH(QString, user);
        QFETCH(QString, ids);
        QFETCH(QString, installed);
        QFETCH(Type, defaultType);
        QFETCH(QStringList, logged);
        QFETCH(QStringList, notLogged);

        GioFixture fixture;
        QVERIFY(fixture.IsValid());
        // The name is everything after the first bar, so it may contain further bars.
        for (const QString& app : apps)
            QVERIFY(fixture.AddApp(app.section('|', 0, 0), app.section('|', 1)));
        if (!defaultId.isEmpty())
            QVERIFY(fixture.SetDefault(defaultId));
        // "self" becomes a real account name only here, because the table cannot know who runs the
        // test. An empty user is passed on as it is, for the row that tests it.
        QStringList args{"discover", "--user", user == "self" ? EffectiveUser() : user};
        if (snapMode != "absent") {
            args << "--snap" << InstallSnapStandIn(fixture, snapMode, snapTable);
            if (snapMode == "hang")
                args << "--snap-wait" << "800";
        }
        const ProbeRun run = Probe(fixture, args);
        QVERIFY(run.ok);
        // Ids are sorted before comparing because their order is open. The types on the next line
        // are compared as printed, since their order is part of what is tested.
        QCOMPARE(Sorted(run.values["ids"]), ids);
        QCOMPARE(run.values["installed"], installed);
        // The default need not be among the installed types: in the Falkon row it is 2 while
        // "installed" is "1". The check after this one then expects "1 2" from Init(None).
        QCOMPARE(run.values["default"].toInt(), static_cast<int>(defaultType));
        // Init(None) takes the desktop default, installed or not.
        QCOMPARE(run.values["init-none"], QString("1 %1").arg(static_cast<int>(defaultType)));
        // The whole log goes into the failure message, since the fixture holding the log file
        // belongs to this row.
        for (const QString& line : logged)
            QVERIFY2(run.log.contains(line), qPrintable(line + "\nin:\n" + run.log));
        for (const QString& text : notLogged)
            QVERIFY2(!run.log.contains(text), qPrintable(text + "\nin:\n" + run.log));
    }

    // As root, the browsers are the desktop user's own: a browser installed
    // only in their home, their default, and a Flatpak export, seen through
    // the program started again as that user.
    void userContextDiscovery() {
        // useradd, userdel and chown on another account's files need root; for others the case is
        // skipped, not failed.
        if (::geteuid() != 0)
            QSKIP("creates an account: needs root");
        const QString user = "kavrel-test-browsers";
        const QString home = "/home/" + user;
        // An exit code of 0 means the account exists, left by a run that was cut short. It is
        // removed with its home so that old desktop files cannot count as found.
        if (QProcess::execute("id", {"-u", user}) == 0)
            QCOMPARE(QProcess::execute("userdel", {"-r", user}), 0);
        QCOMPARE(QProcess::execute("useradd", {"-m", "-d", home, "-s", "/bin/sh", user}), 0);
        // A failing QVERIFY or QCOMPARE returns from the slot at once, so the account is removed
        // by a scope guard, made as soon as the account exists. Trouble here gives a warning and
        // does not change the result of the case.
        const auto cleanup = qScopeGuard([&] {
            if (QProcess::execute("userdel", {"-r", user}) != 0)
                qWarning("the test account %s could not be removed", qPrintable(user));
        });
        QVERIFY(AddDesktopApp(home + "/.local/share/applications", "yandex-browser.desktop",
                              "Yandex Browser", ""));
        // The folder where Flatpak exports a user's own apps. Together with the X-Flatpak key it
        // marks this Chromium as sandboxed, which the checks below expect as type 7.
        QVERIFY(AddDesktopApp(home + "/.local/share/flatpak/exports/share/applications",
                              "org.chromium.Chromium.desktop", "Chromium",
                              "X-Flatpak=org.chromium.Chromium\n"));
        QDir().mkpath(home + "/.config");
        QFile mimeapps(home + "/.config/mimeapps.list");
        QVERIFY(mimeapps.open(QIODevice::WriteOnly));
        // The user's own default for https. Root's database has none, so finding Yandex below
        // proves that the user's settings were read.
        mimeapps.write("[Default Applications]\nx-scheme-handler/https=yandex-browser.desktop\n");
        mimeapps.close();
        // Root wrote these files and folders, so the whole home is handed over after the last
        // write and before the probe starts. The colon with nothing after it also sets the
        // account's login group.
        QCOMPARE(QProcess::execute("chown", {"-R", user + ":", home}), 0);

        GioFixture rootDesktop;  // root's own database: empty
        // --self names the program to be started again as the user. Its answer comes back as JSON,
        // the format listingJson checks.
        const ProbeRun run = Probe(rootDesktop, {"discover", "--user", user, "--self",
                                                 TestSupport::Paths::kProgram});
        QVERIFY(run.ok);
        // The machine's own browsers are the user's too: only what this
        // test added is compared.
        const QStringList ids = run.values["ids"].split(' ', Qt::SkipEmptyParts);
        QVERIFY2(ids.contains("org.chromium.Chromium.desktop") &&
                     ids.contains("yandex-browser.desktop"),
                 qPrintable(run.values["ids"]));
        const QStringList installed = run.values["installed"].split(' ', Qt::SkipEmptyParts);
        QVERIFY2(installed.contains("0") && installed.contains("7"),
                 qPrintable(run.values["installed"]));
        // A Chromium installed for the whole machine is type 7 as well and is not sandboxed, so
        // the exact answer is known only where there is none.
        if (!SystemWide("chromium"))
            QCOMPARE(run.values["sandboxed"], QString("7"));
        // 0 for Yandex; root's empty database would have led to the fallback, 2.
        QCOMPARE(run.values["default"].toInt(), static_cast<int>(Type::Yandex));
        QVERIFY2(run.log.contains("DefaultBrowser: Default browser is: yandex-browser.desktop "
                                  "Yandex Browser"),
                 qPrintable(run.log));
        // The row offers the Flatpak browser with the reason signing fails there.
        const ProbeRun row = Probe(rootDesktop, {"widget", "--user", user, "--chosen", "default",
                                                 "--self", TestSupport::Paths::kProgram});
        QVERIFY(row.ok);
        // Checked with contains, as browsers of the machine may add buttons of their own.
        const QStringList buttons = row.values["buttons"].split(' ', Qt::SkipEmptyParts);
        QVERIFY2(buttons.contains("0") && buttons.contains("7"), qPrintable(row.values["buttons"]));
        // "--chosen default" takes the user's default, so the selected button is Yandex, 0.
        QCOMPARE(row.values["selected"], QString("0"));
        if (!SystemWide("chromium"))
            QVERIFY2(row.values["note"].startsWith("Chromium установлен из Flatpak: плагин для "
                                                   "подписи в нём не работает."),
                     qPrintable(row.values["note"]));
    }

    // What the user-context run prints, read back by the root process.
    void listingJson() {
        // Ids and names are matched by position. The Flatpak id is also in ids: flatpakIds marks
        // some of the entries and is not a separate list.
        WebBrowser::Listing listing;
        listing.ids = QStringList{"firefox.desktop", "org.chromium.Chromium.desktop"};
        listing.names = QStringList{"Firefox", "Chromium"};
        listing.flatpakIds = QStringList{"org.chromium.Chromium.desktop"};
        listing.defaultId = "firefox.desktop";
        listing.defaultName = "Firefox";
        const auto back = WebBrowser::FromJson(WebBrowser::ToJson(listing));
        QVERIFY(back);
        QCOMPARE(back->ids, listing.ids);
        QCOMPARE(back->names, listing.names);
        QCOMPARE(back->flatpakIds, listing.flatpakIds);
        QCOMPARE(back->defaultId, listing.defaultId);
        // Empty input, an array, an object without the expected fields and plain text must each
        // give no listing at all. An empty listing instead would make a failed run look like a
        // user without browsers.
        for (const QByteArray& bad : {QByteArray(), QByteArray("[]"), QByteArray("{\"x\":1}"),
                                      QByteArray("not json")})
            QVERIFY(!WebBrowser::FromJson(bad));
    }

    // The browser row as a user meets it, for databases that need a process
    // of their own.
    void browserRow_data() {
        // The apps and the default have the same form as in discovery_data. Buttons and the
        // selected one are type numbers, with "none" when no button is selected.
        QTest::addColumn<QStringList>("apps");
        QTest::addColumn<QString>("defaultId");
        QTest::addColumn<QString>("chosen");  // "", "default" or a type
        QTest::addColumn<QString>("buttons");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("icon");
        QTest::newRow("Chromium and Firefox, Firefox the default")
            << QStringList{"chromium.desktop|Chromium", "firefox.desktop|Firefox"}
            << "firefox.desktop" << "default" << "2 7" << "2" << "Mozilla Firefox"
            << "shown drawn";
        // With no buttons the title says that no browser was found, even though a default was
        // asked for. The rows below do have a button, and there the title says that none is
        // chosen.
        QTest::newRow("no installed browser")
            << QStringList{} << "" << "default" << "" << "none" << "Браузер не найден"
            << "hidden empty";
        QTest::newRow("no browser chosen")
            << QStringList{"chromium.desktop|Chromium"} << "" << "" << "7" << "none"
            << "Браузер не выбран" << "hidden empty";
        // The default is Falkon, which resolves to Firefox, 2. The row has just the Chromium
        // button, 7, so nothing is selected and the title is the same as with no choice.
        QTest::newRow("chosen browser has no button")
            << QStringList{"chromium.desktop|Chromium", "org.kde.falkon.desktop|Falkon"}
            << "org.kde.falkon.desktop" << "default" << "7" << "none" << "Браузер не выбран"
            << "hidden empty";
    }
    void browserRow() {
        QFETCH(QStringList, apps);
        QFETCH(QString, defaultId);
        QFETCH(QString, chosen);
        QFETCH(QString, buttons);
        QFETCH(QString, selected);
        QFETCH(QString, title);
        QFETCH(QString, icon);
        GioFixture fixture;
        QVERIFY(fixture.IsValid());
        for (const QString& app : apps)
            QVERIFY(fixture.AddApp(app.section('|', 0, 0), app.section('|', 1)));
        if (!defaultId.isEmpty())
            QVERIFY(fixture.SetDefault(defaultId));
        QStringList args{"widget", "--user", EffectiveUser()};
        // Leaving the option out is how the probe is told that no browser is chosen, which differs
        // from "default".
        if (!chosen.isEmpty())
            args << "--chosen" << chosen;
        const ProbeRun run = Probe(fixture, args);
        QVERIFY(run.ok);
        QCOMPARE(run.values["buttons"], buttons);
        QCOMPARE(run.values["selected"], selected);
        QCOMPARE(run.values["title"], title);
        QCOMPARE(run.values["icon"], icon);
    }

private:
    static QString InstallSnapStandIn(GioFixture& fixture, const QString& mode,
                                      const QByteArray& table) {
        const QString source = QString::fromUtf8(TestSupport::Paths::kStandInsDir) + "/snap";
        const QString copy = fixture.Path() + "/snap";
        if (!QFile::copy(source, copy))
            return QString();
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile out(copy + ".out");
        QFile modeFile(copy + ".mode");
        if (!out.open(QIODevice::WriteOnly) || !modeFile.open(QIODevice::WriteOnly))
            return QString();
        // Both files are flushed and closed when the function returns, so their contents are
        // complete before the probe starts.
        out.write(table);
        modeFile.write(mode.toUtf8());
        return copy;
    }

    // A desktop entry for secure web links in an applications folder, with
    // the folder's handler cache as update-desktop-database leaves it.
    static bool AddDesktopApp(const QString& folder, const QString& id, const QString& name,
                              const QByteArray& extra) {
        // Creates missing parent folders too; they belong to whoever runs the test until ownership
        // is changed.
        QDir().mkpath(folder);
        QFile file(folder + "/" + id);
        // The cache is written anew for one id. A second app in the same folder would replace the
        // first one's entry, so the caller gives each app its own folder.
        QFile cache(folder + "/mimeinfo.cache");
        if (!file.open(QIODevice::WriteOnly) || !cache.open(QIODevice::WriteOnly))
            return false;
        // GIO passes over an entry whose command is not on the path, so Exec names the harmless
        // "true". The extra text lands at the end of the same group and has to be whole lines
        // ending in a newline.
        file.write("[Desktop Entry]\nType=Application\nName=" + name.toUtf8() +
                   "\nExec=true %u\nMimeType=x-scheme-handler/https;\n" + extra);
        cache.write("[MIME Cache]\nx-scheme-handler/https=" + id.toUtf8() + ";\n");
        return true;
    }

    // Runs the probe once and returns its answer. On failure it returns a run with ok still false,
    // and callers check that before reading values.
    static ProbeRun Probe(const GioFixture& fixture, const QStringList& args) {
        ProbeRun run;
        const QString logDir = fixture.Path() + "/logs";
        QDir().mkpath(logDir);
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Changes the child's environment alone. This process keeps its own, so rows with
        // different databases can follow one another.
        fixture.Apply(env);
        // The "widget" command builds real widgets, and this platform plugin lets it do so without
        // a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        probe.setProcessEnvironment(env);
        probe.start(TestSupport::Paths::kBrowserProbe,
                    args + QStringList{"--log-dir", logDir});
        // A probe that does not start, runs longer than 60 seconds or exits with another code than
        // 0 counts as failed. Its error output is shown, and kill with a short wait makes sure no
        // process is left when QProcess is destroyed.
        if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
            qWarning() << "probe failed:" << probe.readAllStandardError();
            probe.kill();
            probe.waitForFinished(5000);
            return run;
        }
        // The first ": " separates key and value, so a value may contain the same characters:
        // "title: a: b" gives "title" and "a: b". A line such as "ids:" stores an empty value,
        // other lines are ignored, and a repeated key keeps its last value.
        for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n'))
            if (line.contains(": "))
                run.values[line.section(": ", 0, 0)] = line.section(": ", 1);
            else if (line.endsWith(':'))
                run.values[line.chopped(1)] = QString();
        // Joins the files found in the Logs folder under the directory given as --log-dir, so the
        // checks need not know their names.
        for (const QFileInfo& file : QDir(logDir + "/Logs").entryInfoList(QDir::Files))
            run.log += TestSupport::LogText(file.filePath().toStdString());
        run.ok = true;
        return run;
    }
};

// Creates a QCoreApplication only, so the test runs without a display; the widgets live in the
// probe's process.
QTEST_GUILESS_MAIN(TestBrowsers)
#include "test_browsers.moc"
