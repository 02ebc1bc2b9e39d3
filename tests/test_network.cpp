// The settings file, the proxy choice and the offline bundle's checks, on
// files of the test's own; no network.
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QTemporaryDir>
#include <QtTest>

#include "core/direct_downloader.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "network/bundle.h"
#include "network/bundle_command.h"
#include "network/proxy.h"
#include "network/settings.h"
#include "support/log_reader.h"

using namespace Kavrel::Network;
using Kavrel::Core::Logger;

namespace {

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString Levels(const std::vector<Kavrel::Privilege::Note>& notes) {
    QStringList out;
    for (const auto& note : notes)
        out << QString::fromStdString(std::string(Logger::LevelName(note.level)) + " " + note.text);
    return out.join('\n');
}

std::string Sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

}  // namespace

class TestNetwork : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // A bundle of one document and one package under name; what the rows
    // then break.
    QString MakeBundle(const QString& name, const std::string& family = MachineFamily()) {
        const QString root = dir_.filePath(name);
        QDir().mkpath(root + "/files");
        QDir().mkpath(root + "/document");
        const QByteArray document = "{}";
        const QByteArray package = "package bytes";
        Write(root + "/document/config.json", document);
        Write(root + "/files/1-a.deb", package);
        Manifest manifest;
        manifest.family = family;
        manifest.kit = "cryptopro";
        manifest.documentUrl = "https://config.example/doc.json";
        manifest.files = {{"document", manifest.documentUrl, "document/config.json", Sha256(document), 2},
                          {"package", "https://files.example/a.deb", "files/1-a.deb", Sha256(package), 13}};
        std::string why;
        if (!WriteManifest(root.toStdString(), manifest, &why))
            qWarning("%s", why.c_str());
        // Whatever the test's umask: a sound bundle is its owner's alone.
        for (const char* file : {"/document/config.json", "/files/1-a.deb", "/manifest.json"})
            QFile::setPermissions(root + file, QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ReadGroup | QFile::ReadOther);
        return root;
    }

    static void EditManifest(const QString& root, const QByteArray& from, const QByteArray& to) {
        QFile file(root + "/manifest.json");
        file.open(QIODevice::ReadOnly);
        QByteArray text = file.readAll();
        file.close();
        text.replace(from, to);
        Write(root + "/manifest.json", text);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(TestSupport::StartLogging(dir_));
    }

    void settingsKeys_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("config");  // "-": not set
        QTest::addColumn<QString>("log");
        QTest::addColumn<int>("upload");      // -1 not set, 0 off, 1 on
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("notes");   // a part of the notes; empty: none at all
        QTest::newRow("every key") << QByteArray("# an organisation's\n"
                                                 "config_service = https://mirror.example:8443/\n"
                                                 "log_service=https://log.mirror.example\n"
                                                 "log_upload = off\n"
                                                 "ca_bundle = /etc/ssl/org.pem\n"
                                                 "proxy = http://user:secret@proxy:3128\n"
                                                 "offline_source = /srv/bundle\n")
                                   << "https://mirror.example:8443" << "https://log.mirror.example"
                                   << 0 << "http://user:secret@proxy:3128" << "";
        QTest::newRow("unknown key warns") << QByteArray("colour = blue\n") << "-" << "-" << -1 << ""
                                           << "WARN Settings: F line 1: unknown key \"colour\", ignored";
        QTest::newRow("plain http service refused")
            << QByteArray("config_service = http://mirror.example\nlog_upload = on\n") << "-" << "-" << 1
            << "" << "ERROR Settings: F line 1: config_service: not an https:// address, ignored";
        QTest::newRow("a path in the address refused")
            << QByteArray("log_service = https://log.example/signlog/\n") << "-" << "-" << -1 << ""
            << "log_service: only scheme, host and port belong in it";
        QTest::newRow("bad switch") << QByteArray("log_upload = maybe\n") << "-" << "-" << -1 << ""
                                    << "ERROR Settings: F line 1: log_upload: not on or off";
        QTest::newRow("relative path refused") << QByteArray("\n\noffline_source = bundle\n") << "-"
                                               << "-" << -1 << "" << "line 3: offline_source: not an absolute path";
        QTest::newRow("a line without =") << QByteArray("[main]\n") << "-" << "-" << -1 << ""
                                          << "WARN Settings: F line 1: not a \"key = value\" line";
    }
    void settingsKeys() {
        QFETCH(QByteArray, text);
        QFETCH(QString, config);
        QFETCH(QString, log);
        QFETCH(int, upload);
        QFETCH(QString, proxy);
        QFETCH(QString, notes);
        const SettingsRead read = ParseSettings(text.toStdString(), "F");
        const Settings& s = read.settings;
        QCOMPARE(s.configService ? QString::fromStdString(*s.configService) : QString("-"), config);
        QCOMPARE(s.logService ? QString::fromStdString(*s.logService) : QString("-"), log);
        QCOMPARE(s.logUpload ? int(*s.logUpload) : -1, upload);
        QCOMPARE(s.proxy ? QString::fromStdString(*s.proxy) : QString(), proxy);
        if (notes.isEmpty())
            QVERIFY2(read.notes.empty(), qPrintable(Levels(read.notes)));
        else
            QVERIFY2(Levels(read.notes).contains(notes), qPrintable(Levels(read.notes)));
    }

    // Only a file that root alone may change is read at all.
    void settingsFileTrust_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("rootOwned");  // as root: left root's; else it is ours
        QTest::addColumn<QString>("refusal");  // empty: read
        const bool root = ::geteuid() == 0;
        if (root)
            QTest::newRow("root's, 0644") << 0644 << true << "";
        QTest::newRow("another owner's") << 0644 << false << "not owned by root";
        if (root)
            QTest::newRow("root's, group-writable") << 0664 << true << "writable by others than root";
    }
    void settingsFileTrust() {
        QFETCH(int, mode);
        QFETCH(bool, rootOwned);
        QFETCH(QString, refusal);
        const QString path = dir_.filePath("settings.conf");
        QVERIFY(Write(path, "config_service = https://mirror.example\n"));
        QVERIFY(::chmod(path.toLocal8Bit().constData(), mode_t(mode)) == 0);
        if (::geteuid() == 0 && !rootOwned)
            QVERIFY(::chown(path.toLocal8Bit().constData(), 65534, 65534) == 0);
        const SettingsRead read = ReadSettings(path.toStdString());
        QVERIFY(read.found);
        QCOMPARE(read.refused, !refusal.isEmpty());
        QCOMPARE(bool(read.settings.configService), refusal.isEmpty());
        if (!refusal.isEmpty())
            QVERIFY2(Levels(read.notes).contains("ERROR Settings: " + path + " refused: " + refusal) &&
                         Levels(read.notes).contains("defaults used"),
                     qPrintable(Levels(read.notes)));
        QVERIFY(QFile::remove(path));
        const SettingsRead none = ReadSettings(path.toStdString());
        QVERIFY(!none.found && !none.refused && none.notes.empty());
    }

    void proxyChoice_data() {
        QTest::addColumn<QString>("settings");  // "-": no key
        QTest::addColumn<QString>("apt");
        QTest::addColumn<QString>("dnf");
        QTest::addColumn<QString>("env");      // "name=value;..."
        QTest::addColumn<QString>("proxy");    // Shown(), or "" for direct
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("notes");
        const QString apt = "APT::Architecture \"amd64\";\n"
                            "Acquire::http::Proxy \"http://apt-http:3142/\";\n"
                            "Acquire::https::Proxy \"http://apt-https:8080\";\n"
                            "Acquire::https::Proxy::mirror.example \"DIRECT\";\n";
        const QString env = "https_proxy=http://env-proxy:3128;no_proxy=localhost,.corp.example";
        QTest::newRow("settings first") << "http://u:p@set:3128" << apt << "" << env
                                        << "http://set:3128" << "F" << "u" << "";
        QTest::newRow("settings none beats apt") << "none" << apt << "" << env << "" << "F" << "" << "";
        QTest::newRow("malformed settings falls through")
            << "socks5://x:1080" << apt << "" << env << "http://apt-https:8080"
            << "apt's Acquire::https::Proxy" << "" << "ERROR Network: proxy of F ignored: not an http:// proxy address";
        QTest::newRow("apt's https before http") << "-" << apt << "" << env << "http://apt-https:8080"
                                                 << "apt's Acquire::https::Proxy" << "" << "";
        QTest::newRow("apt's http alone, default port")
            << "-" << "Acquire::http::Proxy \"http://apt-http/\";\n" << "" << env
            << "http://apt-http:80" << "apt's Acquire::http::Proxy" << "" << "";
        QTest::newRow("apt DIRECT") << "-" << "Acquire::https::Proxy \"DIRECT\";\n" << "" << env << ""
                                    << "apt's Acquire::https::Proxy" << "" << "";
        QTest::newRow("dnf with credentials")
            << "-" << "" << "[main]\ngpgcheck=1\nproxy=http://dnf-proxy:3128\nproxy_username=svc\nproxy_password=pw\n"
            << env << "http://dnf-proxy:3128" << "proxy= of /etc/dnf/dnf.conf" << "svc" << "";
        QTest::newRow("dnf proxy of another section ignored")
            << "-" << "" << "[updates]\nproxy=http://repo-proxy:1\n" << env << "http://env-proxy:3128"
            << "the environment's https_proxy" << "" << "";
        QTest::newRow("environment") << "-" << "" << "" << env << "http://env-proxy:3128"
                                     << "the environment's https_proxy" << "" << "";
        QTest::newRow("nothing") << "-" << "" << "" << "" << "" << "nothing names one" << "" << "";
        // A malformed value is skipped without being quoted: its password
        // would reach the log file and the log service.
        const QString unusable = "ERROR Network: proxy of %1 ignored: %2";
        QTest::newRow("settings: credentials and no host")
            << "http://user:secret@" << "" << "" << "" << "" << "nothing names one" << ""
            << unusable.arg("F", "no host");
        QTest::newRow("settings: credentials and a port out of range")
            << "http://user:secret@host:99999" << "" << "" << env << "http://env-proxy:3128"
            << "the environment's https_proxy" << "" << unusable.arg("F", "not an http:// proxy address");
        QTest::newRow("apt: credentials and a missing host")
            << "-" << "Acquire::https::Proxy \"http://user:secret@:3128\";\n" << "" << ""
            << "" << "nothing names one" << "" << unusable.arg("apt's Acquire::https::Proxy", "no host");
        QTest::newRow("apt: credentials and a port out of range")
            << "-" << "Acquire::http::Proxy \"http://user:secret@host:99999/\";\n" << "" << env
            << "http://env-proxy:3128" << "the environment's https_proxy" << ""
            << unusable.arg("apt's Acquire::http::Proxy", "not an http:// proxy address");
        QTest::newRow("dnf: credentials in the address and beside it")
            << "-" << "" << "[main]\nproxy=http://user:secret@:3128\nproxy_username=svc\nproxy_password=secret\n"
            << "" << "" << "nothing names one" << "" << unusable.arg("proxy= of /etc/dnf/dnf.conf", "no host");
        QTest::newRow("environment: credentials and no host")
            << "-" << "" << "" << "https_proxy=http://user:secret@;http_proxy=http://user:secret@host:99999"
            << "" << "nothing names one" << ""
            << unusable.arg("the environment's https_proxy", "no host");
        QTest::newRow("environment: credentials and a port out of range")
            << "-" << "" << "" << "http_proxy=http://user:secret@host:99999" << "" << "nothing names one"
            << "" << unusable.arg("the environment's http_proxy", "not an http:// proxy address");
    }
    void proxyChoice() {
        QFETCH(QString, settings);
        QFETCH(QString, apt);
        QFETCH(QString, dnf);
        QFETCH(QString, env);
        QFETCH(QString, proxy);
        QFETCH(QString, source);
        QFETCH(QString, user);
        QFETCH(QString, notes);
        ProxySources sources;
        if (settings != "-")
            sources.settings = settings.toStdString();
        sources.settingsFile = "F";
        sources.aptConfigDump = apt.toStdString();
        sources.dnfConf = dnf.toStdString();
        for (const QString& pair : env.split(';', Qt::SkipEmptyParts))
            sources.environment[pair.section('=', 0, 0).toStdString()] = pair.section('=', 1).toStdString();
        std::vector<Kavrel::Privilege::Note> out;
        const ProxyChoice choice = ChooseProxy(sources, out);
        QCOMPARE(choice.proxy ? QString::fromStdString(choice.proxy->Shown()) : QString(), proxy);
        QCOMPARE(QString::fromStdString(choice.source), source);
        QCOMPARE(choice.proxy ? QString::fromStdString(choice.proxy->user) : QString(), user);
        if (notes.isEmpty())
            QVERIFY2(out.empty(), qPrintable(Levels(out)));
        else
            QVERIFY2(Levels(out).contains(notes), qPrintable(Levels(out)));
        // The password is never part of what is shown.
        if (choice.proxy)
            QVERIFY(choice.proxy->Shown().find("p@") == std::string::npos);
        // Nor of anything said about the choice: every note and the source
        // go to the log file and the log service.
        QVERIFY2(!Levels(out).contains("secret"), qPrintable(Levels(out)));
        QVERIFY(choice.source.find("secret") == std::string::npos);
        if (choice.proxy)
            QVERIFY(choice.proxy->Shown().find("secret") == std::string::npos);
    }

    void noProxy_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("bypassed");
        QTest::newRow("exact") << "localhost,mirror.example" << "mirror.example" << true;
        QTest::newRow("subdomain of a name") << "corp.example" << "log.corp.example" << true;
        QTest::newRow("leading dot") << ".corp.example" << "log.corp.example" << true;
        QTest::newRow("not a suffix at a dot") << "corp.example" << "evilcorp.example" << false;
        QTest::newRow("with a port") << "mirror.example:443" << "mirror.example" << true;
        QTest::newRow("star") << "*" << "anything.example" << true;
        QTest::newRow("case") << "Mirror.Example" << "mirror.example" << true;
        QTest::newRow("other host") << "mirror.example" << "config.orvant.ru" << false;
    }
    void noProxy() {
        QFETCH(QString, list);
        QFETCH(QString, host);
        QFETCH(bool, bypassed);
        ProxyChoice choice;
        for (const QString& entry : list.split(','))
            choice.noProxy.push_back(entry.toStdString());
        QCOMPARE(choice.Bypasses(host.toStdString()), bypassed);
    }

    // What a failure line names is what Qt really goes through.
    void proxyInUse_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a service") << "https://config.example/doc.json" << "http://proxy.example:3128";
        QTest::newRow("no_proxy") << "https://mirror.corp.example/doc.json" << "";
        QTest::newRow("loopback is never proxied") << "https://127.0.0.1:8443/doc.json" << "";
    }
    void proxyInUse() {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        ProxyChoice choice;
        choice.proxy = ProxyAddress{"proxy.example", 3128, "user", "secret"};
        choice.noProxy = {".corp.example"};
        InstallProxy(choice);
        const std::string got = ProxyFor(url.toStdString());
        InstallProxy(ProxyChoice{});
        QCOMPARE(QString::fromStdString(got), shown);
    }

    // The test runner's guard outlives the program's own proxy choice: a
    // host that is not this machine's is still sent to a closed port.
    void programProxyStaysGuarded() {
        const QByteArray runnerFile = qgetenv("KAVREL_TEST_LOOPBACK_ONLY");
        QVERIFY2(!runnerFile.isEmpty(), "the test runner sets KAVREL_TEST_LOOPBACK_ONLY");
        const QString record = dir_.filePath("refused.txt");
        qputenv("KAVREL_TEST_LOOPBACK_ONLY", QFile::encodeName(record));
        ProxyChoice choice;
        choice.proxy = ProxyAddress{"proxy.example", 3128, {}, {}};
        InstallProxy(choice);
        const QList<QNetworkProxy> used =
            QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl("https://config.example/x")));
        InstallProxy(ProxyChoice{});
        qputenv("KAVREL_TEST_LOOPBACK_ONLY", runnerFile);
        QCOMPARE(used.size(), 1);
        QCOMPARE(used[0].hostName(), QString("127.0.0.1"));
        QCOMPARE(used[0].port(), quint16(1));
        QFile refused(record);
        QVERIFY(refused.open(QIODevice::ReadOnly));
        QCOMPARE(refused.readAll(), QByteArray("refused a connection to \"config.example\"\n"));
    }

    // The bundle command's usage errors, told before anything else.
    void bundleUsage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("help") << QStringList{"--kit", "nope", "--help"} << 0;
        QTest::newRow("no out") << QStringList{"--kit", "cryptopro"} << 2;
        QTest::newRow("unknown kit") << QStringList{"--kit", "nope", "--out", "/tmp/b"} << 2;
        QTest::newRow("unknown family") << QStringList{"--kit", "cryptopro", "--out", "/tmp/b", "--family=msi"} << 2;
        QTest::newRow("plain http document") << QStringList{"--kit", "cryptopro", "--out", "/tmp/b", "--config-url",
                                                            "http://mirror.example/doc.json"} << 2;
        QTest::newRow("out twice") << QStringList{"--out=/tmp/a", "--kit", "cryptopro", "--out", "/tmp/b"} << 2;
        QTest::newRow("a value missing") << QStringList{"--kit", "cryptopro", "--out"} << 2;
        QTest::newRow("stray word") << QStringList{"--kit", "cryptopro", "--out", "/tmp/b", "now"} << 2;
    }
    void bundleUsage() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        Kavrel::Privilege::CommandLine line;
        line.subcommand = "bundle";
        for (const QString& a : args)
            line.subcommandArguments.push_back(a.toStdString());
        QCOMPARE(RunBundle(line, {}), code);
    }

    // Everything wrong with a bundle is found before anything is used,
    // and named with its file.
    void bundleChecks_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("refusal");  // empty: accepted
        QTest::newRow("sound") << "" << "";
        QTest::newRow("missing file") << "missing" << "files/1-a.deb: missing";
        QTest::newRow("changed file") << "changed" << "files/1-a.deb: sha256 ";
        QTest::newRow("path outside") << "outside" << "path \"../a.deb\" is not inside the bundle";
        QTest::newRow("absolute path") << "absolute" << "path \"/etc/passwd\" is not inside the bundle";
        QTest::newRow("link") << "link" << "files/1-a.deb: a link";
        QTest::newRow("linked folder") << "linked-folder" << "linked folder/files)";
        QTest::newRow("no document") << "no-document" << "no document for https://config.example/doc.json";
        QTest::newRow("another family") << "family" << "made for ";
        QTest::newRow("a file others may change") << "writable" << "files/1-a.deb: writable by others than";
        QTest::newRow("a manifest others may change") << "writable-manifest" << "manifest.json: writable by others than";
        if (::geteuid() == 0)
            QTest::newRow("a file of another account") << "foreign" << "files/1-a.deb: not owned by root (uid 65534)";
        QTest::newRow("not a manifest") << "garbage" << "not a JSON object";
    }
    void bundleChecks() {
        QFETCH(QString, fault);
        QFETCH(QString, refusal);
        const QString root = MakeBundle(QTest::currentDataTag(),
                                        fault == "family" ? (MachineFamily() == "rpm" ? "deb" : "rpm")
                                                          : MachineFamily());
        const QString file = root + "/files/1-a.deb";
        if (fault == "missing")
            QVERIFY(QFile::remove(file));
        else if (fault == "changed")
            QVERIFY(Write(file, "package bytez"));
        else if (fault == "outside")
            EditManifest(root, "files/1-a.deb", "../a.deb");
        else if (fault == "absolute")
            EditManifest(root, "files/1-a.deb", "/etc/passwd");
        else if (fault == "link") {
            QVERIFY(QFile::rename(file, root + "/real.deb"));
            QVERIFY(QFile::link(root + "/real.deb", file));
        } else if (fault == "linked-folder") {
            QVERIFY(QDir(root).rename("files", "elsewhere"));
            QVERIFY(QFile::link(root + "/elsewhere", root + "/files"));
        } else if (fault == "no-document")
            EditManifest(root, "\"document\"", "\"package\"");
        else if (fault == "writable")
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0664) == 0);
        else if (fault == "writable-manifest")
            QVERIFY(::chmod(QFile::encodeName(root + "/manifest.json").constData(), 0646) == 0);
        else if (fault == "foreign")
            QVERIFY(::chown(QFile::encodeName(file).constData(), 65534, 65534) == 0);
        else if (fault == "garbage")
            QVERIFY(Write(root + "/manifest.json", "[1, 2"));
        std::string why;
        const bool used = UseBundle(root.toStdString(), &why);
        StopUsingBundle();
        QCOMPARE(used, refusal.isEmpty());
        if (!used)
            QVERIFY2(QString::fromStdString(why).contains(refusal), why.c_str());
    }

    // What a run fetches comes from the bundle, checked again on the way.
    void bundleServesDownloads() {
        const QString root = MakeBundle("serves");
        std::string why;
        QVERIFY2(UseBundle(root.toStdString(), &why), why.c_str());
        const QString downloads = dir_.filePath("downloads");
        QVERIFY(QDir().mkpath(downloads));
        Kavrel::Core::GlobalHolder::DownloadDir() = downloads.toStdString();
        using Kavrel::Core::DirectDownloader;
        const auto got = DirectDownloader::DownloadFile("https://files.example/a.deb", "a.deb", {});
        QCOMPARE(QString::fromStdString(got.string()), downloads + "/a.deb");
        QFile copy(downloads + "/a.deb");
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("package bytes"));
        QVERIFY(TestSupport::LogText().contains("Download: offline bundle " + root + "/files/1-a.deb"));
        // Not in the manifest: no network is tried instead.
        QVERIFY(DirectDownloader::DownloadFile("https://files.example/b.deb", "b.deb", {}).empty());
        QVERIFY(TestSupport::LogText().contains("not in the offline bundle " + root +
                                                ": https://files.example/b.deb"));
        // The document's own pin must hold too.
        QVERIFY(DirectDownloader::DownloadFile("https://files.example/a.deb", "a2.deb", {},
                                               std::string(64, 'a'))
                    .empty());
        QVERIFY(!QFile::exists(downloads + "/a2.deb"));
        // Changed after the bundle was opened: caught while copying.
        QVERIFY(Write(root + "/files/1-a.deb", "package bytez"));
        QVERIFY(DirectDownloader::DownloadFile("https://files.example/a.deb", "a3.deb", {}).empty());
        QVERIFY(!QFile::exists(downloads + "/a3.deb"));
        QVERIFY(!QFile::exists(downloads + "/a3.deb.bundle.part"));
        // Told to work offline with a bundle that failed: nothing from the
        // network either.
        RefuseBundle(root.toStdString(), "sha256 differs");
        QVERIFY(DirectDownloader::DownloadFile("https://files.example/a.deb", "a4.deb", {}).empty());
        QVERIFY(TestSupport::LogText().contains("the offline bundle " + root +
                                                " was refused (sha256 differs); the network is not "
                                                "used either: https://files.example/a.deb"));
        StopUsingBundle();
    }
};

QTEST_GUILESS_MAIN(TestNetwork)
#include "test_network.moc"
