// The readiness check of the plug-in's browser extension: the machine's
// policy (written under a private root by the engine's own step, as the fix
// does) against the user's profiles (fixtures of the browsers' own files in
// a private home).
#include <sys/stat.h>
#include <sys/time.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "core/global_holder.h"
#include "readiness/browser_profiles.h"
#include "readiness/checks.h"
#include "readiness/readiness.h"
#include "support/engine_world.h"

using namespace Kavrel;
using Readiness::CheckResult;
using Readiness::CheckStatus;

// Runs the browser-extension readiness check against a made-up machine: two temporary directories
// stand for the system root and the user's home, and an EngineWorld supplies the configuration and
// the policy writer. The states and firefox tests lay down fixture files, build a Context over
// them, run the check by its id and, where a fix is offered, apply it and look at the policy file
// on disk. For Chromium the outcome depends on whether the profile or the policy is newer, so file
// times are set explicitly. The metatype declaration lets CheckStatus be a column of the test
// data.
Q_DECLARE_METATYPE(Readiness::CheckStatus)

namespace {

// Thirty-two letters from a to p, the form Chromium gives its extension ids.
constexpr const char* kChromiumId = "abcdefghijklmnopabcdefghijklmnop";
constexpr const char* kFirefoxId = "plugin@ext.example";
// Absolute on the pretend machine: the tests append it to the temporary root's path, so the real
// /etc is not touched.
constexpr const char* kPolicy = "/etc/chromium/policies/managed/00-orvant-installer-extensions.json";

// Creates the missing parent directories first, since QFile makes none, and replaces what the file
// held. A short write counts as failure.
bool Write(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The file's time set secondsAgo in the past.
bool Age(const QString& path, int secondsAgo) {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    // Both the access and the modification time are set, with microseconds zero. Each call reads
    // the clock again, so two files aged one after the other may be off by a second; the 600
    // seconds used in the rows dwarf that.
    struct timeval times[2] = {{now.tv_sec - secondsAgo, 0}, {now.tv_sec - secondsAgo, 0}};
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

// One Chromium profile, "Default", whose Preferences hold `settings` for
// our extension ("" : none).
bool ChromiumProfile(const QString& home, const QString& settings) {
    const QString base = home + "/.config/chromium";
    // With settings "{}" the entry ends after the path: {"location":5,"path":"x"}. Other text is
    // appended after a comma, as in {"location":5,"path":"x","disable_reasons":[1]}. An empty
    // string leaves the settings object with no entry at all.
    const QString entry =
        settings.isEmpty() ? QString()
                           : QString(R"("%1":{"location":5,"path":"x"%2%3})")
                                 .arg(kChromiumId, settings == "{}" ? "" : ",",
                                      settings == "{}" ? "" : settings);
    return Write(base + "/Local State",
                 R"({"profile":{"info_cache":{"Default":{"name":"Личный"}}}})") &&
           Write(base + "/Default/Preferences",
                 QString(R"({"extensions":{"settings":{%1}}})").arg(entry).toUtf8());
}

}  // namespace

class TestReadinessExtension : public QObject {
    Q_OBJECT
private:
    // The usual kit names no browser extensions, so they are added here under the plug-in's tag:
    // one entry with an update manifest for Chromium, one with an .xpi for Firefox.
    std::shared_ptr<Core::Configuration> Configuration(EngineWorld& world) {
        auto cfg = WorldConfiguration(world);
        cfg->SetBrowserExtensions(
            {{Core::InternalTag::CryptoProCadesPlugin,
              {Core::BrowserExtension{kChromiumId, "https://ext.example/update.xml"},
               Core::BrowserExtension{kFirefoxId, "https://ext.example/p.xpi"}}}});
        return cfg;
    }

    // The machine's policy under root, the user's profiles under home.
    Readiness::Context Context(const QTemporaryDir& root, const QTemporaryDir& home,
                               EngineWorld& world, WorldMachine& machine, const QString& browserId) {
        Readiness::Context context;
        context.kit = Core::InstallKitType::CryptoPro;
        context.root = root.path().toStdString();
        context.configuration = Configuration(world);
        // A borrowed pointer: the machine, and the world it refers to, must outlive the context.
        // The tests declare them before it for that reason.
        context.machine = &machine;
        context.browserIds = QStringList{browserId};
        // The home path is captured as a string of its own, so the callback holds no reference to
        // the QTemporaryDir. Profiles are thus read from the fixture home and not from that of the
        // user running the test.
        context.profiles = [homePath = home.path().toStdString()](const std::string& key,
                                                                  const std::string& id) {
            return std::optional(Readiness::ReadProfiles(key, homePath, id));
        };
        return context;
    }

private slots:
    void initTestCase() {
        // A precondition for the whole class: when it fails, QtTest runs none of the test
        // functions.
        QVERIFY2(Core::GlobalHolder::StartedUser().empty(), "no desktop user in this test");
    }

    // What the profiles and the policy come to, and «Исправить» where the
    // program can write the policy.
    void states_data() {
        QTest::addColumn<QString>("browser");    // the readiness key
        QTest::addColumn<bool>("policy");        // our policy written first
        // Since -1 means no profile, a profile newer than the policy needs another negative
        // number; the rows use -600.
        QTest::addColumn<int>("profileAge");     // seconds the profile is older than the policy; -1: none
        QTest::addColumn<QString>("settings");   // the extension's entry in Preferences; "-": half written
        QTest::addColumn<CheckStatus>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("fix");
        QTest::newRow("installed and enabled")
            << "chromium" << true << -600 << "{}" << CheckStatus::Ok << "установлено и включено в браузере Chromium (в 1 профиле)" << false;
        QTest::newRow("disabled by the user")
            << "chromium" << true << -600 << R"("disable_reasons":[1])" << CheckStatus::Warn
            << "отключено в браузере Chromium (профиль «Личный»)" << false;
        QTest::newRow("neither policy nor extension")
            << "chromium" << false << 0 << "" << CheckStatus::Fail << "нажмите «Исправить»" << true;
        QTest::newRow("policy written, browser not started since")
            << "chromium" << true << 600 << "" << CheckStatus::Warn << "перезапустите браузер" << false;
        QTest::newRow("policy written, no profile yet")
            << "chromium" << true << -1 << "" << CheckStatus::Warn << "перезапустите браузер" << false;
        QTest::newRow("policy written, started since, not installed")
            << "chromium" << true << -600 << "" << CheckStatus::Warn
            << "проверьте доступ к магазину расширений" << false;
        QTest::newRow("a half-written Preferences")
            << "chromium" << true << -600 << "-" << CheckStatus::Warn << "закройте браузер" << false;
        QTest::newRow("a snap the program does not write for")
            << "chromium-snap" << false << -1 << "" << CheckStatus::Warn
            << "/etc/chromium-browser/policies/managed/" << false;
    }
    void states() {
        QFETCH(QString, browser);
        QFETCH(bool, policy);
        QFETCH(int, profileAge);
        QFETCH(QString, settings);
        QTemporaryDir root, home;
        QVERIFY(root.isValid() && home.isValid());
        // Both a packaged and a snap Chromium exist in every row; the desktop id handed to Context
        // decides which one the row is about.
        QVERIFY(Write(root.path() + "/usr/lib/chromium/chromium", "#!"));
        QVERIFY(Write(root.path() + "/snap/bin/chromium", "#!"));
        EngineWorld world;
        // The same directory as the context's root, so the policy the machine writes is the one
        // the check later reads. Left empty, WorldMachine would report no browsers.
        world.policyRoot = root.path().toStdString();
        WorldMachine machine(world);

        const Readiness::Context context =
            Context(root, home, world, machine,
                    browser == "chromium" ? "chromium.desktop" : "chromium_chromium.desktop");
        // The policy comes from the fix itself and not from a fixture, and has to exist before its
        // time can be set below.
        if (policy)
            QVERIFY(Readiness::ApplyFix(context, "browser_extension.chromium").id ==
                        "browser_extension.chromium" &&
                    QFile::exists(root.path() + kPolicy));
        if (profileAge != -1) {
            const QString preferences = home.path() + "/.config/chromium/Default/Preferences";
            // The JSON breaks off inside the settings object, as if the browser were caught in the
            // middle of saving.
            if (settings == "-")
                QVERIFY(Write(home.path() + "/.config/chromium/Local State", "{}") &&
                        Write(preferences, "{\"extensions\":{\"settings\":{\""));
            else
                QVERIFY(ChromiumProfile(home.path(), settings));
            // The profile written profileAge seconds before the policy (after
            // it when negative); without a policy, a minute ago.
            QVERIFY(Age(preferences, profileAge > 0 ? profileAge : policy ? 0 : 60));
            if (policy)
                QVERIFY(Age(root.path() + kPolicy, profileAge < 0 ? -profileAge : 0));
        }

        const std::string id = "browser_extension." + browser.toStdString();
        // Run is given the id directly, so the plan is searched first to prove that the check
        // would really be offered for this browser.
        bool planned = false;
        for (const Readiness::PlannedCheck& check : Readiness::Plan(context))
            planned = planned || check.id == id;
        QVERIFY(planned);
        const CheckResult result = Readiness::Run(context, id);
        QTEST(result.status, "status");
        QFETCH(QString, reason);
        // The column holds only a telling fragment of the message, hence a substring match.
        QVERIFY2(QString::fromStdString(result.reasonRu).contains(reason), result.reasonRu.c_str());
        QTEST(result.FixAvailable(), "fix");
        // Readiness only reads: nothing written into the home.
        QVERIFY(!QFile::exists(home.path() + "/.config/chromium/Default/Preferences.tmp"));

        if (result.FixAvailable()) {
            bool applied = false;
            // Reached only by the row with neither policy nor extension. The new policy is newer
            // than the 60-second-old profile, so the result is the same as in the row where the
            // browser has not started since.
            const CheckResult after = Readiness::ApplyFix(context, id, &applied);
            QVERIFY(applied);
            QVERIFY(QFile::exists(root.path() + kPolicy));
            // The browser has not run since: the policy alone.
            QCOMPARE(after.status, CheckStatus::Warn);
            QVERIFY2(QString::fromStdString(after.reasonRu).contains("перезапустите браузер"),
                     after.reasonRu.c_str());
        }
    }

    // Firefox's profiles.ini and extensions.json; the fix merges the policy
    // into policies.json.
    void firefox_data() {
        QTest::addColumn<bool>("active");
        QTest::addColumn<CheckStatus>("status");
        QTest::newRow("active in the profile") << true << CheckStatus::Ok;
        QTest::newRow("absent, no policy") << false << CheckStatus::Fail;
    }
    void firefox() {
        QFETCH(bool, active);
        QTemporaryDir root, home;
        QVERIFY(root.isValid() && home.isValid());
        QVERIFY(Write(root.path() + "/usr/lib/firefox-esr/firefox-esr", "#!"));
        const QString base = home.path() + "/.mozilla/firefox";
        // IsRelative=1 makes Path relative to the directory of profiles.ini, which is why
        // extensions.json goes under abc.default-esr there.
        QVERIFY(Write(base + "/profiles.ini",
                      "[Profile0]\nName=default-esr\nIsRelative=1\nPath=abc.default-esr\n"));
        // The inactive case lists a different add-on, so the check has to match the id and cannot
        // pass by finding the list non-empty.
        const QString addon = active ? QString(R"({"id":"%1","active":true})").arg(kFirefoxId)
                                     : QString(R"({"id":"other@example.org","active":true})");
        QVERIFY(Write(base + "/abc.default-esr/extensions.json",
                      QString(R"({"schemaVersion":36,"addons":[%1]})").arg(addon).toUtf8()));
        EngineWorld world;
        world.policyRoot = root.path().toStdString();
        WorldMachine machine(world);
        const Readiness::Context context =
            Context(root, home, world, machine, "firefox-esr.desktop");
        const CheckResult result = Readiness::Run(context, "browser_extension.firefox");
        QTEST(result.status, "status");
        QCOMPARE(result.FixAvailable(), !active);
        if (!active) {
            bool applied = false;
            // The returned result is ignored here; what counts is the applied flag and the
            // extension's id in the policy file.
            Readiness::ApplyFix(context, "browser_extension.firefox", &applied);
            QVERIFY(applied);
            QFile policies(root.path() + "/etc/firefox/policies/policies.json");
            QVERIFY(policies.open(QIODevice::ReadOnly));
            QVERIFY(policies.readAll().contains(kFirefoxId));
        }
    }

    // A document without extensions plans no such check.
    void notPlannedWithoutExtensions() {
        EngineWorld world;
        Readiness::Context context;
        context.kit = Core::InstallKitType::CryptoPro;
        // Taken straight from WorldConfiguration, without the extensions that Configuration()
        // adds. Both browsers are still listed, so a missing browser cannot explain the empty
        // plan. Only Plan is called, so root, machine and profiles stay unset.
        context.configuration = WorldConfiguration(world);
        context.browserIds = QStringList{"chromium.desktop", "firefox-esr.desktop"};
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        for (const Readiness::PlannedCheck& check : Readiness::Plan(context))
            QVERIFY2(check.id.rfind("browser_extension", 0) != 0, check.id.c_str());
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestReadinessExtension)
#include "test_readiness_extension.moc"
