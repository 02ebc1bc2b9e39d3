/*
 * Feeds JSON texts to the configuration reader and checks what comes back: package lists,
 * certificate addresses and pins, browser extensions, and the log lines written on the way.
 * Table-driven tests write each row's text to a file in a temporary directory, have it read with
 * Json::CreateCfg, and compare the resulting object with the row; single packages go straight
 * through Json::CreatePkg. The last test goes further and downloads from a local HTTPS server. The
 * tests share one log, so logging has to start before the others run, and several of them note its
 * length first to look only at their own lines.
 */
#include <QRandomGenerator>
#include <QtTest>

#include <QCryptographicHash>

#include "core/global_holder.h"
#include "core/logger.h"
#include "fixtures/https_fixture.h"
#include "support/json_documents.h"
#include "platform/linux/package_linux.h"
#include "engine/json.h"
#include "support/log_reader.h"

using Kavrel::Core::GlobalHolder;
using Kavrel::Core::InstallKitType;
using Kavrel::Core::Logger;
using Kavrel::Engine::Json;

namespace {


// Reads a list field of a package as one string, so a whole list is compared in a single check;
// the list a, b gives "a|b" and an empty list gives an empty string. The cast is unchecked, so the
// package passed in must really be a Platform::Package.
QString Strings(const Kavrel::Core::PackagePtr& p, const char* key) {
    QStringList out;
    for (const std::string& s : static_cast<const Kavrel::Platform::Package&>(*p).GetStrings(key))
        out << QString::fromStdString(s);
    return out.join('|');
}


}  // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to fill the table
// for the slot of the same name, which then runs once per row. Helpers must therefore stay out of
// this section, or they would be run as tests too.
class TestJson : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before the other slots, and a failure here keeps them from running. They
    // depend on it, since they read back log lines that exist only once logging has started.
    void initTestCase() {
        QVERIFY(TestSupport::StartLogging(dir_));
    }

    // Malformed and hostile documents: a configuration with defaults or none,
    // with the reader's log lines; never a crash or a hang.
    void documents_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("packages");
        QTest::addColumn<int>("certs");
        // An empty object is a valid configuration with nothing in it, while an empty file is no
        // JSON and is refused. The next rows show that the top level has to be an object: arrays
        // and scalars are refused even where they are well-formed JSON.
        QTest::newRow("empty object") << QByteArray("{}") << true << 0 << 0;
        QTest::newRow("empty file") << QByteArray() << false << 0 << 0;
        QTest::newRow("invalid json") << QByteArray("{\"a\": ") << false << 0 << 0;
        QTest::newRow("top-level array") << QByteArray("[{}]") << false << 0 << 0;
        QTest::newRow("top-level scalar") << QByteArray("42") << false << 0 << 0;
        QTest::newRow("top-level string") << QByteArray("\"x\"") << false << 0 << 0;
        // A value of the wrong type under a known key does not refuse the document; the key just
        // yields nothing. In the next row only the number is skipped and the object after it still
        // counts, giving one package.
        QTest::newRow("packages not an array")
            << QByteArray(J("{'installationPackages': {'packageTag': 'CryptoProCSP'}}")) << true
            << 0 << 0;
        QTest::newRow("number then object")
            << QByteArray(J("{'installationPackages': [7, {'packageTag': 'CryptoProCSP'}]}"))
            << true << 1 << 0;
        QTest::newRow("certs as one string")
            << QByteArray(J("{'machineRootCertsToAdd': 'https://h/a.cer'}")) << true << 0 << 0;
        QTest::newRow("certs with a number")
            << QByteArray(J("{'machineRootCertsToAdd': ['https://h/a.cer', 3, 'https://h/b.cer']}"))
            << true << 0 << 2;
        // The length is passed because the constructor would otherwise stop at the NUL and append
        // nothing; the NUL and the 17 characters after it make 18. The text before the NUL is a
        // complete document, so it is accepted with its one address.
        QTest::newRow("NUL ends the text")
            << J("{'machineRootCertsToAdd': ['https://h/a.cer']}") + QByteArray("\0 trailing garbage", 18)
            << true << 0 << 1;
        // Here the 33 bytes hold a NUL in the middle. What precedes it is an object cut off after
        // a colon, so the same rule that accepts the row above makes this one invalid.
        QTest::newRow("NUL inside cuts the document")
            << QByteArray("{\"machineRootCertsToAdd\": \0[\"x\"]}", 33) << false << 0 << 0;
        QTest::newRow("invalid UTF-8 in a string")
            << QByteArray("{\"machineRootCertsToAdd\": [\"\xff\xfe\"]}") << false << 0 << 0;
        // The brackets balance, so the text is grammatically correct JSON and only its depth of
        // 100000 arrays can be the reason for refusing it.
        QTest::newRow("very deep nesting")
            << QByteArray("{\"a\":") + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"
            << false << 0 << 0;
        QTest::newRow("byte-order mark is accepted") << QByteArray("\xef\xbb\xbf{}") << true << 0 << 0;
    }
    // Accepted and refused documents are told apart by the returned pointer and also by the log: a
    // refusal has to write exactly three lines, namely start, error and unsuccessful.
    void documents() {
        QFETCH(QByteArray, content);
        QFETCH(bool, accepted);
        QFETCH(int, packages);
        QFETCH(int, certs);
        QTemporaryDir dir;
        const QString path = dir.filePath("config.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        // The log keeps growing through the whole run, so its length is taken just before the call
        // and mid() then leaves only the lines this call added.
        const int before = TestSupport::LogLines().size();
        const auto cfg = Json::CreateCfg(path.toStdString());
        const QStringList lines = TestSupport::LogLines().mid(before);
        QCOMPARE(bool(cfg), accepted);
        const QString step = "CreateCfg: \"" + path + "\"";
        QVERIFY(lines.first().endsWith("[TRACE] " + step + ": start"));
        if (!accepted) {
            QCOMPARE(lines.size(), 3);
            QVERIFY2(lines[1].endsWith("[ERROR] CreateCfg: bad json content in \"" + path + "\""),
                     qPrintable(lines[1]));
            QVERIFY(lines[2].endsWith(step + ": unsuccessful"));
            // The pointer is null for a refused document, so the checks below, which dereference
            // it, must not be reached.
            return;
        }
        QVERIFY(lines.last().endsWith(step + ": successful"));
        // 99 lies outside the kit numbers 0 to 6 listed in kitLists_data, and such a value selects
        // every package whatever its role. The size is thus the number of packages read from the
        // document.
        QCOMPARE(int(cfg->GetPackages(InstallKitType(99)).size()), packages);
        QCOMPARE(int(cfg->RootCertsUrls().size()), certs);
    }

    // A file that cannot be opened gets its own error text, different from the one for bad
    // content. The last two log lines are checked from the end, so nothing that logs may come
    // between the call and reading the log.
    void missingFile() {
        const std::string path = dir_.filePath("absent.json").toStdString();
        QVERIFY(!Json::CreateCfg(path));
        const QStringList lines = TestSupport::LogLines();
        QVERIFY(lines[lines.size() - 2].endsWith("[ERROR] CreateCfg: unable to open \"" +
                                                 QString::fromStdString(path) + "\""));
        QVERIFY(lines.last().endsWith(": unsuccessful"));
    }

    void hugeDocument() {
        // 50 MB of certificate addresses: read whole, never a hang or a crash.
        QTemporaryDir dir;
        QFile f(dir.filePath("config.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"machineRootCertsToAdd\": [");
        // One item is 11 + 990 + 6 = 1007 bytes with its quotes and comma, so 50000 of them make
        // 50,350,000 bytes, just above the limit checked below. Shortening the item or the loop
        // can make that check fail.
        const QByteArray item = "\"https://h/" + QByteArray(990, 'c') + ".cer\",";
        for (int i = 0; i < 50000; ++i)
            f.write(item);
        // The final address carries no trailing comma, which JSON forbids, and brings the total to
        // 50001.
        f.write("\"https://h/last.cer\"]}");
        f.close();
        QVERIFY(f.size() > 50'000'000);
        const auto cfg = Json::CreateCfg(f.fileName().toStdString());
        // Both outcomes are allowed, since a parser may have a size limit: either the complete
        // list is there or the document is refused with a logged error. A list that was silently
        // cut short fails.
        if (cfg)
            QCOMPARE(int(cfg->RootCertsUrls().size()), 50001);
        else
            QVERIFY(TestSupport::LogLines().filter("bad json content").size() > 0);
    }

    // Each row gives a kit number and the names expected from it, in order. "rtdrv" occurs in
    // every list, and "unknown" only in the last one, which shows that a package with an
    // unrecognised role is kept but belongs to no particular kit.
    void kitLists_data() {
        QTest::addColumn<int>("kit");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("CryptoPro") << 0 << QStringList{"csp", "cades", "rtdrv"};
        QTest::newRow("CryptoProRutoken")
            << 1 << QStringList{"csp", "cades", "rtdrv", "rtpkcs", "rtctl"};
        QTest::newRow("CryptoProJacarta") << 2 << QStringList{"csp", "cades", "rtdrv", "jcdrv"};
        QTest::newRow("RutokenFull") << 3 << QStringList{"rtdrv", "rtpkcs", "rtctl", "rtplugin"};
        QTest::newRow("RutokenPlugin") << 4 << QStringList{"rtdrv", "rtplugin"};
        QTest::newRow("JacartaFull") << 5 << QStringList{"rtdrv", "jcdrv", "jcweb"};
        QTest::newRow("JacartaWeb") << 6 << QStringList{"rtdrv", "jcweb"};
        QTest::newRow("any other value: all")
            << 7 << QStringList{"csp", "cades", "rtdrv", "rtpkcs", "rtctl", "rtplugin", "jcdrv",
                                "jcweb", "unknown"};
    }
    void kitLists() {
        QFETCH(int, kit);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        QFile f(dir.filePath("config.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kAllRoles);
        f.close();
        const auto cfg = Json::CreateCfg(f.fileName().toStdString());
        QVERIFY(cfg);
        QStringList actual;
        for (const auto& p : cfg->GetPackages(InstallKitType(kit)))
            actual << QString::fromStdString(p->GuiName());
        // The order is compared as well as the content, so a change in how GetPackages arranges a
        // list shows up here.
        QCOMPARE(actual, names);
        // One object shared by every list it belongs to.
        QCOMPARE(cfg->GetPackages(InstallKitType::CryptoPro)[2],
                 cfg->GetPackages(InstallKitType::JacartaWeb)[0]);
    }

    // Goes through the fallbacks and type rules of a single package without a file or a
    // configuration around it. Wrongly typed values are mixed in among good ones to show that they
    // are dropped one by one.
    void packageFields() {
        const QJsonObject object = QJsonDocument::fromJson(J("{\n"
    "            'displayNameEn': 'English', 'version': '5.0', 'minimumRequiredVersion': 5,\n"
    "            'mandatoryDelivery': 'true',\n"
    "            'additionally': {'trustedSites': ['https://a', 1, 'https://b'], 'packages': [],\n"
    "                             'install': ['x', 'y'], 'packageManager': 'deb'},\n"
    "            'packageFiles': [{'additionally': {'packageManager': 'rpm'}}, 3, {}]\n"
    "        }")).object();
        const std::shared_ptr<Kavrel::Core::Package> p = Json::CreatePkg(object);
        QVERIFY(p);
        QCOMPARE(QString::fromStdString(p->GuiName()), QString("English"));
        QCOMPARE(QString::fromStdString(p->DisplayName()), QString("English"));
        // The leading space is expected: there is no displayName, and unlike the two names above
        // this one does not fall back on displayNameEn, so an empty name is joined to the version.
        QCOMPARE(QString::fromStdString(p->PrettyName()), QString(" 5.0"));
        QVERIFY(!p->MandatoryDelivery());  // the string "true" is no boolean
        QCOMPARE(Strings(p, "trustedSites"), QString("https://a|https://b"));
        // The values under "additionally" are all read as lists: an empty array gives an empty
        // list, and the plain string "deb" gives a list of one.
        QCOMPARE(Strings(p, "install"), QString("x|y"));
        QCOMPARE(Strings(p, "packages"), QString());
        QCOMPARE(Strings(p, "packageManager"), QString("deb"));
        // Of the three entries in packageFiles the number 3 is skipped, while the empty object
        // still counts as a sub-package, which leaves two.
        QCOMPARE(int(static_cast<const Kavrel::Platform::Package&>(*p).SubPackages().size()), 2);

        const auto named = Json::CreatePkg(QJsonDocument::fromJson(
            J("{'displayName': 'Имя', 'displayNameEn': 'Name', 'mandatoryDelivery': true}")).object());
        // The order of preference for the name is guiName, then displayName, then displayNameEn.
        // This case settles the last two and the one after it the first two.
        QCOMPARE(QString::fromStdString(named->GuiName()), QString("Имя"));
        QVERIFY(named->MandatoryDelivery());
        const auto own = Json::CreatePkg(QJsonDocument::fromJson(
            J("{'displayName': 'Имя', 'guiName': 'Строка'}")).object());
        QCOMPARE(QString::fromStdString(own->GuiName()), QString("Строка"));
    }

    void sha256Values_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("stored");
        const QString digest(64, 'a');
        QTest::newRow("lower case") << QJsonValue(digest) << digest;
        QTest::newRow("upper case") << QJsonValue(digest.toUpper()) << digest;
        // Undefined marks a row whose key is left out of the object. It must give an empty string,
        // which means the package has no pin, whereas an upper-case digest is stored in lower case
        // so that later comparisons need not care about case.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "";
    }
    void sha256Values() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, stored);
        QJsonObject object{{"guiName", "P"}};
        if (!value.isUndefined())
            object.insert("sha256", value);
        const auto p = Json::CreatePkg(object);
        QCOMPARE(QString::fromStdString(p->Sha256()), stored);
    }

    // Root certificate files may be pinned too; a value that is no digest
    // keeps its certificate out, with a WARN line naming it.
    void rootCertPins() {
        // The three addresses cover the three possible answers of RootCertPin: a usable digest for
        // a.cer, a value that is not a digest for b.cer and no entry at all for c.cer.
        const QString path = dir_.filePath("pins.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray digest(64, 'A');
        file.write(J("{'machineRootCertsToAdd': ['https://c.example/a.cer', 'https://c.example/b.cer', "
                     "'https://c.example/c.cer'], 'machineRootCertsSha256': {"
                     "'https://c.example/a.cer': '" + digest + "', 'https://c.example/b.cer': 'sha1:00'}}"));
        file.close();
        const auto cfg = Json::CreateCfg(path.toStdString());
        QVERIFY(cfg);
        QCOMPARE(cfg->RootCertPin("https://c.example/a.cer"), std::string(64, 'a'));
        // A bad pin must not look like a missing one. The word "malformed" is not empty and can
        // never equal a 64-digit digest, so a comparison against it fails instead of being
        // skipped.
        QCOMPARE(cfg->RootCertPin("https://c.example/b.cer"), std::string("malformed"));
        QCOMPARE(cfg->RootCertPin("https://c.example/c.cer"), std::string());
        QVERIFY(TestSupport::LogText().contains(
            "[WARN] CreateCfg: machineRootCertsSha256 for https://c.example/b.cer is not a SHA-256 digest"));
    }

    // Intermediate authorities: web addresses kept in order, anything else
    // left out with a WARN line and the rest of the document read.
    void intermediateCerts_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("warning");
        QTest::newRow("absent") << QByteArray() << QStringList() << QString();
        QTest::newRow("two addresses") << J("['https://c.example/i1.cer', 'http://c.example/i2.cer']")
                                       << QStringList{"https://c.example/i1.cer", "http://c.example/i2.cer"}
                                       << QString();
        // Only the address survives out of the three entries, and the warning checked is the one
        // that quotes the path. Plain http is accepted for these certificates, as the row above
        // shows, unlike for browser extensions.
        QTest::newRow("a number and a path among them")
            << J("[7, 'https://c.example/i1.cer', '/etc/ca.cer']")
            << QStringList{"https://c.example/i1.cer"}
            << "[WARN] CreateCfg: machineIntermediateCertsToAdd entry \"/etc/ca.cer\" is not a web address; ignored";
        QTest::newRow("not a list") << J("'https://c.example/i1.cer'") << QStringList()
                                    << "[WARN] CreateCfg: machineIntermediateCertsToAdd is not a list; ignored";
    }
    void intermediateCerts() {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, urls);
        QFETCH(QString, warning);
        const QString path = dir_.filePath("intermediates.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray digest(64, 'B');
        // The row's value has already been through J and is inserted as it is; an empty value
        // leaves the key out altogether. The piece passed to J last opens a string that the
        // literal after the digest closes with a real double quote.
        file.write("{\"machineRootCertsToAdd\": [\"https://c.example/r.cer\"]" +
                   (value.isEmpty() ? QByteArray() : ", \"machineIntermediateCertsToAdd\": " + value) +
                   J(", 'machineIntermediateCertsSha256': {'https://c.example/i1.cer': '") + digest + "\"}}");
        file.close();
        const auto cfg = Json::CreateCfg(path.toStdString());
        QVERIFY(cfg);
        QStringList read;
        for (const std::string& url : cfg->IntermediateCertsUrls())
            read << QString::fromStdString(url);
        QCOMPARE(read, urls);
        QCOMPARE(cfg->RootCertsUrls(), std::vector<std::string>{"https://c.example/r.cer"});
        // The pin is found even in rows where i1.cer is not in the list, so pins are read
        // independently of the addresses. The next check shows that intermediate and root pins are
        // kept apart: the same address has no root pin.
        QCOMPARE(cfg->IntermediateCertPin("https://c.example/i1.cer"), std::string(64, 'b'));
        QCOMPARE(cfg->RootCertPin("https://c.example/i1.cer"), std::string());
        if (!warning.isEmpty())
            QVERIFY2(TestSupport::LogText().contains(warning), qPrintable(TestSupport::LogText().right(2000)));
    }

    // The plug-ins' browser extensions: well-formed entries read by role and
    // family, anything else left out with a WARN line naming it.
    void browserExtensions_data() {
        QTest::addColumn<QByteArray>("value");
        // For example "2:chromium=ID;URL 2:firefox=ID;URL" describes both extensions of role 2. An
        // empty string means that nothing was accepted.
        QTest::addColumn<QString>("read");  // role:family=id;url, sorted
        QTest::addColumn<QString>("warning");
        const QByteArray cid = "abcdefghijklmnopabcdefghijklmnop";
        const QByteArray upd = "https://ext.example/update.xml";
        const QByteArray xpi = "https://ext.example/plugin.xpi";
        const QString both = "2:chromium=" + cid + ";" + upd + " 2:firefox=plugin@ext.example;" + xpi;
        QTest::newRow("absent") << QByteArray() << QString() << QString();
        QTest::newRow("both families of the CAdES plug-in")
            << J("{'CryptoProCadesPlugin': {'chromium': {'id': '" + cid + "', 'updateUrl': '" + upd +
                 "'}, 'firefox': {'id': 'plugin@ext.example', 'installUrl': '" + xpi + "'}}}")
            << both << QString();
        QTest::newRow("a braced uuid for Firefox, the Rutoken plug-in")
            << J("{'RutokenPlugin': {'firefox': {'id': '{0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0}', "
                 "'installUrl': '" + xpi + "'}}}")
            << QString("6:firefox={0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0};" + xpi) << QString();
        // The id has the right length of 32, and only its last letter falls outside a to p, so
        // this row tests the alphabet alone; the next one tests the length.
        QTest::newRow("a Chromium id with a q")
            << J("{'CryptoProCadesPlugin': {'chromium': {'id': 'abcdefghijklmnopabcdefghijklmnoq', "
                 "'updateUrl': '" + upd + "'}}}")
            << QString()
            << "[WARN] CreateCfg: browserExtensions.CryptoProCadesPlugin.chromium id "
               "\"abcdefghijklmnopabcdefghijklmnoq\" is not 32 letters a-p; ignored";
        QTest::newRow("a Chromium id too short")
            << J("{'CryptoProCadesPlugin': {'chromium': {'id': 'abc', 'updateUrl': '" + upd + "'}}}")
            << QString() << "[WARN] CreateCfg: browserExtensions.CryptoProCadesPlugin.chromium id \"abc\"";
        // A bad entry costs only its own family: the Chromium extension of the same plug-in is
        // still read.
        QTest::newRow("a Firefox id without a domain, the other family kept")
            << J("{'CryptoProCadesPlugin': {'chromium': {'id': '" + cid + "', 'updateUrl': '" + upd +
                 "'}, 'firefox': {'id': 'plugin', 'installUrl': '" + xpi + "'}}}")
            << QString("2:chromium=" + cid + ";" + upd)
            << "[WARN] CreateCfg: browserExtensions.CryptoProCadesPlugin.firefox id \"plugin\" is "
               "neither name@domain nor {uuid}; ignored";
        QTest::newRow("an http address")
            << J("{'CryptoProCadesPlugin': {'chromium': {'id': '" + cid +
                 "', 'updateUrl': 'http://ext.example/u.xml'}}}")
            << QString()
            << "[WARN] CreateCfg: browserExtensions.CryptoProCadesPlugin.chromium updateUrl "
               "\"http://ext.example/u.xml\" is not an https address; ignored";
        // The id and address are written as an "id;url" pair here, and a semicolon inside the
        // address would make such a pair ambiguous.
        QTest::newRow("a semicolon in the address")
            << J("{'CryptoProCadesPlugin': {'chromium': {'id': '" + cid +
                 "', 'updateUrl': 'https://ext.example/u.xml;x'}}}")
            << QString() << "[WARN] CreateCfg: browserExtensions.CryptoProCadesPlugin.chromium updateUrl";
        // Firefox entries name their address installUrl. With updateUrl instead, the address
        // counts as missing, the warning shows it as null and the whole entry is dropped.
        QTest::newRow("the Firefox key spelled as Chromium's")
            << J("{'CryptoProCadesPlugin': {'firefox': {'id': 'plugin@ext.example', 'updateUrl': '" +
                 xpi + "'}}}")
            << QString()
            << "[WARN] CreateCfg: browserExtensions.CryptoProCadesPlugin.firefox installUrl null "
               "is not an https address; ignored";
        QTest::newRow("a package that has no extension")
            << J("{'JC-WebClient': {'chromium': {'id': '" + cid + "', 'updateUrl': '" + upd + "'}}}")
            << QString()
            << "[WARN] CreateCfg: browserExtensions.JC-WebClient is not a plug-in with a browser extension";
        QTest::newRow("an unknown family")
            << J("{'CryptoProCadesPlugin': {'safari': {'id': 'x'}}}") << QString()
            << "[WARN] CreateCfg: browserExtensions.CryptoProCadesPlugin.safari is not a browser "
               "family (chromium, firefox); ignored";
        QTest::newRow("not an object") << J("['" + cid + "']") << QString()
                                       << "[WARN] CreateCfg: browserExtensions is not an object; ignored";
    }
    void browserExtensions() {
        QFETCH(QByteArray, value);
        QFETCH(QString, read);
        QFETCH(QString, warning);
        const QString path = dir_.filePath("extensions.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The rows reuse one file, so it is truncated on opening. J is applied only to the first
        // part, because the row's value was converted when the table was built.
        file.write(J("{'installationPackages': [{'packageTag': 'CryptoProCadesPlugin'}]") +
                   (value.isEmpty() ? QByteArray() : ", \"browserExtensions\": " + value) + "}");
        file.close();
        const auto cfg = Json::CreateCfg(path.toStdString());
        QVERIFY(cfg);
        // The package must be there in every row, which shows that a faulty browserExtensions
        // block costs neither the document nor its packages.
        QCOMPARE(cfg->GetPackages(InstallKitType::CryptoPro).size(), std::size_t(1));
        QStringList found;
        for (const auto& [role, extensions] : cfg->BrowserExtensions()) {
            const QString tag = QString::number(int(role));
            // A family that was refused or not given is empty here and adds nothing. Chromium is
            // appended before Firefox, which the expected strings rely on.
            if (extensions.chromium)
                found << tag + ":chromium=" + QString::fromStdString(extensions.chromium->id + ";" +
                                                                    extensions.chromium->url);
            if (extensions.firefox)
                found << tag + ":firefox=" + QString::fromStdString(extensions.firefox->id + ";" +
                                                                   extensions.firefox->url);
        }
        QCOMPARE(found.join(' '), read);
        if (!warning.isEmpty())
            QVERIFY2(TestSupport::LogText().contains(warning), qPrintable(TestSupport::LogText().right(2000)));
    }

    // A digest in the document guards the installer: a file that does not
    // match is refused and removed, so nothing unverified gets installed.
    void installerDigest_data() {
        QTest::addColumn<QJsonValue>("digest");  // "right", "RIGHT", or another value
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("error");  // start of the ERROR line when refused
        const QString mismatch = "[ERROR] Download: checksum mismatch";
        const QString malformed = "[ERROR] Download: refusing ";
        QTest::newRow("no digest") << QJsonValue(QJsonValue::Undefined) << true << "";
        // The served content is random, so its digest is not known while the table is built.
        // "right" and "RIGHT" are markers that the test replaces with the real digest in lower or
        // upper case.
        QTest::newRow("matching") << QJsonValue("right") << true << "";
        QTest::newRow("matching, upper case") << QJsonValue("RIGHT") << true << "";
        // 64 zeros are a well-formed digest, so the file is fetched and only then found not to
        // match.
        QTest::newRow("mismatch") << QJsonValue(QString(64, '0')) << false << mismatch;
        // A pin that cannot be checked: nothing is fetched at all.
        QTest::newRow("too short") << QJsonValue(QString(63, 'a')) << false << malformed;
        QTest::newRow("not hex") << QJsonValue(QString(64, 'g')) << false << malformed;
        // An empty, numeric or null value is treated as a broken pin and refused. Only a missing
        // key, as in the first row, means that no check is wanted.
        QTest::newRow("empty") << QJsonValue("") << false << malformed;
        QTest::newRow("a number") << QJsonValue(12) << false << malformed;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << malformed;
    }
    void installerDigest() {
        QFETCH(QJsonValue, digest);
        QFETCH(bool, accepted);
        QFETCH(QString, error);
        // The server is started by the first row and kept for the others. It has to be running
        // before its certificate authority is trusted and its base address is used.
        if (!server_) {
            server_ = std::make_unique<KavrelTest::HttpsFixture>();
            QString startError;
            QVERIFY2(server_->Start(&startError), qPrintable(startError));
            server_->TrustCa();
        }
        // New content for each row gives a new digest, so a file left from an earlier row could
        // not pass for this one.
        const QByteArray content = "installer body " + QByteArray::number(QRandomGenerator::global()->generate());
        QFile served(server_->RootDir() + "/setup.deb");
        QVERIFY(served.open(QIODevice::WriteOnly));
        served.write(content);
        served.close();
        const QString right = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
        // The comparison takes the JSON type into account, so the number and the null match
        // neither marker and pass through unchanged, as do the deliberately bad strings.
        const QJsonValue value = digest == QJsonValue("right")   ? QJsonValue(right)
                                 : digest == QJsonValue("RIGHT") ? QJsonValue(right.toUpper())
                                                                 : digest;

        QTemporaryDir downloads;
        // The download directory is global state and is set anew for each row. Starting from an
        // empty directory is what lets the existence check below prove that this download created
        // the file, or that a refused one left none.
        GlobalHolder::DownloadDir() = downloads.path().toStdString();
        QJsonObject object{{"guiName", "P"},
                           {"directUrl", server_->BaseUrl() + "/files/setup.deb"},
                           {"installerName", "setup.deb"}};
        if (!value.isUndefined())
            object.insert("sha256", value);
        const auto package = Json::CreatePkg(object);
        // Taken after the package is created, so that only lines logged by Download are counted.
        const int before = TestSupport::LogLines().size();
        std::filesystem::path stored;
        const Kavrel::Core::StepResult status = package->Download({}, &stored);
        const QString target = downloads.filePath("setup.deb");
        QCOMPARE(status.Ok(), accepted);
        QCOMPARE(QFile::exists(target), accepted);
        // The output path is filled only on success; after a refusal it is still empty, so a
        // caller cannot go on with a file that was removed.
        QCOMPARE(QString::fromStdString(stored.string()), accepted ? target : QString());
        const QStringList lines = TestSupport::LogLines().mid(before);
        QCOMPARE(lines.filter("[ERROR]").size(), accepted ? 0 : 1);
        if (accepted)
            return;
        const QStringList errors = lines.filter(error);
        QCOMPARE(errors.size(), 1);
        // A mismatch has to name both the expected and the actual digest, so the log alone shows
        // what differed.
        if (error == "[ERROR] Download: checksum mismatch") {
            QVERIFY2(errors[0].contains(value.toString()) && errors[0].contains(right),
                     qPrintable(errors[0]));
        } else {
            // Refused before any transfer.
            QVERIFY(lines.filter("DownloadFile").isEmpty());
            QVERIFY2(errors[0].contains("of \"P\" is not a hex SHA-256 digest"),
                     qPrintable(errors[0]));
        }
    }

private:
    // Holds the log and the small configuration files of several tests, and is deleted together
    // with the test object. Tests using it give their files different names, so they do not
    // overwrite one another.
    QTemporaryDir dir_;
    std::unique_ptr<KavrelTest::HttpsFixture> server_;
};

// Creates an application object without a GUI, so the tests need no display. The moc output
// included below must follow the class, because a class with Q_OBJECT declared in a source file
// has to be visible to its generated code.
QTEST_GUILESS_MAIN(TestJson)
#include "test_json.moc"
