/*
 * Drives CoreConnector with scripted packages and compares the exact sequence of signals it sends.
 * A typical case builds a configuration, selects a kit, queues work and waits for the recorder's
 * list of events to match. The work runs on one global worker, started before the first case and
 * stopped after the last, so cases drain it when they must show that nothing more arrives.
 * Packages that can be held in the middle of a call make the cancel, pause and destroy cases
 * repeatable. The last case swaps the scripted parts for a real document and the machine's dpkg.
 */
#include <QtTest>

#include "core/global_holder.h"
#include "core/logger.h"
#include "qdependent/core_connector.h"
#include "qdependent/json.h"
#include "qdependent/resource_loader.h"
#include "scripted_package.h"

using Kavrel::Core::Configuration;
using Kavrel::Core::GlobalHolder;
using Kavrel::Core::InstallKitType;
using Kavrel::QDependent::CoreConnector;
using Status = Kavrel::Core::Status;

// Needed for the test data column that holds a kit type.
Q_DECLARE_METATYPE(InstallKitType)

// Lives on the GUI thread, so every signal reaches it as a queued call, as
// it reaches the screens.
class Recorder : public QObject {
    Q_OBJECT
public:
    // Turns each signal into a short string, so a whole run can be compared as one list. Passing
    // this as the context object makes the slots run on the recorder's thread, and the list
    // therefore needs no lock.
    explicit Recorder(CoreConnector* c) {
        connect(c, &CoreConnector::CfgDownloaded, this, [this] { events << "cfg"; });
        connect(c, &CoreConnector::PkgStatusUpdated, this,
                [this](const QString& name, Status s, int p) {
                    QVERIFY(QThread::currentThread() == qApp->thread());
                    // Name, status and progress: package b with status 5 at 30 becomes "b:5:30".
                    events << QString("%1:%2:%3").arg(name).arg(int(s)).arg(p);
                });
        connect(c, &CoreConnector::PkgsChecked, this,
                [this](bool ok) { events << QString("checked:%1").arg(ok); });
        connect(c, &CoreConnector::PkgsConfigured, this,
                [this](bool ok) { events << QString("configured:%1").arg(ok); });
        connect(c, &CoreConnector::RootCertsInstalled, this,
                [this](bool ok) { events << QString("certs:%1").arg(ok); });
    }
    QStringList events;
};

namespace {

using Pkgs = std::vector<std::shared_ptr<ScriptedPackage>>;

// Puts the same packages into the full list and the CryptoPro kit, so a case must select that kit
// to reach them. The list shares the package objects, which lets a case go on holding, releasing
// and inspecting them through its own pointers.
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
    // The marker task gets its turn after the work posted before it. The wait that follows runs
    // the event loop, so signals already sent from the worker reach the recorder.
    GlobalHolder::GetWorker().Post([&] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
    QTest::qWait(50);
}

}  // namespace

class TestConnector : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        GlobalHolder::DataDir() = dir_.path().toStdString();
        GlobalHolder::DownloadDir() = dir_.path().toStdString();
        Kavrel::Core::Logger::Enable(true);
        Kavrel::QDependent::ResourceLoader::RegisterMetatypes();
        // Every case posts to this worker, so it has to run before the first one.
        GlobalHolder::GetWorker().Start();
    }
    // Stopped while the temporary directory still exists, since that is removed only with the test
    // object.
    void cleanupTestCase() { GlobalHolder::GetWorker().Stop(); }

    void checkRun_data() {
        QTest::addColumn<QList<int>>("installed");
        QTest::addColumn<QStringList>("expected");
        // The numbers are scripted statuses: 0 is reported as 7, while 6 stays 6. A single missing
        // package turns the final result to 0, but the packages after it are still checked and
        // reported.
        QTest::newRow("all found") << QList<int>{0, 0, 0}
                                   << QStringList{"a:7:0", "b:7:0", "c:7:0", "checked:1"};
        QTest::newRow("first missing") << QList<int>{6, 0, 0}
                                       << QStringList{"a:6:0", "b:7:0", "c:7:0", "checked:0"};
        QTest::newRow("last missing") << QList<int>{0, 0, 6}
                                      << QStringList{"a:7:0", "b:7:0", "c:6:0", "checked:0"};
    }
    void checkRun() {
        QFETCH(QList<int>, installed);
        QFETCH(QStringList, expected);
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        Pkgs pkgs;
        const char* names[] = {"a", "b", "c"};
        for (int i = 0; i < installed.size(); ++i)
            pkgs.push_back(std::make_shared<ScriptedPackage>(names[i], Status(installed[i])));
        connector->SetCfg(ConfigurationOf(pkgs));
        connector->SetPkgsType(InstallKitType::CryptoPro);
        QCOMPARE(GlobalHolder::ChosenInstallKit(), InstallKitType::CryptoPro);
        connector->CheckPkgs();
        // Waits for the number of events only; draining the worker then gives a surplus event the
        // chance to show up before the exact comparison.
        QTRY_COMPARE_WITH_TIMEOUT(r.events.size(), expected.size(), 10000);
        Settle();
        QCOMPARE(r.events, expected);
    }

    // Every package found is not yet a complete kit: a kit with the crypto
    // provider also needs the document's root certificates in its store; a
    // kit without one has no store and is complete without them.
    void completeKit_data() {
        QTest::addColumn<InstallKitType>("kit");
        QTest::addColumn<QStringList>("certificates");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("installed");
        // A loopback address makes the download fail without depending on an outside network.
        const QStringList unreachable{"https://127.0.0.1:1/root.cer"};
        QTest::newRow("crypto provider, certificate not in place")
            << InstallKitType::CryptoPro << unreachable << "checked:0" << "certs:0";
        QTest::newRow("crypto provider, no certificates") << InstallKitType::CryptoProRutoken
                                                          << QStringList{} << "checked:1"
                                                          << "certs:1";
        // The same unreachable certificate does no harm here, which shows that this kit ignores
        // the list.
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
        // All three kits get the same single package, so a differing result can come only from the
        // kit type and its certificates.
        const Kavrel::Core::Packages packages = cfg->GetPackages(InstallKitType::CryptoPro);
        cfg->SetCryptoProRutokenPackages(packages);
        cfg->SetJacartaWebPackages(packages);
        std::vector<std::string> urls;
        for (const QString& url : certificates)
            urls.push_back(url.toStdString());
        cfg->SetRootCertsUrls(urls);
        connector->SetCfg(cfg);
        connector->SetPkgsType(kit);
        // Both requests are queued without waiting in between; the expected list also proves that
        // they finish in that order.
        connector->CheckPkgs();
        connector->InstallRootCerts();
        QTRY_COMPARE_WITH_TIMEOUT(r.events.size(), 3, 10000);
        Settle();
        QCOMPARE(r.events, (QStringList{"a:7:0", checked, installed}));
    }

    void configureRunAndRootCertsInOrder() {
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        // Package a is already in place and yields one event. Package b is missing, so it is
        // installed: its scripted steps 30 and 100 appear as "b:5:30" and "b:5:100", followed by
        // the closing "b:0:0".
        Pkgs pkgs{std::make_shared<ScriptedPackage>("a", Status::Ok),
                  std::make_shared<ScriptedPackage>("b", Status::NotFound, Status::Ok, Status::Ok,
                                                    true, std::vector<int>{30, 100})};
        connector->SetCfg(ConfigurationOf(pkgs));
        connector->SetPkgsType(InstallKitType::CryptoPro);
        connector->ConfigPkgs();
        connector->InstallRootCerts();
        const QStringList expected{"a:7:0", "b:5:30", "b:5:100", "b:0:0", "configured:1",
                                   "certs:1"};
        QTRY_COMPARE_WITH_TIMEOUT(r.events, expected, 10000);
    }

    void clearDuringSecondOfFour() {
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        Pkgs pkgs;
        for (const char* n : {"a", "b", "c", "d"})
            pkgs.push_back(std::make_shared<ScriptedPackage>(n, Status::Ok));
        connector->SetCfg(ConfigurationOf(pkgs));
        connector->SetPkgsType(InstallKitType::CryptoPro);
        // Armed before the run starts, or the worker could pass package b before the hold takes
        // effect.
        pkgs[1]->HoldNextCall();
        connector->ConfigPkgs();
        // From here on the worker is known to be inside package b, so clearing hits a run that is
        // truly under way.
        QVERIFY(pkgs[1]->WaitEntered());
        connector->ClearTasks();
        pkgs[1]->Release();
        Settle();
        // The package in progress still finishes and reports, but c and d are not touched and no
        // "configured" event closes the cancelled run.
        QCOMPARE(r.events, (QStringList{"a:7:0", "b:7:0"}));
        QCOMPARE(pkgs[2]->configures + pkgs[3]->configures, 0);
    }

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
        // Pausing does not interrupt package a, which completes and reports; it takes effect
        // before package b.
        connector->PauseConfigure(true);
        pkgs[0]->Release();
        QTRY_COMPARE_WITH_TIMEOUT(r.events, QStringList{"a:7:0"}, 10000);
        // Gives package b time to start wrongly; without this wait the check below could pass
        // merely by being early.
        QTest::qWait(200);
        QCOMPARE(r.events, QStringList{"a:7:0"});
        QCOMPARE(pkgs[1]->configures, 0);
        connector->PauseConfigure(false);
        QTRY_COMPARE_WITH_TIMEOUT(r.events, (QStringList{"a:7:0", "b:7:0", "configured:1"}),
                                  10000);
    }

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
        // Observes the connector without keeping it alive, so the case can tell whether queued
        // tasks still own it after the drain.
        std::weak_ptr<CoreConnector> watch = connector;
        // Drops the test's reference while the worker is held inside package a. Whether a still
        // reports is left open; b and the final result must not appear.
        connector.reset();
        pkgs[0]->Release();
        Settle();
        QVERIFY(watch.expired());
        QVERIFY(!r->events.contains("b:7:0"));
        QVERIFY(r->events.filter("checked").isEmpty());
    }

    void missingConfigurationFailsTheRun() {
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        // Neither a configuration nor a kit is set, yet each request must answer with a failure,
        // so that a listener is not left waiting.
        connector->CheckPkgs();
        connector->InstallRootCerts();
        QTRY_COMPARE_WITH_TIMEOUT(r.events, (QStringList{"checked:0", "certs:0"}), 10000);
    }

    void emptyKitFailsTheRun() {
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        // With zero packages nothing is missing, but an empty kit must count as failed rather than
        // as complete.
        connector->SetCfg(ConfigurationOf({}));
        connector->SetPkgsType(InstallKitType::CryptoPro);
        connector->CheckPkgs();
        connector->ConfigPkgs();
        QTRY_COMPARE_WITH_TIMEOUT(r.events, (QStringList{"checked:0", "configured:0"}), 10000);
    }

    void unreachableServiceKeepsConfiguration() {
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        auto previous = ConfigurationOf({std::make_shared<ScriptedPackage>("a", Status::Ok)});
        connector->SetCfg(previous);
        GlobalHolder::CfgJsonUrl() = "https://127.0.0.1:1/api/resources/download/linux_deb_config.json";
        connector->DownloadCfg();
        // The "cfg" event says that the attempt is over, not that it succeeded; the pointer
        // comparison below shows that the earlier configuration object was kept.
        QTRY_COMPARE_WITH_TIMEOUT(r.events, QStringList{"cfg"}, 30000);
        Settle();
        QCOMPARE(r.events, QStringList{"cfg"});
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
        // The first entry asks for dpkg itself, at least version 1.0, and is found; the second
        // names a package that does not exist. Hence 7, then 6, and an overall 0.
        doc.write(R"({"installationPackages": [
            {"packageTag": "CryptoProCSP", "displayName": "dpkg itself", "mandatoryDelivery": true,
             "minimumRequiredVersion": "1.0",
             "additionally": {"packageManager": "deb", "packages": ["dpkg"]}},
            {"packageTag": "RutokenDrivers", "displayName": "absent",
             "additionally": {"packageManager": "deb", "packages": ["kavrel-no-such-package"]}}
        ]})");
        // Closing flushes the text to disk before the reader opens the file by name.
        doc.close();
        auto connector = std::make_shared<CoreConnector>();
        Recorder r(connector.get());
        connector->SetCfg(Kavrel::QDependent::Json::CreateCfg(doc.fileName().toStdString()));
        QVERIFY(connector->GetCfg());
        connector->SetPkgsType(InstallKitType::CryptoPro);
        connector->CheckPkgs();
        QTRY_COMPARE_WITH_TIMEOUT(
            r.events, (QStringList{"dpkg itself:7:0", "absent:6:0", "checked:0"}), 60000);
    }

private:
    // A member rather than a local, because the global data and download paths point into it for
    // all cases.
    QTemporaryDir dir_;
};

QTEST_MAIN(TestConnector)
#include "test_connector.moc"
