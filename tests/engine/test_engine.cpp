/*
 * Runs the kit engine against a simulated machine and checks what it decided, what it said and
 * what it left behind. Most tests are Qt data tables: a row carries a Setup that shapes an
 * EngineWorld, the kit, mode or part to run, and the expected results as short strings. The test
 * function builds the configuration and the world, wraps the world in a WorldMachine, runs a
 * KitEngine with an observer, then reads both the engine and the changed world. Package database
 * reads are tested apart, with a shell script standing in for dpkg-query, and the browser policy
 * with real files under a temporary root.
 */
#include <csignal>
#include <functional>

#include <QTemporaryDir>
#include <QtTest>

#include "core/global_holder.h"
#include "engine/kit_engine.h"
#include "fleet/report.h"
#include "support/engine_world.h"
#include "platform/linux/tools.h"
#include "support/scoped_limits.h"

using Kavrel::Core::InstallKitType;
using Kavrel::Core::Status;
using Kavrel::Engine::KitEngine;
using Kavrel::Engine::Mode;
using Kavrel::Engine::Part;

using Setup = std::function<void(EngineWorld&)>;
// QTest::addColumn and QFETCH carry these types inside QVariant, which needs them declared as
// metatypes. The macro specializes a template in the global namespace, so these lines have to stay
// outside the anonymous namespace below.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(Kavrel::Engine::Part)
Q_DECLARE_METATYPE(InstallKitType)

namespace {

// Keys of the root store, which is looked up by thumbprint. They stand for the first and second
// root certificate of the world's configuration, in that order: erasing kTwo from a configured
// world turns the certificate actions from "none none" into "none add".
const std::string kOne = std::string(40, 'a');
const std::string kTwo = std::string(40, 'b');

// Everything of the usual kit in place.
void Configured(EngineWorld& world) {
    // Whole containers are assigned, so a row that wants a variation calls Configured first and
    // changes a detail afterwards; the other way round the change would be lost. The intermediate
    // store is not touched, which is why the intermediates rows can use this setup both for
    // "absent" and as the base of "present".
    world.installed = {{"csp", "5.0.1"}, {"cades", "2.0.3"}, {"panel", "1.1"}};
    world.sites = EngineWorld::Sites{"https://a.example", "https://b.example"};
    world.store = Kavrel::Core::RootStore{{kOne, {"CN=root-one", "2036"}},
                                          {kTwo, {"CN=root-two", "2036"}}};
}

// Stops the run once a number of steps have finished, as a signal would.
class StopAfter : public Kavrel::Engine::Observer {
public:
    // A negative count means the run is never stopped, which is what the rows with -1 rely on.
    explicit StopAfter(int steps) : steps_(steps) {}
    void StepFinished(int, const std::string&, const std::string&) override { ++finished_; }
    // Zero lets the run go on; a signal number stops it and is named in the verdict. With steps_ =
    // 1 the answer is 0 until the first StepFinished makes finished_ 1, then SIGINT from there on,
    // so what has not been started is reported as skipped. A count of 0 would ask for the stop
    // before any step had finished.
    int StopRequested() override { return steps_ >= 0 && finished_ >= steps_ ? SIGINT : 0; }

private:
    int steps_;
    int finished_ = 0;
};

// A package of the platform whose installation only writes its line into
// the listing a stand-in dpkg-query prints: its detection and versions go
// through the run's one read of the package database, as on a machine.
class DatabasePackage : public Kavrel::Platform::Package {
public:
    // The minimum may be empty: the kv-drv and kv-panel packages have none, and an installed
    // version of either is then accepted. The version written by Install is kept apart from the
    // minimum, so kv-csp can ask for 5.0 and end up with 5.0.2.
    DatabasePackage(QString listing, const std::string& name, const std::string& minimum,
                    std::string installs, bool fails)
        : listing_(std::move(listing)), name_(name), installs_(std::move(installs)),
          fails_(fails) {
        // These base class fields are what the inherited detection works from, since this class
        // overrides nothing but Install. The same name serves as the displayed name and as the deb
        // package looked up in the listing.
        SetGuiName(name);
        SetMinimumRequiredVersion(minimum);
        SetAdditionally({{"packageManager", "deb"}, {"packages", name}});
    }
    // Rewrites the listing as a package manager would change its database: the other packages'
    // lines are kept, this package's old line is dropped and a new one is appended. The progress
    // callback goes unused. The file is closed when the method returns, so a query made after the
    // step sees the new state.
    Kavrel::Core::StepResult Install(const std::function<void(int)>&) const override {
        using Kavrel::Core::StepResult;
        QFile file(listing_);
        if (!file.open(QIODevice::ReadWrite))
            return StepResult::Failure(Status::InstallFailed, "cannot open the listing");
        // Dropping the old line makes an upgrade replace the version instead of listing the
        // package twice. The tab belongs to the prefix, so that a name which merely begins with
        // this one is not dropped too. The empty piece that split leaves after the final newline
        // is skipped, or blank lines would pile up.
        QByteArray lines;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty() && !line.startsWith(QByteArray::fromStdString(name_ + "\t")))
                lines += line + "\n";
        // A failed maintainer script leaves the package half installed.
        const std::string state = fails_ ? "install reinstreq half-installed" : "install ok installed";
        // A line is name, tab, state, tab, version. A failing kv-drv gives "kv-drv", "install
        // reinstreq half-installed" and "1.1": the version is there, yet the package must not
        // count as installed.
        lines += QByteArray::fromStdString(name_ + "\t" + state + "\t" + installs_ + "\n");
        // Reading left the position at the end of the file. resize(0) empties it and brings the
        // position back to the start, so the new lines replace the old content.
        const bool written = file.resize(0) && file.write(lines) == lines.size();
        // A failing package reports its failure after the listing has been changed, so the engine
        // has something new to read back even though the step did not succeed.
        return fails_ || !written ? StepResult::Failure(Status::InstallFailed, "post-installation script failed")
                                  : StepResult{};
    }

private:
    QString listing_;
    std::string name_;
    std::string installs_;
    bool fails_;
};

// Turns the world's sites into a list a table row can state. Sites that cannot be read become the
// single word "unreadable", which keeps them distinct from an empty list, where reading worked and
// found nothing.
QStringList SitesOf(const std::optional<EngineWorld::Sites>& sites) {
    QStringList list;
    if (!sites)
        return {"unreadable"};
    // The lists are compared in order, and the rows expect sorted addresses: adding b.example to
    // a.example and intranet.local is expected as a, b, intranet.
    for (const std::string& site : *sites)
        list << QString::fromStdString(site);
    return list;
}

}  // namespace

// The engine's outcome for each kind of machine: one table the window,
// check/apply and the readiness check all stand on.
class TestEngine : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once, before the first test function. The data directory is moved to the
    // temporary one before logging is switched on, so that what the code keeps under DataDir()
    // does not land in the user's own directory.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        Kavrel::Core::GlobalHolder::DataDir() = dir_.path().toStdString();
        Kavrel::Core::Logger::Enable(true);
    }

    // The expected actions are one string of three groups split by " | ": the packages in kit
    // order (csp, cades, panel), the root certificates, and the trusted sites. The verdict string
    // has three flags. Outside apply, changes=1 means there is something to change, not that
    // anything was changed.
    void outcomes_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("failing");  // 1: the CSP's install, 2: the panel's
        QTest::addColumn<InstallKitType>("kit");
        QTest::addColumn<Mode>("mode");
        // -1 for a run left to finish, otherwise the number of finished steps after which
        // StopAfter asks for the stop.
        QTest::addColumn<int>("stopAfter");
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QStringList>("sitesAfter");  // in the world, after the run
        QTest::addColumn<QStringList>("installs");
        const InstallKitType csp = InstallKitType::CryptoPro;
        const QStringList ab{"https://a.example", "https://b.example"};
        const QStringList abForeign{"https://a.example", "https://b.example", "https://intranet.local"};
        // An empty set, not an unset one: the sites can be read and there are none. An unset value
        // would make the run fail instead of configuring them, as the "sites unreadable" row
        // shows.
        const Setup nothing = [](EngineWorld& w) { w.sites = EngineWorld::Sites{}; };
        const Setup configured = Configured;

        QTest::newRow("all present, check")
            << configured << 0 << csp << Mode::Check << -1 << "none none none | none none | none"
            << "failed=0 complete=1 changes=0" << ab << QStringList{};
        QTest::newRow("all present, apply changes nothing")
            << configured << 0 << csp << Mode::Apply << -1 << "none none none | none none | none"
            << "failed=0 complete=1 changes=0" << ab << QStringList{};
        // Check and dry run decide exactly what apply would do, so these two rows and the apply
        // row below share one actions string. They differ in the verdict and the aftermath:
        // complete stays 0, no site is written and nothing is installed.
        QTest::newRow("clean machine, check")
            << nothing << 0 << csp << Mode::Check << -1
            << "install install install | add add | configure"
            << "failed=0 complete=0 changes=1" << QStringList{} << QStringList{};
        QTest::newRow("clean machine, dry run changes nothing")
            << nothing << 0 << csp << Mode::DryRun << -1
            << "install install install | add add | configure"
            << "failed=0 complete=0 changes=1" << QStringList{} << QStringList{};
        QTest::newRow("clean machine, apply")
            << nothing << 0 << csp << Mode::Apply << -1
            << "install install install | add add | configure"
            << "failed=0 complete=1 changes=1" << ab << QStringList{"csp", "cades", "panel"};
        QTest::newRow("one missing, apply")
            << Setup([](EngineWorld& w) { Configured(w); w.installed.erase("panel"); }) << 0 << csp
            << Mode::Apply << -1 << "none none install | none none | none"
            << "failed=0 complete=1 changes=1" << ab << QStringList{"panel"};
        QTest::newRow("one too old, apply upgrades")
            << Setup([](EngineWorld& w) { Configured(w); w.installed["csp"] = "4.0"; }) << 0 << csp
            << Mode::Apply << -1 << "upgrade none none | none none | none"
            << "failed=0 complete=1 changes=1" << ab << QStringList{"csp"};
        QTest::newRow("one too old, check")
            << Setup([](EngineWorld& w) { Configured(w); w.installed["csp"] = "4.0"; }) << 0 << csp
            << Mode::Check << -1 << "upgrade none none | none none | none"
            << "failed=0 complete=0 changes=1" << ab << QStringList{};
        // The panel is optional, so its failure leaves failed=0 but still keeps the kit from being
        // complete. The world's list of installs leaves out a package whose installation failed,
        // hence csp and cades alone.
        QTest::newRow("optional package failing: the kit goes on")
            << nothing << 2 << csp << Mode::Apply << -1
            << "install install failed | add add | configure"
            << "failed=0 complete=0 changes=1" << ab << QStringList{"csp", "cades"};
        // A failed mandatory package fails the run without ending it: the later packages, the
        // certificates and the sites are still dealt with. changes=1 is true beside failed=1,
        // because those later steps did change the machine.
        QTest::newRow("mandatory package failing")
            << nothing << 1 << csp << Mode::Apply << -1
            << "failed install install | add add | configure"
            << "failed=1 complete=0 changes=1" << ab << QStringList{"cades", "panel"};
        QTest::newRow("a certificate missing, check: incomplete")
            << Setup([](EngineWorld& w) { Configured(w); w.store->erase(kTwo); })
            << 0 << csp << Mode::Check << -1 << "none none none | none add | none"
            << "failed=0 complete=0 changes=1" << ab << QStringList{};
        // The missing site shows up twice, in the sites group and as "configure" on cades: the
        // plug-in is installed and new enough, but its configuration is not finished. On a clean
        // machine the same package says "install" instead, which covers both.
        QTest::newRow("a site missing, check: incomplete")
            << Setup([](EngineWorld& w) { Configured(w); w.sites->erase("https://b.example"); })
            << 0 << csp << Mode::Check << -1 << "none configure none | none none | configure"
            << "failed=0 complete=0 changes=1" << QStringList{"https://a.example"} << QStringList{};
        // Two of the three groups are in order and the one attempted change is refused, so the
        // verdict is failed=1 with changes=0: a decision to add that did not succeed is not
        // counted as a change.
        QTest::newRow("certificate failing")
            << Setup([](EngineWorld& w) { Configured(w); w.store->erase(kTwo); w.storeAddFails = true; })
            << 0 << csp << Mode::Apply << -1 << "none none none | none failed | none"
            << "failed=1 complete=0 changes=0" << ab << QStringList{};
        // The store holds this certificate, yet the check still fails. The document gives an
        // address, and without reading what is there no thumbprint can be looked up, so the engine
        // reports a failure and does not guess that it is in place.
        QTest::newRow("certificate unreadable in a check")
            << Setup([](EngineWorld& w) { Configured(w); w.certs["https://certs.example/two.cer"].unreadable = true; })
            << 0 << csp << Mode::Check << -1 << "none none none | none failed | none"
            << "failed=1 complete=0 changes=0" << ab << QStringList{};
        QTest::newRow("site write failing")
            << Setup([](EngineWorld& w) { Configured(w); w.sites = EngineWorld::Sites{}; w.sitesWriteFails = true; })
            << 0 << csp << Mode::Apply << -1 << "none failed none | none none | failed"
            << "failed=1 complete=0 changes=0" << QStringList{} << QStringList{};
        // If unreadable sites were taken for an empty list, writing the wanted ones would wipe
        // whatever the user had. The engine fails both the plug-in's configuration and the sites,
        // and leaves them as they were.
        QTest::newRow("sites unreadable: nothing written, nothing deleted")
            << Setup([](EngineWorld& w) { Configured(w); w.sites.reset(); }) << 0 << csp
            << Mode::Apply << -1 << "none failed none | none none | failed"
            << "failed=1 complete=0 changes=0" << QStringList{"unreadable"} << QStringList{};
        QTest::newRow("sites present with a foreign one: left alone")
            << Setup([](EngineWorld& w) { Configured(w); w.sites->insert("https://intranet.local"); })
            << 0 << csp << Mode::Apply << -1 << "none none none | none none | none"
            << "failed=0 complete=1 changes=0" << abForeign << QStringList{};
        QTest::newRow("a site missing beside a foreign one: the union written")
            << Setup([](EngineWorld& w) {
                   // Wanted are a and b, present are a and intranet.local. The list is written as
                   // a whole, so it has to be the union: a, b and intranet.local. Writing just the
                   // wanted sites would drop the foreign one.
                   Configured(w);
                   w.sites = EngineWorld::Sites{"https://a.example", "https://intranet.local"};
               })
            << 0 << csp << Mode::Apply << -1 << "none configure none | none none | configure"
            << "failed=0 complete=1 changes=1" << abForeign << QStringList{};
        // Every kit with the crypto provider carries the root certificates.
        QTest::newRow("with JaCarta, clean machine, apply")
            << nothing << 0 << InstallKitType::CryptoProJacarta << Mode::Apply << -1
            << "install install install | add add | configure"
            << "failed=0 complete=1 changes=1" << ab << QStringList{"csp", "cades", "panel"};
        QTest::newRow("with JaCarta, a certificate missing, check: incomplete")
            << Setup([](EngineWorld& w) { Configured(w); w.store->erase(kTwo); })
            << 0 << InstallKitType::CryptoProJacarta << Mode::Check << -1
            << "none none none | none add | none"
            << "failed=0 complete=0 changes=1" << ab << QStringList{};
        QTest::newRow("with Rutoken, clean machine, apply")
            << nothing << 0 << InstallKitType::CryptoProRutoken << Mode::Apply << -1
            << "install install install | add add | configure"
            << "failed=0 complete=1 changes=1" << ab << QStringList{"csp", "cades", "panel"};
        // The certificate group is empty, hence the two spaces between the bars. The root store is
        // made unreadable on purpose: a kit with no certificate step must come out complete
        // without needing it.
        QTest::newRow("kit without the crypto provider: no certificate step")
            << Setup([](EngineWorld& w) { w.installed = {{"jcweb", "4.3"}}; w.store.reset(); })
            << 0 << InstallKitType::JacartaWeb << Mode::Check << -1 << "none |  | none"
            << "failed=0 complete=1 changes=0" << QStringList{} << QStringList{};
        // One finished step is csp. The stop is noticed before the next one, so cades, panel, both
        // certificates and the sites are skipped. An interrupted run counts as failed, and
        // changes=1 still admits that csp was installed.
        QTest::newRow("interrupted after the first package")
            << nothing << 0 << csp << Mode::Apply << 1
            << "install skipped skipped | skipped skipped | skipped"
            << "failed=1 complete=0 changes=1" << QStringList{} << QStringList{"csp"};
        // Three finished steps are the three packages. The sites are nevertheless configured while
        // the certificates are skipped: they are written as part of the plug-in's configuration,
        // before the certificates' turn. In the row above the run stopped ahead of cades, so there
        // they were skipped.
        QTest::newRow("interrupted before the certificates")
            << nothing << 0 << csp << Mode::Apply << 3
            << "install install install | skipped skipped | configure"
            << "failed=1 complete=0 changes=1" << ab << QStringList{"csp", "cades", "panel"};
    }
    void outcomes() {
        QFETCH(Setup, setup);
        QFETCH(int, failing);
        QFETCH(InstallKitType, kit);
        QFETCH(Mode, mode);
        QFETCH(int, stopAfter);
        EngineWorld world;
        // The two statuses are what installing the CSP and the panel will return, the CSP first.
        // Cades has no switch here, so it installs without failing.
        auto cfg = WorldConfiguration(world, failing == 1 ? Status::InstallFailed : Status::Ok,
                                      failing == 2 ? Status::InstallFailed : Status::Ok);
        setup(world);
        // Copies taken after the setup and before the run, so the comparison below measures what
        // the run did and not what the row prepared.
        const auto installedBefore = world.installed;
        const auto storeBefore = world.store;
        WorldMachine machine(world);
        KitEngine engine(cfg, kit, mode, machine);
        StopAfter observer(stopAfter);
        const auto verdict = engine.Run(observer);

        QTEST(Actions(engine), "actions");
        QTEST(VerdictOf(verdict), "verdict");
        QTEST(SitesOf(world.sites), "sitesAfter");
        QStringList installs;
        for (const std::string& name : world.installs)
            installs << QString::fromStdString(name);
        QTEST(installs, "installs");
        // Check and dry run must leave the machine alone. Comparing content would miss a write
        // that puts back the same sites, so the number of writes is checked as well.
        if (mode != Mode::Apply) {
            QVERIFY(world.installed == installedBefore);
            QCOMPARE(Thumbprints(world.store), Thumbprints(storeBefore));
            QCOMPARE(world.sitesWrites, 0);
        }
        QVERIFY2(!verdict.en.empty(), "every run says what became of it");
        // A version is what is installed, whether or not the step ran.
        for (const auto& e : engine.Packages()) {
            // Holds for every package entry, also for skipped and failed ones: the reported
            // version has to be the one detection gives now, not the one the step hoped to
            // install.
            QCOMPARE(QString::fromStdString(e.after),
                     QString::fromStdString(e.package->InstalledVersion()));
            if (e.action == Kavrel::Engine::Action::Failed) {
                // The order matters: QVERIFY2 leaves the function when it fails, so details.back()
                // below is not reached with an empty list. The last line of the tool's output must
                // also appear in the English sentence.
                QVERIFY2(!e.details.empty(), "a failure carries the tool's words");
                QVERIFY2(e.en.find(e.details.back()) != std::string::npos, e.en.c_str());
                QVERIFY(!e.ru.empty());
            }
        }
        // rfind with position 0 tests for a prefix: the interruption has to open the sentence, not
        // just be mentioned in it.
        if (stopAfter >= 0)
            QVERIFY2(verdict.en.rfind("interrupted by SIGINT", 0) == 0, verdict.en.c_str());
        // The readiness check's parts decide as the whole check does.
        if (mode == Mode::Check && stopAfter < 0) {
            // The part runs may reuse the same world because a check has just been shown to change
            // nothing. Whole action strings would differ, as a part skips the packages, so only
            // the matching group is compared: section(" | ", 1, 1) of "none none none | none add |
            // none" is "none add".
            Kavrel::Engine::Observer quiet;
            KitEngine certs(cfg, kit, mode, machine, Part::RootCertificates);
            certs.Run(quiet);
            KitEngine sites(cfg, kit, mode, machine, Part::TrustedSites);
            sites.Run(quiet);
            QCOMPARE(Actions(certs).section(" | ", 1, 1), Actions(engine).section(" | ", 1, 1));
            QCOMPARE(Kavrel::Engine::ActionWord(sites.TrustedSites().action),
                     Kavrel::Engine::ActionWord(engine.TrustedSites().action));
            QVERIFY(certs.Done() && sites.Done());
        }
    }

    // A part in apply does what the whole run does about it, and nothing
    // else: no package is installed.
    void partAlone_data() {
        // Completeness is judged for the part alone: on a clean machine the certificates' part
        // ends with complete=1 although no package is installed. What lies outside the part is
        // mostly "skipped"; the sites are the exception and read "none" when the certificates are
        // run alone.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Part>("part");
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QStringList>("sitesAfter");
        QTest::addColumn<int>("storeSize");
        const Setup nothing = [](EngineWorld& w) { w.sites = EngineWorld::Sites{}; };
        const QStringList ab{"https://a.example", "https://b.example"};
        QTest::newRow("certificates on a clean machine")
            << nothing << Part::RootCertificates << "skipped skipped skipped | add add | none"
            << "failed=0 complete=1 changes=1" << QStringList{} << 2;
        QTest::newRow("certificates in place") << Setup(Configured) << Part::RootCertificates
                                               << "skipped skipped skipped | none none | none"
                                               << "failed=0 complete=1 changes=0" << ab << 2;
        // Both certificates are expected as failed, so the first refusal does not keep the second
        // from being tried.
        QTest::newRow("certificate failing")
            << Setup([](EngineWorld& w) { w.storeAddFails = true; }) << Part::RootCertificates
            << "skipped skipped skipped | failed failed | none"
            << "failed=1 complete=0 changes=0" << QStringList{} << 0;
        QTest::newRow("sites on a clean machine")
            << nothing << Part::TrustedSites << "skipped skipped skipped | skipped skipped | configure"
            << "failed=0 complete=1 changes=1" << ab << 0;
        QTest::newRow("sites beside a foreign one")
            << Setup([](EngineWorld& w) { w.sites = EngineWorld::Sites{"https://intranet.local"}; })
            << Part::TrustedSites << "skipped skipped skipped | skipped skipped | configure"
            << "failed=0 complete=1 changes=1"
            << QStringList{"https://a.example", "https://b.example", "https://intranet.local"} << 0;
        QTest::newRow("sites registered") << Setup(Configured) << Part::TrustedSites
                                          << "skipped skipped skipped | skipped skipped | none"
                                          << "failed=0 complete=1 changes=0" << ab << 2;
        QTest::newRow("site write failing")
            << Setup([](EngineWorld& w) { w.sites = EngineWorld::Sites{}; w.sitesWriteFails = true; })
            << Part::TrustedSites << "skipped skipped skipped | skipped skipped | failed"
            << "failed=1 complete=0 changes=0" << QStringList{} << 0;
        QTest::newRow("sites unreadable: nothing written")
            << Setup([](EngineWorld& w) { w.sites.reset(); }) << Part::TrustedSites
            << "skipped skipped skipped | skipped skipped | failed" << "failed=1 complete=0 changes=0"
            << QStringList{"unreadable"} << 0;
    }
    void partAlone() {
        QFETCH(Setup, setup);
        QFETCH(Part, part);
        EngineWorld world;
        auto cfg = WorldConfiguration(world);
        setup(world);
        WorldMachine machine(world);
        KitEngine engine(cfg, InstallKitType::CryptoPro, Mode::Apply, machine, part);
        // A part is one step even when it handles two root certificates.
        QCOMPARE(engine.StepCount(), std::size_t(1));
        Kavrel::Engine::Observer quiet;
        const auto verdict = engine.Run(quiet);
        QTEST(Actions(engine), "actions");
        QTEST(VerdictOf(verdict), "verdict");
        QTEST(SitesOf(world.sites), "sitesAfter");
        // The column is int and QTEST needs the actual value to have the column's type, hence the
        // cast. An unset store counts as 0, the same as an empty one.
        QTEST(int(world.store ? world.store->size() : 0), "storeSize");
        QVERIFY(world.installs.empty());
        QVERIFY2(!verdict.en.empty(), "every run says what became of it");
    }

    // The document's intermediates go into their own store in the
    // certificate step, after the roots, on the same terms: found by
    // thumbprint, added only by apply, a failure failing the run.
    void intermediates_data() {
        // The rows differ from the outcomes table in two ways: the actions column holds the
        // intermediates alone, and a fragment of the verdict's sentence is expected, because the
        // wording follows the mode. The same missing certificate is "added" by apply, "to add" in
        // a dry run and "missing" in a whole check.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<InstallKitType>("kit");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<Part>("part");
        QTest::addColumn<QString>("actions");  // the intermediates'
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QStringList>("storeAfter");
        QTest::addColumn<QString>("said");  // in the verdict's sentence
        const InstallKitType csp = InstallKitType::CryptoPro;
        const QString kThree = QString(40, 'c');
        // The key is the thumbprint that the test function gives issuing.cer. With any other key
        // the certificate would be looked for, not found, and added.
        const Setup present = [](EngineWorld& w) {
            Configured(w);
            (*w.intermediateStore)[std::string(40, 'c')] = {"CN=issuing", "2030"};
        };
        QTest::newRow("absent, apply: added")
            << Setup(Configured) << csp << Mode::Apply << Part::Whole << "add"
            << "failed=0 complete=1 changes=1" << QStringList{kThree}
            << "1 intermediate certificate added";
        QTest::newRow("present, apply: left alone")
            << present << csp << Mode::Apply << Part::Whole << "none"
            << "failed=0 complete=1 changes=0" << QStringList{kThree} << "nothing changed";
        QTest::newRow("absent, dry run: nothing added")
            << Setup(Configured) << csp << Mode::DryRun << Part::Whole << "add"
            << "failed=0 complete=0 changes=1" << QStringList{}
            << "1 intermediate certificate to add";
        QTest::newRow("absent, check: incomplete")
            << Setup(Configured) << csp << Mode::Check << Part::Whole << "add"
            << "failed=0 complete=0 changes=1" << QStringList{}
            << "1 intermediate certificate missing";
        // The roots are already in place after Configured, so the refused addition is the
        // intermediate's. That lets the row pin the failure to its address in the sentence.
        QTest::newRow("the store refuses it: the run fails")
            << Setup([](EngineWorld& w) { Configured(w); w.storeAddFails = true; }) << csp
            << Mode::Apply << Part::Whole << "failed" << "failed=1 complete=0 changes=0"
            << QStringList{} << "intermediate certificate https://certs.example/issuing.cer failed";
        QTest::newRow("unreadable: the run fails, nothing added")
            << Setup([](EngineWorld& w) {
                   Configured(w);
                   w.certs["https://certs.example/issuing.cer"].unreadable = true;
               })
            << csp << Mode::Apply << Part::Whole << "failed" << "failed=1 complete=0 changes=0"
            << QStringList{} << "cannot fetch";
        QTest::newRow("with Rutoken, absent, apply")
            << Setup(Configured) << InstallKitType::CryptoProRutoken << Mode::Apply << Part::Whole
            << "add" << "failed=0 complete=1 changes=1" << QStringList{kThree} << "added";
        // The document still lists the intermediate, as the test sets it for every row. The kit
        // decides: the engine has no intermediate entries at all, and joining none gives the empty
        // string.
        QTest::newRow("kit without the crypto provider: none")
            << Setup([](EngineWorld& w) { w.installed = {{"jcweb", "4.3"}}; })
            << InstallKitType::JacartaWeb << Mode::Apply << Part::Whole << ""
            << "failed=0 complete=1 changes=0" << QStringList{} << "nothing changed";
        // The readiness check's fix: the intermediates alone, nothing else.
        QTest::newRow("part alone on a clean machine, apply")
            << Setup([](EngineWorld& w) { w.sites = EngineWorld::Sites{}; }) << csp << Mode::Apply
            << Part::IntermediateCertificates << "add" << "failed=0 complete=1 changes=1"
            << QStringList{kThree} << "1 intermediate certificate added";
        QTest::newRow("part alone, check")
            << Setup(Configured) << csp << Mode::Check << Part::IntermediateCertificates << "add"
            << "failed=0 complete=0 changes=1" << QStringList{} << "to add";
        QTest::newRow("part alone, present")
            << present << csp << Mode::Check << Part::IntermediateCertificates << "none"
            << "failed=0 complete=1 changes=0" << QStringList{kThree} << "in place";
    }
    void intermediates() {
        QFETCH(Setup, setup);
        QFETCH(InstallKitType, kit);
        QFETCH(Mode, mode);
        QFETCH(Part, part);
        EngineWorld world;
        auto cfg = WorldConfiguration(world);
        cfg->SetIntermediateCertsUrls({"https://certs.example/issuing.cer"});
        // This has to come before the setup. The "unreadable" row sets a flag on this very entry,
        // and assigning the entry afterwards would clear the flag again.
        world.certs["https://certs.example/issuing.cer"] = {std::string(40, 'c'), "CN=issuing"};
        setup(world);
        const auto rootsBefore = world.store;
        WorldMachine machine(world);
        KitEngine engine(cfg, kit, mode, machine, part);

        // The certificates' steps, in the order they ran.
        struct Steps : Kavrel::Engine::Observer {
            // Package steps are filtered out by name, so the list shows the certificates' order
            // whatever the kit installs. Names end in the file's name, not the whole address:
            // "intermediate certificate issuing.cer".
            void StepStarted(int, const std::string& name, const std::string&) override {
                if (name.find("certificate") != std::string::npos)
                    names << QString::fromStdString(name);
            }
            QStringList names;
        } steps;
        const auto verdict = engine.Run(steps);

        QStringList actions;
        for (const auto& e : engine.Intermediates())
            actions << Kavrel::Engine::ActionWord(e.action);
        QTEST(actions.join(' '), "actions");
        QTEST(VerdictOf(verdict), "verdict");
        QTEST(Thumbprints(world.intermediateStore), "storeAfter");
        QFETCH(QString, said);
        QVERIFY2(QString::fromStdString(verdict.en).contains(said), verdict.en.c_str());
        // Run alone, the part must not even start a root certificate's step, and the roots'
        // entries must say so with "skipped". In the whole run both roots come first, then the
        // intermediate, also when it fails or is merely checked. A kit without intermediates is
        // left out of this comparison.
        if (part == Part::IntermediateCertificates) {
            // The roots' store and the packages are no business of the part.
            QCOMPARE(Thumbprints(world.store), Thumbprints(rootsBefore));
            QVERIFY(world.installs.empty());
            QCOMPARE(steps.names, QStringList{"intermediate certificate issuing.cer"});
            for (const auto& e : engine.Certificates())
                QCOMPARE(Kavrel::Engine::ActionWord(e.action), "skipped");
        } else if (!actions.isEmpty()) {
            QCOMPARE(steps.names, (QStringList{"root certificate one.cer", "root certificate two.cer",
                                               "intermediate certificate issuing.cer"}));
        }
        // False just for a failure. It is also expected to be true for "add" in a check, where the
        // certificate is not in the store yet, and for a kit that has no intermediates.
        QCOMPARE(engine.IntermediatesInPlace(), !actions.contains("failed"));
    }

    // The plug-in's browser extension forced by the browsers' policy: after
    // the plug-in's package, in the run's verdict and the report's
    // extension_policy, and nothing written again by a second apply.
    void extensionPolicy_data() {
        // A non-empty value is written before the first run, as the file an administrator might
        // already have; empty means no such file. The strings in first and second start with the
        // policy's overall action, followed by one browser=action pair per browser.
        QTest::addColumn<QByteArray>("firefoxFile");  // a policies.json already there
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<Part>("part");
        QTest::addColumn<QString>("first");   // action, then each browser's
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("second");  // the same run again
        QTest::newRow("apply writes; a second apply changes nothing")
            << QByteArray() << Mode::Apply << Part::Whole << "add chromium=add firefox=add"
            << "failed=0 complete=1 changes=1" << "none chromium=none firefox=none";
        QTest::newRow("check says what apply would write, and writes nothing")
            << QByteArray() << Mode::Check << Part::Whole << "add chromium=add firefox=add"
            << "failed=0 complete=0 changes=1" << "add chromium=add firefox=add";
        QTest::newRow("a dry run writes nothing")
            << QByteArray() << Mode::DryRun << Part::Whole << "add chromium=add firefox=add"
            << "failed=0 complete=0 changes=1" << "add chromium=add firefox=add";
        // The text breaks off in the middle of an object. Each browser is handled by itself:
        // Chromium's file is written, hence changes=1 beside failed=1, and the second run finds it
        // in place, while Firefox fails both times.
        QTest::newRow("Firefox's policies.json not JSON: the run fails, Chromium's written")
            << QByteArray("{\"policies\": ") << Mode::Apply << Part::Whole
            << "failed chromium=add firefox=failed" << "failed=1 complete=0 changes=1"
            << "failed chromium=none firefox=failed";
        QTest::newRow("the readiness fix: the policy alone")
            << QByteArray() << Mode::Apply << Part::ExtensionPolicy << "add chromium=add firefox=add"
            << "failed=0 complete=1 changes=1" << "none chromium=none firefox=none";
    }
    void extensionPolicy() {
        QFETCH(QByteArray, firefoxFile);
        QFETCH(Mode, mode);
        QFETCH(Part, part);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Makes the parent directories first, since opening a file for writing does not create
        // them. Returns true when every byte was accepted, so callers can wrap it in QVERIFY.
        const auto touch = [&root](const QString& path, const QByteArray& bytes) {
            QDir().mkpath(QFileInfo(root.path() + path).path());
            QFile file(root.path() + path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        // The browsers are found by their files under this root, so small placeholders are enough.
        // Two can be given a policy; the snap is there to be reported as out of reach.
        QVERIFY(touch("/usr/lib/chromium/chromium", "#!"));
        QVERIFY(touch("/usr/lib/firefox-esr/firefox-esr", "#!"));
        QVERIFY(touch("/snap/bin/chromium", "#!"));
        if (!firefoxFile.isEmpty())
            QVERIFY(touch("/etc/firefox/policies/policies.json", firefoxFile));
        EngineWorld world;
        Configured(world);
        world.policyRoot = root.path().toStdString();
        auto cfg = WorldConfiguration(world);
        // The extensions hang on the plug-in's tag, which ties the policy to the cades package.
        // The first is in Chromium's form, an id of 32 letters from a to p with an update address;
        // the second is in Firefox's, an add-on id with the .xpi itself.
        cfg->SetBrowserExtensions(
            {{Kavrel::Core::InternalTag::CryptoProCadesPlugin,
              {Kavrel::Core::BrowserExtension{"abcdefghijklmnopabcdefghijklmnop",
                                              "https://ext.example/update.xml"},
               Kavrel::Core::BrowserExtension{"plugin@ext.example", "https://ext.example/p.xpi"}}}});
        WorldMachine machine(world);

        // The policy's row, told after the plug-in's package and before the next one.
        struct Rows : Kavrel::Engine::Observer {
            void StepStarted(int, const std::string& name, const std::string&) override {
                order << QString::fromStdString(name);
            }
            // The row may be reported more than once. Keeping the first time alone leaves "policy"
            // at the place where it was first told.
            void RowStatus(const std::string& name, Status, int) override {
                if (name == Kavrel::Engine::kExtensionPolicyRow && !order.contains("policy"))
                    order << "policy";
            }
            QStringList order;
        };
        // Builds a new engine per call on the same machine and root, so the second call meets the
        // files the first one left. QVERIFY cannot be used in a lambda that returns a value, so an
        // expectation that is not met adds a word to the result, and the comparison with the row
        // then fails and shows it.
        const auto run = [&](QString* said) {
            KitEngine engine(cfg, InstallKitType::CryptoPro, mode, machine, part);
            Rows rows;
            const auto verdict = engine.Run(rows);
            const QJsonObject report = Kavrel::Fleet::ExtensionPolicyValue(engine.ExtensionPolicy());
            QStringList words{report["action"].toString()};
            for (const QJsonValue& b : report["browsers"].toArray())
                words << b.toObject()["browser"].toString() + "=" + b.toObject()["action"].toString();
            if (said)
                *said = VerdictOf(verdict);
            // The snap is told what to do instead, never written for.
            const QJsonArray unreached = report["unreached"].toArray();
            // The size is tested first, so element 0 is not looked at in an empty array.
            if (unreached.size() != 1 || unreached[0].toObject()["browser"] != "chromium-snap")
                words << "unreached?";
            // mid(1, 2) takes the second and third entries: after csp come cades and then the
            // policy, before the panel.
            if (part == Part::Whole && rows.order.mid(1, 2) != QStringList{"cades", "policy"})
                words << "order: " + rows.order.join(',');
            if (engine.ExtensionPolicy().action == Kavrel::Engine::Action::Failed &&
                !report["reason"].toString().contains("not valid JSON"))
                words << "reason: " + report["reason"].toString();
            return words.join(' ');
        };
        QString verdict;
        QTEST(run(&verdict), "first");
        QTEST(verdict, "verdict");
        const QString ours =
            root.path() + "/etc/chromium/policies/managed/00-orvant-installer-extensions.json";
        // Looked at between the two runs, so it tells what the first one did: the file exists
        // after apply and is absent after a check or a dry run.
        QCOMPARE(QFile::exists(ours), mode == Mode::Apply);
        if (part == Part::ExtensionPolicy)
            QVERIFY(world.installs.empty());
        QTEST(run(nullptr), "second");
        if (!firefoxFile.isEmpty()) {
            // Two applies have met the broken file by now. It must still hold the same bytes, as
            // it is the administrator's and was not understood.
            QFile file(root.path() + "/etc/firefox/policies/policies.json");
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), firefoxFile);
        }
    }

    // A second apply on the machine the first one configured finds nothing
    // to do and writes nothing.
    void secondApplyWritesNothing() {
        EngineWorld world;
        auto cfg = WorldConfiguration(world);
        // A foreign site makes the first apply merge and write, so the second starts from a list
        // that holds more than the wanted sites and must still see nothing to do.
        world.sites = EngineWorld::Sites{"https://intranet.local"};
        WorldMachine machine(world);
        Kavrel::Engine::Observer quiet;
        KitEngine first(cfg, InstallKitType::CryptoPro, Mode::Apply, machine);
        QVERIFY(first.Run(quiet).complete);
        QCOMPARE(world.sitesWrites, 1);
        KitEngine second(cfg, InstallKitType::CryptoPro, Mode::Apply, machine);
        // Reads are counted for the second run alone. The write counter is deliberately left
        // running: it stands at 1 after the first apply, and still being 1 below means that no
        // write was added.
        world.sitesReads = 0;
        const auto verdict = second.Run(quiet);
        QCOMPARE(VerdictOf(verdict), QString("failed=0 complete=1 changes=0"));
        QCOMPARE(world.sitesWrites, 1);
        // The run's one read decided: the plug-in's configuration, with
        // nothing to write, is not asked to read them again.
        QCOMPARE(world.sitesReads, 1);
        QCOMPARE(Actions(second), QString("none none none | none none | none"));
    }

    // Blank and repeated sites in the document count once; nothing blank is
    // ever written.
    void blankAndRepeatedSites() {
        EngineWorld world;
        // Splitting this text at its spaces gives empty pieces at both ends and the same address
        // twice. One site must remain.
        auto cfg = WorldConfiguration(world, Status::Ok, Status::Ok,
                                      "  https://a.example https://a.example  ");
        Configured(world);
        // Configured has just registered the sites. Emptying them makes the engine write, so the
        // test sees what reaches the machine and not just what was wanted.
        world.sites = EngineWorld::Sites{};
        WorldMachine machine(world);
        Kavrel::Engine::Observer quiet;
        KitEngine engine(cfg, InstallKitType::CryptoPro, Mode::Apply, machine);
        engine.Run(quiet);
        QCOMPARE(engine.TrustedSites().wanted, (EngineWorld::Sites{"https://a.example"}));
        QCOMPARE(SitesOf(world.sites), QStringList{"https://a.example"});
    }

    // One read of the package database answers a run's questions; only an
    // install step makes the next question read it again.
    void oneReadPerRun_data() {
        // The expected number of reads is one for the run plus one for each install step, failed
        // or not. Two missing packages in apply make 1 + 2 = 3; in a check they stay at 1, because
        // nothing is installed.
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QByteArray>("listing");  // what dpkg-query prints at the start
        QTest::addColumn<QString>("failing");     // the package whose install fails
        QTest::addColumn<QString>("actions");
        QTest::addColumn<int>("reads");
        QTest::addColumn<QStringList>("after");
        // Kept apart from the full listing because it is also its first line: all.mid(csp.size())
        // leaves the other two packages, to which the "too old" row adds a kv-csp at 4.0, below
        // the minimum of 5.0.
        const QByteArray csp = "kv-csp\tinstall ok installed\t5.0.2\n";
        const QByteArray all = csp + "kv-drv\tinstall ok installed\t1.1\n"
                                     "kv-panel\tinstall ok installed\t2.0\n";
        const QStringList installed{"5.0.2", "1.1", "2.0"};
        QTest::newRow("configured, apply") << Mode::Apply << all << "" << "none none none" << 1
                                           << installed;
        QTest::newRow("configured, check") << Mode::Check << all << "" << "none none none" << 1
                                           << installed;
        QTest::newRow("two missing, check") << Mode::Check << csp << "" << "none install install"
                                            << 1 << QStringList{"5.0.2", "", ""};
        QTest::newRow("two missing, apply: read again after each install")
            << Mode::Apply << csp << "" << "none install install" << 3 << installed;
        QTest::newRow("too old, apply: read again after the upgrade")
            << Mode::Apply
            << QByteArray("kv-csp\tinstall ok installed\t4.0\n") + all.mid(csp.size()) << ""
            << "upgrade none none" << 2 << installed;
        // Installing kv-drv writes version 1.1 with a half-installed state. The expected version
        // afterwards is empty: the state decides, not the presence of a version in the line.
        QTest::newRow("failed install: its half-installed state read back")
            << Mode::Apply << csp + "kv-panel\tinstall ok installed\t2.0\n" << "kv-drv"
            << "none failed none" << 2 << QStringList{"5.0.2", "", "2.0"};
    }
    void oneReadPerRun() {
        QFETCH(Mode, mode);
        QFETCH(QByteArray, listing);
        QFETCH(QString, failing);
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        const QString list = tools.filePath("listing");
        const QString calls = tools.filePath("calls");
        const QString query = tools.filePath("dpkg-query");
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(listing), listing.size());
        // Closing flushes the listing to disk. The script and DatabasePackage::Install open the
        // file by its path and would otherwise find it empty.
        file.close();
        QFile script(query);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Each call appends one line to the calls file and prints the whole listing, whatever
        // arguments it is given. Counting those lines later gives the number of reads.
        script.write(QString("#!/bin/sh\necho read >> '%1'\ncat '%2'\n").arg(calls, list).toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        TestSupport::ScopedLimits limits;
        // Has to be in place before the engine runs, as detection would otherwise ask the
        // dpkg-query of the machine the tests run on.
        limits.Redirect(Kavrel::Platform::Tools::kDpkgQuery_, query);

        auto cfg = std::make_shared<Kavrel::Core::Configuration>();
        Kavrel::Core::Packages packages;
        // Name, minimum version, and the version an installation leaves behind. The row's failing
        // name is compared with each; an empty one matches none, so nothing fails.
        for (const auto& [name, minimum, installs] :
             {std::tuple<std::string, std::string, std::string>{"kv-csp", "5.0", "5.0.2"},
              {"kv-drv", "", "1.1"},
              {"kv-panel", "", "2.0"}})
            packages.push_back(std::make_shared<DatabasePackage>(list, name, minimum, installs,
                                                                 failing.toStdString() == name));
        cfg->SetCryptoProPackages(packages);
        // The world supplies the rest of the machine here. Its own packages play no part, since
        // the configuration lists the three that read the listing.
        EngineWorld world;
        WorldMachine machine(world);
        KitEngine engine(cfg, InstallKitType::CryptoPro, mode, machine);
        Kavrel::Engine::Observer quiet;
        engine.Run(quiet);

        QStringList actions;
        QStringList after;
        for (const auto& e : engine.Packages()) {
            actions << Kavrel::Engine::ActionWord(e.action);
            after << QString::fromStdString(e.after);
        }
        QTEST(actions.join(' '), "actions");
        QTEST(after, "after");
        QFile record(calls);
        QVERIFY(record.open(QIODevice::ReadOnly));
        QTEST(int(record.readAll().count("read\n")), "reads");
    }

    // A step's result as the log, the report and the window show it: the
    // reason as said, the proxy named, the tool's lines after it; Russian
    // where the step knew it.
    void stepResults_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("reasonRu");
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("ru");
        QTest::newRow("server's answer") << "server replied: Not Found" << "сервер ответил: Not Found" << ""
                                         << QStringList{} << "server replied: Not Found"
                                         << "сервер ответил: Not Found";
        QTest::newRow("refused through a proxy")
            << "connection refused" << "соединение отклонено" << "http://p:3128" << QStringList{}
            << "connection refused (through proxy http://p:3128)"
            << "соединение отклонено (через прокси http://p:3128)";
        // With no Russian reason the English one is used in the Russian line. The tool's output is
        // shortened there: the English line joins both details with "; ", the Russian one takes
        // the last, "E: really", after a colon.
        QTest::newRow("a tool's own words") << "dpkg -i a.deb failed: exit code 1" << "" << ""
                                            << QStringList{"E: broken", "E: really"}
                                            << "dpkg -i a.deb failed: exit code 1; E: broken; E: really"
                                            << "dpkg -i a.deb failed: exit code 1: E: really";
    }
    void stepResults() {
        QFETCH(QString, reason);
        QFETCH(QString, reasonRu);
        QFETCH(QString, proxy);
        QFETCH(QStringList, details);
        Kavrel::Core::StepResult result = Kavrel::Core::StepResult::Failure(
            Status::DownloadFailed, reason.toStdString(), reasonRu.toStdString());
        // The proxy and the tool's lines are added to the finished failure, and the texts are put
        // together when En() and Ru() are called, so what is set here still shows up in them.
        result.proxy = proxy.toStdString();
        for (const QString& line : details)
            result.details.push_back(line.toStdString());
        QVERIFY(!result.Ok());
        QTEST(QString::fromStdString(result.En()), "en");
        QTEST(QString::fromStdString(result.Ru()), "ru");
    }

    // A failed step's Russian line is made from its result, not from a log
    // line: the address stays out, the server's answer comes in.
    void failureShownFromResult() {
        EngineWorld world;
        auto cfg = WorldConfiguration(world, Status::InstallFailed);
        WorldMachine machine(world);
        KitEngine engine(cfg, Kavrel::Core::InstallKitType::CryptoPro, Mode::Apply, machine);
        Kavrel::Engine::Observer observer;
        engine.Run(observer);
        // The CSP is first in the kit and is the one told to fail, so the front entry is the
        // failed step.
        const auto& first = engine.Packages().front();
        QCOMPARE(first.action, Kavrel::Engine::Action::Failed);
        // The Russian line must begin with the failure itself, while the English one may have
        // something before it; find() == 0 and find() != npos make that difference.
        QVERIFY2(first.ru.find("не удалось установить: apt-get install") == 0, first.ru.c_str());
        QVERIFY2(first.en.find("installation failed: apt-get install") != std::string::npos, first.en.c_str());
    }

private:
    // A member, so the directory lasts as long as the test object and is there for every test that
    // uses DataDir(). It is removed when the object is destroyed.
    QTemporaryDir dir_;
};

// Creates a QCoreApplication and not a GUI one, so the tests run without a display. The .moc file
// is included after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestEngine)
#include "test_engine.moc"
