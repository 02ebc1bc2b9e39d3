/*
 * Checks how packages are sorted into install kits by their tag, and how packages and browsers are
 * named. A tag's text becomes an InternalTag, KitsOf turns that into the kits it belongs to, and
 * Configuration hands out the list of the kit asked for. Build does the sorting that normally
 * falls to a document reader, so the tests need no document. Everything happens in memory; the one
 * state that outlives a test is the static user name of WebBrowser.
 */
#include <QtTest>

#include <set>

#include "core/configuration.h"
#include "core/package.h"
#include "core/web_browser.h"

using namespace Kavrel::Core;

// Both enums are data columns below, and QtTest can store and fetch them only once they are
// registered as metatypes.
Q_DECLARE_METATYPE(InternalTag)
Q_DECLARE_METATYPE(InstallKitType)

namespace {

// Gives null if Package::Create does. The finished package moves into a shared pointer, so several
// kit lists can refer to one object.
PackagePtr Make(const std::string& tag, const std::string& name) {
    std::unique_ptr<Package> package = Package::Create();
    if (!package)
        return nullptr;
    package->SetTag(tag);
    package->SetDisplayName(name);
    return PackagePtr(std::move(package));
}

// What a reader does with a document's packages: every package to all,
// and to the lists of the kits its role belongs to.
std::shared_ptr<Configuration> Build(const Packages& packages) {
    // Packages are appended in document order, so each kit list keeps that order. A kit without
    // packages gets an empty list, since the map creates one when it is looked up below.
    std::map<InstallKitType, Packages> kits;
    for (const PackagePtr& package : packages)
        for (InstallKitType kit : KitsOf(package->GetInternalTag()))
            kits[kit].push_back(package);
    auto cfg = std::make_shared<Configuration>();
    // Takes the packages with an unknown tag as well; as they belong to no kit, this is the only
    // list that has them.
    cfg->SetAllPackages(packages);
    cfg->SetCryptoProPackages(kits[InstallKitType::CryptoPro]);
    cfg->SetCryptoProRutokenPackages(kits[InstallKitType::CryptoProRutoken]);
    cfg->SetCryptoProJacartaPackages(kits[InstallKitType::CryptoProJacarta]);
    cfg->SetRutokenFullPackages(kits[InstallKitType::RutokenFull]);
    cfg->SetRutokenPluginPackages(kits[InstallKitType::RutokenPlugin]);
    cfg->SetJacartaFullPackages(kits[InstallKitType::JacartaFull]);
    cfg->SetJacartaWebPackages(kits[InstallKitType::JacartaWeb]);
    return cfg;
}

QStringList Names(const Packages& packages) {
    QStringList names;
    for (const PackagePtr& package : packages)
        names << QString::fromStdString(package->DisplayName());
    return names;
}

}  // namespace

// The table-driven slots pair a _data function with the test that fetches its rows; the others
// check a single case.
class TestConfiguration : public QObject {
    Q_OBJECT
private slots:
    void tags_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<InternalTag>("tag");
        QTest::newRow("csp") << "CryptoProCSP" << InternalTag::CryptoProCsp;
        QTest::newRow("cades") << "CryptoProCadesPlugin" << InternalTag::CryptoProCadesPlugin;
        QTest::newRow("rutoken drivers") << "RutokenDrivers" << InternalTag::RutokenDrivers;
        QTest::newRow("pkcs") << "RutokenPKCS" << InternalTag::RutokenPkcs;
        QTest::newRow("control") << "RutokenControl" << InternalTag::RutokenControl;
        QTest::newRow("rutoken plugin") << "RutokenPlugin" << InternalTag::RutokenPlugin;
        QTest::newRow("jacarta") << "JacartaDrivers" << InternalTag::JacartaDrivers;
        QTest::newRow("jc web") << "JC-WebClient" << InternalTag::JcWebClient;
        // Tags must match letter for letter. "CryptoProCsp" looks like the enumerator's name, but
        // the document form is "CryptoProCSP", so it is unknown; a leading blank has the same
        // effect.
        QTest::newRow("letter case") << "CryptoProCsp" << InternalTag::Unknown;
        QTest::newRow("pkcs letter case") << "RutokenPkcs" << InternalTag::Unknown;
        QTest::newRow("blank around") << " CryptoProCSP" << InternalTag::Unknown;
        QTest::newRow("empty") << "" << InternalTag::Unknown;
    }
    void tags() {
        QFETCH(QString, text);
        QFETCH(InternalTag, tag);
        QCOMPARE(ToInernalTag(text.toStdString()), tag);
        // The same text goes through a package too, so that SetTag and the free function can't
        // come to differ.
        const PackagePtr package = Make(text.toStdString(), "x");
        QVERIFY(package);
        QCOMPARE(package->GetInternalTag(), tag);
    }

    // One package of every role, in document order; every kit's list holds
    // exactly the roles of its row, in that order.
    void kitLists_data() {
        QTest::addColumn<InstallKitType>("kit");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("CryptoPro") << InstallKitType::CryptoPro
                                   << QStringList{"csp", "cades", "rt-drivers"};
        QTest::newRow("CryptoProRutoken")
            << InstallKitType::CryptoProRutoken
            << QStringList{"csp", "cades", "rt-drivers", "pkcs", "control"};
        QTest::newRow("CryptoProJacarta") << InstallKitType::CryptoProJacarta
                                          << QStringList{"csp", "cades", "rt-drivers", "jacarta"};
        QTest::newRow("RutokenFull") << InstallKitType::RutokenFull
                                     << QStringList{"rt-drivers", "pkcs", "control", "rt-plugin"};
        QTest::newRow("RutokenPlugin") << InstallKitType::RutokenPlugin
                                       << QStringList{"rt-drivers", "rt-plugin"};
        QTest::newRow("JacartaFull") << InstallKitType::JacartaFull
                                     << QStringList{"rt-drivers", "jacarta", "jc-web"};
        QTest::newRow("JacartaWeb") << InstallKitType::JacartaWeb
                                    << QStringList{"rt-drivers", "jc-web"};
        // Kits run from 0 to 6, so 7 is just past the end and -1 just before the start. Both fall
        // back to the full list, the two packages with unknown tags included.
        QTest::newRow("out of range: all")
            << static_cast<InstallKitType>(7)
            << QStringList{"csp", "cades", "rt-drivers", "pkcs", "control", "rt-plugin",
                           "jacarta", "jc-web", "unknown", "csp-lower"};
        QTest::newRow("negative: all")
            << static_cast<InstallKitType>(-1)
            << QStringList{"csp", "cades", "rt-drivers", "pkcs", "control", "rt-plugin",
                           "jacarta", "jc-web", "unknown", "csp-lower"};
    }
    void kitLists() {
        QFETCH(InstallKitType, kit);
        QFETCH(QStringList, expected);
        // The short display names stand for the roles in the expected lists. "Something" and the
        // lower-case "cryptoprocsp" have no role, so they may show up only when all packages are
        // asked for.
        const Packages packages = {
            Make("CryptoProCSP", "csp"),     Make("CryptoProCadesPlugin", "cades"),
            Make("RutokenDrivers", "rt-drivers"), Make("RutokenPKCS", "pkcs"),
            Make("RutokenControl", "control"), Make("RutokenPlugin", "rt-plugin"),
            Make("JacartaDrivers", "jacarta"), Make("JC-WebClient", "jc-web"),
            Make("Something", "unknown"),    Make("cryptoprocsp", "csp-lower"),
        };
        const std::shared_ptr<Configuration> cfg = Build(packages);
        QCOMPARE(Names(cfg->GetPackages(kit)), expected);
    }

    void rutokenDriversInEveryKit() {
        // Walks all kit values by number. A kit added after 6 needs this bound raised, and the
        // out-of-range row with 7 in kitLists_data changed.
        for (int kit = 0; kit <= 6; ++kit) {
            const std::vector<InstallKitType> kits = KitsOf(InternalTag::RutokenDrivers);
            QVERIFY(std::find(kits.begin(), kits.end(), InstallKitType(kit)) != kits.end());
        }
        QVERIFY(KitsOf(InternalTag::Unknown).empty());
    }

    // The list handed out is a copy sharing the package objects.
    void getPackagesIsACopy() {
        const PackagePtr csp = Make("CryptoProCSP", "csp");
        const std::shared_ptr<Configuration> cfg = Build({csp});
        Packages list = cfg->GetPackages(InstallKitType::CryptoPro);
        // Emptying the returned list must leave the configuration as it was. It also drops the
        // list's reference to the package, which would otherwise raise the count checked below to
        // 6.
        list.clear();
        QCOMPARE(cfg->GetPackages(InstallKitType::CryptoPro).size(), size_t(1));
        // The same address in another kit's list shows that the package itself is shared and not
        // cloned.
        QCOMPARE(cfg->GetPackages(InstallKitType::CryptoProJacarta).front().get(), csp.get());
        // The CSP role belongs to CryptoPro, CryptoProRutoken and CryptoProJacarta, so 1 local
        // pointer + 1 in the full list + 3 in the kit lists = 5. The map in Build and the
        // temporary lists are gone by then.
        QCOMPARE(csp.use_count(), long(5));  // csp, all and three kit lists
    }

    void names_data() {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("displayNameEn");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("pretty");
        // The main name is preferred over the English one, and the pretty name adds the version
        // after a blank.
        QTest::newRow("both names") << "КриптоПро" << "CryptoPro" << "5.0" << "КриптоПро"
                                    << "КриптоПро 5.0";
        QTest::newRow("english only") << "" << "CryptoPro" << "5.0" << "CryptoPro" << " 5.0";
        // Without a version the pretty name is the name alone, with no blank at its end.
        QTest::newRow("no version") << "Рутокен" << "" << "" << "Рутокен" << "Рутокен";
        QTest::newRow("nothing") << "" << "" << "" << "" << "";
    }
    void names() {
        QFETCH(QString, displayName);
        QFETCH(QString, displayNameEn);
        QFETCH(QString, version);
        QFETCH(QString, display);
        QFETCH(QString, pretty);
        std::unique_ptr<Package> package = Package::Create();
        QVERIFY(package);
        package->SetDisplayName(displayName.toStdString());
        package->SetDisplayNameEn(displayNameEn.toStdString());
        package->SetVersion(version.toStdString());
        QCOMPARE(QString::fromStdString(package->DisplayName()), display);
        QCOMPARE(QString::fromStdString(package->PrettyName()), pretty);
        // Delivery was not set on this package, so this checks the default: a package is mandatory
        // unless told otherwise.
        QVERIFY(package->MandatoryDelivery());
    }

    void browserNames() {
        using T = WebBrowser::Type;
        // The maps are compared as a whole, so adding, removing or renaming a browser in kNames_
        // needs the same change here. The name for Atom is in Cyrillic letters.
        const std::map<T, std::string> expected = {
            {T::None, "None"},
            {T::Yandex, "Yandex"},
            {T::GoogleChrome, "Google Chrome"},
            {T::MozillaFirefox, "Mozilla Firefox"},
            {T::Opera, "Opera"},
            {T::MicrosoftEdge, "Microsoft Edge"},
            {T::Safari, "Safari"},
            {T::Atom, "Атом"},
            {T::Chromium, "Chromium Web Browser"},
            {T::Vivaldi, "Vivaldi"},
        };
        QVERIFY(WebBrowser::kNames_ == expected);
        // The numeric values are pinned as well: None lies below zero and Vivaldi is 8, so
        // inserting a type before it without fixed numbers would fail here.
        QCOMPARE(int(T::None), -1);
        QCOMPARE(int(T::Vivaldi), 8);
        // The user name is static and must still be empty at this point, so no earlier test may
        // set it. It stays "alice" for the rest of the process, which matters to any test added
        // after this one.
        QVERIFY(WebBrowser::userName().empty());
        WebBrowser::setUserName("alice");
        QCOMPARE(QString::fromStdString(WebBrowser::userName()), QString("alice"));
    }
};

// No GUI is needed, so the tests run on a plain QCoreApplication and work without a display.
QTEST_GUILESS_MAIN(TestConfiguration)
#include "test_configuration.moc"
