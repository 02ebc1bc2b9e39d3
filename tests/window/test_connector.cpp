/*
 * Drives CoreConnector from the GUI thread while its checks and configurations run on the one
 * global worker, and compares the signals that come back with expected lists of strings. A test
 * gives the connector a configuration and a kit type, starts a run, spins the event loop until the
 * reports arrive, and then looks at the recorded events and often at LastRun. Some tests hold a
 * scripted package in the middle of a call to fix the moment at which a run is cleared, paused or
 * abandoned. Others run a KitEngine directly on a simulated machine and require the same steps and
 * verdict. The worker is shared, so a test that leaves tasks behind would disturb the next one.
 */
#include <QRegularExpression>
#include <QtTest>

#include "core/global_holder.h"
#include "core/logger.h"
#include "qdependent/core_connector.h"
#include "engine/json.h"
#include "qdependent/resource_loader.h"
#include "readiness/readiness.h"
#include "support/engine_world.h"
#include "support/scripted_package.h"

using Kavrel::Core::Configuration;
using Kavrel::Core::GlobalHolder;
using Kavrel::Core::InstallKitType;
using Kavrel::QDependent::CoreConnector;
using Status = Kavrel::Core::Status;

// Lets data columns and QFETCH carry the kit type by value.
Q_DECLARE_METATYPE(InstallKitType)
using WorldSetup = std::function<void(EngineWorld&)>;
// A data row can hold a whole function that edits the simulated machine, so each scenario stays
// next to its name.
Q_DECLARE_METATYPE(WorldSetup)

// Lives on the GUI thread, so every signal reaches it as a queued call, as
// it reaches the screens.
class Recorder : public QObject {
    Q_OBJECT
public:
    // Passing this as the context object makes Qt deliver to the recorder's thread; without it the
    // lambdas would run on the thread that emits.
    explicit Recorder(CoreConnector* c) {
        connect(c, &CoreConnector::CfgDownloaded, this, [this] { events << "cfg"; });
        // One report becomes "name:status:percent", so status 5 at 30 percent for package b reads
        // "b:5:30".
        connect(c, &CoreConnector::PkgStatusUpdated, this,
                [this](const QString& name, Status s, int p) {
                    // On failure QVERIFY returns from the lambda only, so a report delivered on
                    // the wrong thread fails the test and also stays out of the list.
                    QVERIFY(QThread::currentThread() == qApp->thread());
                    events << QString("%1:%2:%3").arg(name).arg(int(s)).arg(p);
                });
        // QString::arg turns the bool into 1 or 0, hence "checked:1" and "checked:0".
        connect(c, &CoreConnector::PkgsChecked, this,
                [this](bool ok) { events << QString("checked:%1").arg(ok); });
        connect(c, &CoreConnector::PkgsConfigured, this,
                [this](bool ok) { events << QString("configured:%1").arg(ok); });
        connect(c, &CoreConnector::RootCertsInstalled, this,
                [this](bool ok) { events << QString("certs:%1").arg(ok); });
    }
    // Needs no lock, because it is written by queued calls on the GUI thread and read by the tests
    // on that same thread.
    QStringList events;
};

namespace {

using Pkgs = std::vector<std::shared_ptr<ScriptedPackage>>;

// The list shares the package objects with the caller, so a test can hold, release or count calls
// on the very packages the connector runs. They are entered as the full list and for the CryptoPro
// kit; a test of another kit has to fill that kit's list itself.
std::shared_ptr<Configuration> ConfigurationOf(const Pkgs& pkgs) {
    auto cfg = std::make_shared<Configuration>();
    Kavrel::Core::Packages list(pkgs.begin(), pkgs.end());
    cfg->SetAllPackages(list);
    cfg->SetCryptoProPackages(list);
    return cfg;
}

// Lets every queued task and signal drain.
void Settle() {
    std::atomic<bool> done{false};
    // The marker task sets the flag once the worker reaches it, behind the tasks posted earlier.
    // QTRY keeps the event loop turning meanwhile, and the short wait afterwards delivers signals
    // that are still queued for the GUI thread.
    GlobalHolder::GetWorker().Post([&] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
    QTest::qWait(50);
}

}  // namespace

// Each test builds its own connector and recorder, but the worker, the global folders and the
// download address are common to all of them.
class TestConnector : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // The global folders point into the temporary directory before the worker starts, so no
        // task can see the earlier values.
        GlobalHolder::DataDir() = dir_.path().toStdString();
        GlobalHolder::DownloadDir() = dir_.path().toStdString();
        Kavrel::Core::Logger::Enable(true);
        // Queued signals copy their arguments through Qt's metatype system, so the registration
        // comes before the first connector exists.
        Kavrel::QDependent::ResourceLoader::RegisterMetatypes();
        GlobalHolder::GetWorker().Start();
    }
    void cleanupTestCase() { GlobalHolder::GetWorker().Stop(); }

    // Each number is the status a scripted package finds itself in. A 0 is reported as 7 and a 6
    // as 6, so {0, 0, 6} gives a:7:0, b:7:0, c:6:0 and then checked:0.
    void checkRun_data() {
        QTest::addColumn<QList<int>>("installed");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all found") << QList<int>{0, 0, 0}
                                   << QStringList{"a:7:0", "b:7:0", "c:7:0", "checked:1"};
        // A missing first package must not end the check: b and c are still reported before the
        // result.
        QTest::newRow("first missing") << QList<int>{6, 0, 0}
                                       << QStringList{"a:6:0", "b:7:0", "c:7:0", "checked:0"};
        QTest::newRow("last missing") << QList<int>{0, 0, 6}
                                      << QStringList{"a:7:0", "b:7:0", "c:6:0", "checked:0"};
    }
    void checkRun() {
        QFETCH(QList<int>, installed);
        QFETCH(QStringList, expected);
        // The connector is held by a shared_ptr throughout these tests; destroyedWithTasksQueued
        // depends on that to see when the last owner lets go.
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        Pkgs pkgs;
        const char* names[] = {"a", "b", "c"};
        for (int i = 0; i < installed.size(); ++i)
            pkgs.push_back(std::make_shared<ScriptedPackage>(names[i], Status(installed[i])));
        connector->SetCfg(ConfigurationOf(pkgs));
        connector->SetPkgsType(InstallKitType::CryptoPro);
        QCOMPARE(connector->Kit(), InstallKitType::CryptoPro);
        connector->CheckPkgs();
        // Waits for the number of events first and settles afterwards, so a surplus event that
        // comes late still makes the full comparison fail.
        QTRY_COMPARE_WITH_TIMEOUT(r.events.size(), expected.size(), 10000);
        Settle();
        QCOMPARE(r.events, expected);
    }

    // Every package found is not yet a complete kit: a kit with the crypto
    // provider also needs the document's root certificates in its store; a
    // kit without one has no store and is complete without them. The
    // configuration's last step reports them.
    void completeKit_data() {
        QTest::addColumn<InstallKitType>("kit");
        QTest::addColumn<QStringList>("certificates");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("installed");
        // Nothing is expected to answer on this loopback port, so the certificate cannot be
        // fetched and put in place.
        const QStringList unreachable{"https://127.0.0.1:1/root.cer"};
        QTest::newRow("crypto provider, certificate not in place")
            << InstallKitType::CryptoPro << unreachable << "checked:0" << "certs:0";
        QTest::newRow("crypto provider, no certificates") << InstallKitType::CryptoProRutoken
                                                          << QStringList{} << "checked:1"
                                                          << "certs:1";
        // Has the same certificate address as the first row, which shows that the kit type alone
        // turns both results from 0 to 1.
        QTest::newRow("no crypto provider") << InstallKitType::JacartaWeb << unreachable
                                            << "checked:1" << "certs:1";
    }
    void completeKit() {
        QFETCH(InstallKitType, kit);
        QFETCH(QStringList, certificates);
        QFETCH(QString, checked);
        QFETCH(QString, installed);
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        std::shared_ptr<Configuration> cfg =
            ConfigurationOf({std::make_shared<ScriptedPackage>("a", Status::Ok)});
        // The same package goes into the lists of all three kits, so the rows differ only in kit
        // type and certificates.
        const Kavrel::Core::Packages packages = cfg->GetPackages(InstallKitType::CryptoPro);
        cfg->SetCryptoProRutokenPackages(packages);
        cfg->SetJacartaWebPackages(packages);
        std::vector<std::string> urls;
        for (const QString& url : certificates)
            urls.push_back(url.toStdString());
        cfg->SetRootCertsUrls(urls);
        connector->SetCfg(cfg);
        connector->SetPkgsType(kit);
        connector->CheckPkgs();
        // The check sends two events, one for the package and the result. The configuration adds
        // three more, which makes the five awaited below; starting it only after the first two
        // keeps the order of the list fixed.
        QTRY_COMPARE_WITH_TIMEOUT(r.events.size(), 2, 10000);
        connector->ConfigPkgs();
        QTRY_COMPARE_WITH_TIMEOUT(r.events.size(), 5, 10000);
        Settle();
        QCOMPARE(r.events, (QStringList{"a:7:0", checked, "a:7:0", "configured:1", installed}));
        // LastRun is now the configuration's run, and its verdict has to fail exactly in the row
        // where the certificates were not installed.
        QCOMPARE(connector->LastRun()->GetVerdict().failed, installed == "certs:0");
    }

    // The check is the engine's: the certificates are looked at even when a
    // package is missing, and the window's check says what check says.
    void checkLooksAtCertificatesWithPackagesMissing_data() {
        // Both rows expect checked:0, since a package is missing either way; the column changes
        // only what the certificate steps say.
        QTest::addColumn<bool>("certsPresent");
        QTest::newRow("certificates missing too") << false;
        QTest::newRow("certificates in place") << true;
    }
    void checkLooksAtCertificatesWithPackagesMissing() {
        QFETCH(bool, certsPresent);
        EngineWorld world;
        auto cfg = WorldConfiguration(world);
        // The csp entry is left out, which is the missing package.
        world.installed = {{"cades", "2.0.3"}, {"panel", "1.1"}};
        if (certsPresent)
            world.store = Kavrel::Core::RootStore{{std::string(40, 'a'), {"CN=root-one", "2036"}},
                                                  {std::string(40, 'b'), {"CN=root-two", "2036"}}};
        // Declared before the connector, which is given only its address, so that it is destroyed
        // after the connector.
        WorldMachine machine(world);
        auto connector = std::make_shared<CoreConnector>();
        connector->SetMachine(&machine);
        Recorder r(connector.get());
        connector->SetCfg(cfg);
        connector->SetPkgsType(InstallKitType::CryptoPro);
        connector->CheckPkgs();
        // Waits for the closing report by its prefix, so the number of package reports before it
        // does not matter.
        QTRY_VERIFY_WITH_TIMEOUT(r.events.filter("checked:").size() == 1, 10000);
        Settle();
        QCOMPARE(r.events.filter("checked:"), QStringList{"checked:0"});
        const auto run = connector->LastRun();
        QVERIFY(run && run->Done());
        // A check plans without acting: "add" for a certificate that is not in the store, "none"
        // for one that is.
        const char* expected = certsPresent ? "none" : "add";
        for (const auto& e : run->Certificates())
            QCOMPARE(Kavrel::Engine::ActionWord(e.action), expected);
        Kavrel::Engine::Observer quiet;
        // A second engine runs the same check directly on this thread. It shares the world with
        // the window's run, so it may start only after Settle.
        Kavrel::Engine::KitEngine check(cfg, InstallKitType::CryptoPro, Kavrel::Engine::Mode::Check,
                                        machine);
        const auto verdict = check.Run(quiet);
        QCOMPARE(Actions(*run), Actions(check));
        QCOMPARE(QString::fromStdString(run->GetVerdict().en), QString::fromStdString(verdict.en));
        // Two checks have gone by and the store must be as it was, with 2 certificates or 0, even
        // where the plan said "add".
        QCOMPARE(world.store->size(), std::size_t(certsPresent ? 2 : 0));
    }

    // The window and apply on the same machine: the same steps, the same
    // outcomes, the same machine afterwards, and a check that then agrees.
    void parityWithApply_data() {
        // The function is applied to two separate worlds, so it has to produce the same state each
        // time it is called.
        QTest::addColumn<WorldSetup>("setup");
        QTest::addColumn<int>("failing");  // 1: the CSP's install, 2: the panel's
        // The state in which nothing is left to do. The rows below capture this lambda by value,
        // because they are run after this function has returned.
        const auto configured = [](EngineWorld& w) {
            w.installed = {{"csp", "5.0.1"}, {"cades", "2.0.3"}, {"panel", "1.1"}};
            w.sites = EngineWorld::Sites{"https://a.example", "https://b.example"};
            w.store = Kavrel::Core::RootStore{{std::string(40, 'a'), {"CN=root-one", "2036"}},
                                              {std::string(40, 'b'), {"CN=root-two", "2036"}}};
        };
        QTest::newRow("clean machine") << WorldSetup([](EngineWorld&) {}) << 0;
        QTest::newRow("configured") << WorldSetup(configured) << 0;
        // Starts from the configured machine and spoils two things: the csp version drops from
        // 5.0.1 to 4.0, and the two sites give way to one unrelated site.
        QTest::newRow("too old, foreign site")
            << WorldSetup([configured](EngineWorld& w) {
                   configured(w);
                   w.installed["csp"] = "4.0";
                   w.sites = EngineWorld::Sites{"https://intranet.local"};
               })
            << 0;
        QTest::newRow("optional package failing") << WorldSetup([](EngineWorld&) {}) << 2;
        QTest::newRow("mandatory package failing") << WorldSetup([](EngineWorld&) {}) << 1;
        // The store is emptied and adding to it fails, so the packages are in order and the
        // certificate step is the one that goes wrong.
        QTest::newRow("certificate failing")
            << WorldSetup([configured](EngineWorld& w) {
                   configured(w);
                   w.store->clear();
                   w.storeAddFails = true;
               })
            << 0;
        // Resetting the optional means the site list could not be read, which is not the same as a
        // list that is empty.
        QTest::newRow("sites unreadable")
            << WorldSetup([configured](EngineWorld& w) { configured(w); w.sites.reset(); }) << 0;
    }
    // Runs the connector on one world and the engine on another, both prepared in the same order,
    // so neither run can profit from what the other installed.
    void parityWithApply() {
        QFETCH(WorldSetup, setup);
        QFETCH(int, failing);
        const Status csp = failing == 1 ? Status::InstallFailed : Status::Ok;
        const Status panel = failing == 2 ? Status::InstallFailed : Status::Ok;

        EngineWorld windowWorld;
        auto windowCfg = WorldConfiguration(windowWorld, csp, panel);
        setup(windowWorld);
        WorldMachine windowMachine(windowWorld);
        auto connector = std::make_shared<CoreConnector>();
        connector->SetMachine(&windowMachine);
        Recorder r(connector.get());
        connector->SetCfg(windowCfg);
        connector->SetPkgsType(InstallKitType::CryptoPro);
        connector->ConfigPkgs();
        // The certificates' report is the last one of a configuration, so the run is over when it
        // arrives.
        QTRY_VERIFY_WITH_TIMEOUT(r.events.filter("certs:").size() == 1, 10000);
        Settle();
        const auto windowRun = connector->LastRun();
        QVERIFY(windowRun);

        EngineWorld applyWorld;
        auto applyCfg = WorldConfiguration(applyWorld, csp, panel);
        setup(applyWorld);
        WorldMachine applyMachine(applyWorld);
        Kavrel::Engine::Observer quiet;
        Kavrel::Engine::KitEngine apply(applyCfg, InstallKitType::CryptoPro,
                                        Kavrel::Engine::Mode::Apply, applyMachine);
        const auto verdict = apply.Run(quiet);

        QCOMPARE(Actions(*windowRun), Actions(apply));
        QCOMPARE(VerdictOf(windowRun->GetVerdict()), VerdictOf(verdict));
        // The reports the screen gets say what the steps came to; the
        // configuration's last one comes after the verdict is there.
        const auto& packages = apply.Packages();
        // Looks at failsKit and not at failure in general: a package may fail without failing the
        // kit, and then "configured:1" is still expected.
        const bool packagesGoOn =
            std::none_of(packages.begin(), packages.end(), [](const auto& e) { return e.failsKit; });
        const auto& certs = apply.Certificates();
        const bool certsInStore = std::none_of(certs.begin(), certs.end(), [](const auto& e) {
            return e.action == Kavrel::Engine::Action::Failed;
        });
        // The filter keeps the relative order, so this also requires the packages' result to come
        // before the certificates' result.
        QCOMPARE(r.events.filter(QRegularExpression("^(configured|certs):")),
                 (QStringList{QString("configured:%1").arg(packagesGoOn),
                              QString("certs:%1").arg(certsInStore)}));
        QVERIFY(windowRun->Done());
        QVERIFY(windowWorld.installed == applyWorld.installed);
        QVERIFY(windowWorld.sites == applyWorld.sites);
        QCOMPARE(Thumbprints(windowWorld.store), Thumbprints(applyWorld.store));

        // Afterwards the window's check and check agree too.
        r.events.clear();
        connector->CheckPkgs();
        QTRY_VERIFY_WITH_TIMEOUT(r.events.filter("checked:").size() == 1, 10000);
        // The window has just checked its own world and this engine checks the other one. They
        // agree only if both runs left equal machines behind.
        Kavrel::Engine::KitEngine check(applyCfg, InstallKitType::CryptoPro,
                                        Kavrel::Engine::Mode::Check, applyMachine);
        const bool complete = check.Run(quiet).complete;
        QCOMPARE(r.events.filter("checked:").first(), QString("checked:%1").arg(complete));
        // A check made straight after the apply has to confirm what the apply said about
        // completeness.
        QCOMPARE(complete, verdict.complete);

        // And the readiness check reads certificates and sites the same way.
        Kavrel::Readiness::Context context;
        // Readiness reads the world that was applied to, through the same machine object as the
        // check above, so the two can be compared.
        context.kit = InstallKitType::CryptoPro;
        context.configuration = applyCfg;
        context.machine = &applyMachine;
        using Kavrel::Readiness::CheckStatus;
        const auto& checked = check.Certificates();
        // With an empty certificate list all_of gives true, so nothing to install counts as in
        // place.
        const bool certsInPlace =
            std::all_of(checked.begin(), checked.end(), [](const auto& e) {
                return e.action == Kavrel::Engine::Action::None;
            });
        const auto certsCheck = Kavrel::Readiness::Run(context, "root_certificates");
        // Compares two truth values, so it fails in both directions: readiness content while a
        // step is pending, and readiness complaining while none is.
        QVERIFY2((certsCheck.status == CheckStatus::Ok) == certsInPlace, certsCheck.reasonEn.c_str());
        const auto sitesCheck = Kavrel::Readiness::Run(context, "trusted_sites");
        QVERIFY2((sitesCheck.status == CheckStatus::Ok) ==
                     (check.TrustedSites().action == Kavrel::Engine::Action::None),
                 sitesCheck.reasonEn.c_str());
    }

    // Package a is already there and gives one report. Package b is scripted as not found, so it
    // is installed: progress 30 and 100 under status 5, then its outcome 0.
    void configureRunAndRootCertsInOrder() {
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        Pkgs pkgs{std::make_shared<ScriptedPackage>("a", Status::Ok),
                  std::make_shared<ScriptedPackage>("b", Status::NotFound, Status::Ok, Status::Ok,
                                                    true, std::vector<int>{30, 100})};
        connector->SetCfg(ConfigurationOf(pkgs));
        connector->SetPkgsType(InstallKitType::CryptoPro);
        connector->ConfigPkgs();
        const QStringList expected{"a:7:0", "b:5:30", "b:5:100", "b:0:0", "configured:1",
                                   "certs:1"};
        // The whole list is retried until it matches, so order and content are checked in one
        // step.
        QTRY_COMPARE_WITH_TIMEOUT(r.events, expected, 10000);
    }

    // Clearing lets the package in progress finish and report but starts no further one, and
    // neither closing report is sent.
    void clearDuringSecondOfFour() {
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        Pkgs pkgs;
        for (const char* n : {"a", "b", "c", "d"})
            pkgs.push_back(std::make_shared<ScriptedPackage>(n, Status::Ok));
        connector->SetCfg(ConfigurationOf(pkgs));
        connector->SetPkgsType(InstallKitType::CryptoPro);
        // The hold is set before the run starts, since the worker could otherwise be past b before
        // the test gets to it.
        pkgs[1]->HoldNextCall();
        connector->ConfigPkgs();
        // From here the worker is known to be inside b. Clearing before the release is what makes
        // the outcome certain; the other way round c might already have begun.
        QVERIFY(pkgs[1]->WaitEntered());
        connector->ClearTasks();
        pkgs[1]->Release();
        Settle();
        QCOMPARE(r.events, (QStringList{"a:7:0", "b:7:0"}));
        QCOMPARE(pkgs[2]->configures + pkgs[3]->configures, 0);
    }

    // A pause takes effect between packages: a, already running, completes and reports, and b
    // waits until the pause is lifted.
    void pauseHoldsTheNextPackage() {
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        Pkgs pkgs{std::make_shared<ScriptedPackage>("a", Status::Ok),
                  std::make_shared<ScriptedPackage>("b", Status::Ok)};
        connector->SetCfg(ConfigurationOf(pkgs));
        connector->SetPkgsType(InstallKitType::CryptoPro);
        pkgs[0]->HoldNextCall();
        connector->ConfigPkgs();
        QVERIFY(pkgs[0]->WaitEntered());
        connector->PauseConfigure(true);
        pkgs[0]->Release();
        QTRY_COMPARE_WITH_TIMEOUT(r.events, QStringList{"a:7:0"}, 10000);
        // That nothing happens can only be shown by giving it time to happen, so the list is
        // compared again after this wait.
        QTest::qWait(200);
        QCOMPARE(r.events, QStringList{"a:7:0"});
        QCOMPARE(pkgs[1]->configures, 0);
        connector->PauseConfigure(false);
        QTRY_COMPARE_WITH_TIMEOUT(
            r.events, (QStringList{"a:7:0", "b:7:0", "configured:1", "certs:1"}), 10000);
    }

    // Gives up the test's reference while the worker is inside a. The run must stop without
    // touching b or sending a result, and no task may keep the connector alive.
    void destroyedWithTasksQueued() {
        auto connector = std::make_shared<CoreConnector>();
        auto r = std::make_unique<Recorder>(connector.get());
        Pkgs pkgs{std::make_shared<ScriptedPackage>("a", Status::Ok),
                  std::make_shared<ScriptedPackage>("b", Status::Ok),
                  std::make_shared<ScriptedPackage>("c", Status::Ok)};
        connector->SetCfg(ConfigurationOf(pkgs));
        connector->SetPkgsType(InstallKitType::CryptoPro);
        pkgs[0]->HoldNextCall();
        connector->CheckPkgs();
        QVERIFY(pkgs[0]->WaitEntered());
        // The weak pointer does not own the connector, so it can tell whether anything else still
        // does once the run has wound down.
        std::weak_ptr<CoreConnector> watch = connector;
        connector.reset();
        pkgs[0]->Release();
        Settle();
        QVERIFY(watch.expired());
        // Whether a's own report still arrives is left open; only what would have come after it is
        // ruled out.
        QVERIFY(!r->events.contains("b:7:0"));
        QVERIFY(r->events.filter("checked").isEmpty());
    }

    // No configuration is set. Both runs still send their closing reports, with 0, so a listener
    // is not left waiting.
    void missingConfigurationFailsTheRun() {
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        connector->CheckPkgs();
        connector->ConfigPkgs();
        QTRY_COMPARE_WITH_TIMEOUT(r.events, (QStringList{"checked:0", "configured:0", "certs:0"}),
                                  10000);
    }

    // Differs from having no configuration in the last event: the document exists and lists no
    // certificates, so that part succeeds with 1 while the empty package list fails the run.
    void emptyKitFailsTheRun() {
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        connector->SetCfg(ConfigurationOf({}));
        connector->SetPkgsType(InstallKitType::CryptoPro);
        connector->CheckPkgs();
        connector->ConfigPkgs();
        QTRY_COMPARE_WITH_TIMEOUT(r.events, (QStringList{"checked:0", "configured:0", "certs:1"}),
                                  10000);
        QVERIFY(connector->LastRun()->GetVerdict().failed);
    }

    // A failed download still ends with the "cfg" event, and the connector keeps the configuration
    // it had.
    void unreachableServiceKeepsConfiguration() {
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        auto previous = ConfigurationOf({std::make_shared<ScriptedPackage>("a", Status::Ok)});
        connector->SetCfg(previous);
        // This global address stays changed for the tests that follow; the one after this does not
        // download.
        GlobalHolder::CfgJsonUrl() = "https://127.0.0.1:1/api/resources/download/linux_deb_config.json";
        connector->DownloadCfg();
        QTRY_COMPARE_WITH_TIMEOUT(r.events, QStringList{"cfg"}, 30000);
        Settle();
        QCOMPARE(r.events, QStringList{"cfg"});
        // Compares the pointers, so it must be the very same object and not an equal copy.
        QCOMPARE(connector->GetCfg(), previous);
    }

    // The whole chain on real parts: a document read by the reader, checked
    // against this machine's dpkg database.
    void checkAgainstRealDpkg() {
        if (QStandardPaths::findExecutable("dpkg-query").isEmpty())
            QSKIP("no dpkg on this machine");
        QTemporaryDir dir;
        QFile doc(dir.filePath("config.json"));
        QVERIFY(doc.open(QIODevice::WriteOnly));
        // The first package asks for dpkg itself at version 1.0 or later, the second for a name
        // that should not exist. The second lacks the mandatory flag and still makes the result
        // checked:0.
        doc.write(R"({"installationPackages": [
            {"packageTag": "CryptoProCSP", "displayName": "dpkg itself", "mandatoryDelivery": true,
             "minimumRequiredVersion": "1.0",
             "additionally": {"packageManager": "deb", "packages": ["dpkg"]}},
            {"packageTag": "RutokenDrivers", "displayName": "absent",
             "additionally": {"packageManager": "deb", "packages": ["kavrel-no-such-package"]}}
        ]})");
        // Closing writes out the buffered text before the reader opens the file by name.
        doc.close();
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        connector->SetCfg(Kavrel::Engine::Json::CreateCfg(doc.fileName().toStdString()));
        QVERIFY(connector->GetCfg());
        connector->SetPkgsType(InstallKitType::CryptoPro);
        connector->CheckPkgs();
        QTRY_COMPARE_WITH_TIMEOUT(
            r.events, (QStringList{"dpkg itself:7:0", "absent:6:0", "checked:0"}), 60000);
    }

private:
    // The folder is removed with the test object, after cleanupTestCase has stopped the worker
    // that may write there.
    QTemporaryDir dir_;
};

// Creates the application object, whose thread the recorder compares against, and runs the private
// slots in the order they are declared. The moc file is included because the Q_OBJECT classes are
// defined in this source file.
QTEST_MAIN(TestConnector)
#include "test_connector.moc"
