// The settings file, the proxy choice and the offline bundle's checks, on
// files of the test's own; no network.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTemporaryFile>
#include <QDir>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/direct_downloader.h"
#include "core/global_holder.h"
#include "core/logger.h"
#include "network/bundle.h"
#include "app/bundle_command.h"
#include "network/proxy.h"
#include "network/service_tls.h"
#include "network/settings.h"
#include "core/service_addresses.h"
#include "privilege/document_signature.h"
#include "privilege/scratch_dir.h"
#include "support/log_reader.h"

using namespace Kavrel::Network;
using Kavrel::App::RunBundle;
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

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// JSON written with single quotes, for readability.
QByteArray J(const QByteArray& text) {
    return QByteArray(text).replace('\'', '"');
}

// A fresh Ed25519 key in the forms the program reads.
struct KeyPair {
    std::string privatePem;
    std::string publicPem;
    std::string publicBase64;  // the 32 raw bytes, as a build carries its key
};
KeyPair NewKey() {
    KeyPair pair;
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    BIO* out = BIO_new(BIO_s_mem());
    const auto take = [out] {
        char* data = nullptr;
        const long size = BIO_get_mem_data(out, &data);
        std::string text(data, std::size_t(size));
        (void)BIO_reset(out);
        return text;
    };
    if (key && out && PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1)
        pair.privatePem = take();
    if (key && out && PEM_write_bio_PUBKEY(out, key) == 1)
        pair.publicPem = take();
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (key && EVP_PKEY_get_raw_public_key(key, raw, &size) == 1)
        pair.publicBase64 = QByteArray(reinterpret_cast<const char*>(raw), int(size)).toBase64().toStdString();
    BIO_free(out);
    EVP_PKEY_free(key);
    return pair;
}

}  // namespace

class TestNetwork : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // A bundle of one document and one package under name; what the rows
    // then break.
    QString MakeBundle(const QString& name, const std::string& family = MachineFamily(),
                       const QByteArray& document = "{}") {
        const QString root = dir_.filePath(name);
        QDir().mkpath(root + "/files");
        QDir().mkpath(root + "/document");
        Write(root + "/document/config.json", document);
        Write(root + "/files/1-a.deb", kPackage);
        Manifest manifest;
        manifest.family = family;
        manifest.kit = "cryptopro";
        manifest.documentUrl = "https://config.example/doc.json";
        manifest.files = {{"document", manifest.documentUrl, "document/config.json", Sha256(document),
                           document.size()},
                          {"package", "https://files.example/a.deb", "files/1-a.deb", Sha256(kPackage),
                           kPackage.size()}};
        Write(root + "/manifest.json", QByteArray::fromStdString(ManifestJson(manifest)));
        // Whatever the test's umask: a sound bundle is its owner's alone.
        for (const char* part : {"", "/files", "/document"})
            ::chmod(QFile::encodeName(root + part).constData(), 0755);
        for (const char* file : {"/document/config.json", "/files/1-a.deb", "/manifest.json"})
            ::chmod(QFile::encodeName(root + file).constData(), 0644);
        return root;
    }

    static void EditManifest(const QString& root, const QByteArray& from, const QByteArray& to) {
        QByteArray text = ReadAll(root + "/manifest.json");
        text.replace(from, to);
        Write(root + "/manifest.json", text);
    }

    // Every file and folder of root handed to another account.
    static bool GiveAway(const QString& root) {
        bool ok = ::chown(QFile::encodeName(root).constData(), 65534, 65534) == 0;
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            ok = ::lchown(QFile::encodeName(it.next()).constData(), 65534, 65534) == 0 && ok;
        return ok;
    }

    const QByteArray kPackage = "package bytes";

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

    // Only a file that root alone may change, in a folder only root may
    // change, is read at all; the open never hangs or follows a link.
    void settingsFileTrust_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("refusal");  // empty: read
        const bool root = ::geteuid() == 0;
        QTest::newRow("sound") << "" << true << "";
        QTest::newRow("missing") << "missing" << false << "";
        if (root) {
            QTest::newRow("another owner's") << "foreign" << true << "settings.conf: not owned by root (uid 65534)";
            QTest::newRow("its folder another owner's")
                << "foreign-dir" << true << "etc-orvant: not owned by root (uid 65534)";
        }
        QTest::newRow("group-writable") << "0664" << true << "settings.conf: writable by others than root (mode 0664)";
        QTest::newRow("its folder writable by all") << "open-dir" << true
                                                    << "etc-orvant: writable by others than root (mode 0777)";
        QTest::newRow("missing from a folder writable by all")
            << "open-dir-missing" << true << "etc-orvant: writable by others than root";
        QTest::newRow("a link") << "link" << true << "settings.conf: a symbolic link";
        QTest::newRow("a FIFO") << "fifo" << true << "settings.conf: not a regular file";
    }
    void settingsFileTrust() {
        QFETCH(QString, fault);
        QFETCH(bool, found);
        QFETCH(QString, refusal);
        const QString folder = dir_.filePath(QString("trust-") + QTest::currentDataTag() + "/etc-orvant");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        const QString path = folder + "/settings.conf";
        const QString real = dir_.filePath("real-settings.conf");
        QVERIFY(Write(real, "config_service = https://mirror.example\n"));
        QVERIFY(::chmod(QFile::encodeName(real).constData(), 0644) == 0);
        if (fault == "link")
            QVERIFY(QFile::link(real, path));
        else if (fault == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
        else if (fault != "missing" && fault != "open-dir-missing")
            QVERIFY(QFile::copy(real, path));
        const QByteArray file = QFile::encodeName(path);
        if (fault == "foreign")
            QVERIFY(::chown(file.constData(), 65534, 65534) == 0);
        if (fault == "0664")
            QVERIFY(::chmod(file.constData(), 0664) == 0);
        if (fault == "foreign-dir")
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
        if (fault.startsWith("open-dir"))
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        const SettingsRead read = ReadSettings(path.toStdString());
        QCOMPARE(read.found, found);
        QCOMPARE(read.refused, !refusal.isEmpty());
        QCOMPARE(bool(read.settings.configService), found && refusal.isEmpty());
        if (!refusal.isEmpty())
            QVERIFY2(Levels(read.notes).contains("ERROR Settings: " + path + " refused: ") &&
                         Levels(read.notes).contains(refusal) &&
                         Levels(read.notes).contains("defaults used"),
                     qPrintable(Levels(read.notes)));
        else
            QVERIFY2(read.notes.empty(), qPrintable(Levels(read.notes)));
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

    // The organisation's CA goes with requests to its own services only.
    void serviceTlsScope_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("the configuration service") << "https://config.example/api/doc.json" << true;
        QTest::newRow("its port written out") << "https://config.example:443/doc.json" << true;
        QTest::newRow("a host name in capitals") << "https://CONFIG.example/doc.json" << true;
        QTest::newRow("the log service") << "https://log.example:8443/signlog/" << true;
        QTest::newRow("the log host on another port") << "https://log.example/signlog/" << false;
        QTest::newRow("a package host") << "https://files.example/a.deb" << false;
        QTest::newRow("plain http") << "http://config.example/doc.json" << false;
    }
    void serviceTlsScope() {
        QFETCH(QString, url);
        QFETCH(bool, trusted);
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        if (system.isEmpty())
            QSKIP("no system CA certificate to stand in for the organisation's");
        Kavrel::Core::ServiceUrls& services = Kavrel::Core::ServiceAddresses();
        const Kavrel::Core::ServiceUrls saved = services;
        services.config = "https://config.example";
        services.log = "https://log.example:8443";
        SetServiceCaCertificates({system.first()});
        QNetworkRequest request{QUrl(url)};
        const int before = request.sslConfiguration().caCertificates().size();
        ApplyServiceTls(request);
        SetServiceCaCertificates({});
        services = saved;
        const QList<QSslCertificate> after = request.sslConfiguration().caCertificates();
        QCOMPARE(after.size() == before + 1 && after.last() == system.first(), trusted);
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
    // and named with its file. Each row's fault is real: the file a wrong
    // path or a link leads to exists with the right bytes, so only the rule
    // itself refuses it.
    void bundleChecks_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("refusal");  // empty: accepted
        QTest::newRow("sound") << "" << "";
        QTest::newRow("missing file") << "missing" << "files/1-a.deb: missing";
        QTest::newRow("changed file") << "changed" << "files/1-a.deb: sha256 ";
        QTest::newRow("path outside") << "outside" << "path \"../outside-a.deb\" is not inside the bundle";
        QTest::newRow("absolute path") << "absolute" << "is not inside the bundle";
        QTest::newRow("link") << "link" << "files/1-a.deb: a symbolic link";
        QTest::newRow("linked folder") << "linked-folder" << "files: a symbolic link";
        QTest::newRow("no document") << "no-document" << "no document for https://config.example/doc.json";
        QTest::newRow("another family") << "family" << "made for ";
        QTest::newRow("wrong size") << "size" << "13 bytes, the manifest says 12";
        QTest::newRow("size out of range") << "huge" << "files/1-a.deb has a size that is not a whole number";
        QTest::newRow("a file others may change") << "writable"
                                                  << "files/1-a.deb: writable by others than root (mode 0664)";
        QTest::newRow("a manifest others may change") << "writable-manifest"
                                                      << "manifest.json: writable by others than root";
        QTest::newRow("a bundle folder others may change") << "writable-dir"
                                                           << "writable by others than root (mode 0777)";
        if (::geteuid() == 0)
            QTest::newRow("a file of another account") << "foreign" << "files/1-a.deb: not owned by root (uid 65534)";
        QTest::newRow("not a manifest") << "garbage" << "not a JSON object";
        QTest::newRow("a FIFO for a manifest") << "fifo" << "manifest.json: not a regular file";
    }
    void bundleChecks() {
        QFETCH(QString, fault);
        QFETCH(QString, refusal);
        if (::geteuid() != 0)
            QSKIP("a bundle is staged in root's cache");
        const QString root = MakeBundle(QTest::currentDataTag(),
                                        fault == "family" ? (MachineFamily() == "rpm" ? "deb" : "rpm")
                                                          : MachineFamily());
        const QString file = root + "/files/1-a.deb";
        const QString outside = dir_.filePath("outside-a.deb");
        Write(outside, kPackage);
        if (fault == "missing")
            QVERIFY(QFile::remove(file));
        else if (fault == "changed")
            QVERIFY(Write(file, "package bytez"));
        else if (fault == "outside")
            EditManifest(root, "files/1-a.deb", "../outside-a.deb");
        else if (fault == "absolute")
            EditManifest(root, "\"files/1-a.deb\"", "\"" + outside.toUtf8() + "\"");
        else if (fault == "link") {
            QVERIFY(QFile::remove(file));
            QVERIFY(QFile::link(outside, file));
        } else if (fault == "linked-folder") {
            const QString elsewhere = dir_.filePath("elsewhere-files");
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QFile::rename(file, elsewhere + "/1-a.deb"));
            QVERIFY(QDir(root).rmdir("files"));
            QVERIFY(QFile::link(elsewhere, root + "/files"));
        } else if (fault == "no-document")
            EditManifest(root, "\"document\"", "\"package\"");
        else if (fault == "size")
            EditManifest(root, "\"size\": 13", "\"size\": 12");
        else if (fault == "huge")
            EditManifest(root, "\"size\": 13", "\"size\": 1e300");
        else if (fault == "writable")
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0664) == 0);
        else if (fault == "writable-manifest")
            QVERIFY(::chmod(QFile::encodeName(root + "/manifest.json").constData(), 0646) == 0);
        else if (fault == "writable-dir")
            QVERIFY(::chmod(QFile::encodeName(root).constData(), 0777) == 0);
        else if (fault == "foreign")
            QVERIFY(::chown(QFile::encodeName(file).constData(), 65534, 65534) == 0);
        else if (fault == "garbage")
            QVERIFY(Write(root + "/manifest.json", "[1, 2"));
        else if (fault == "fifo") {
            QVERIFY(QFile::remove(root + "/manifest.json"));
            QVERIFY(::mkfifo(QFile::encodeName(root + "/manifest.json").constData(), 0644) == 0);
        }
        std::string why;
        const bool used = UseBundle(root.toStdString(), &why);
        StopUsingBundle();
        QVERIFY2(used == refusal.isEmpty(), why.c_str());
        if (!used)
            QVERIFY2(QString::fromStdString(why).contains(refusal), why.c_str());
        // An unsigned bundle that others could have written is refused for
        // that, and says what would vouch for it instead.
        if (fault.startsWith("writable") || fault == "foreign")
            QVERIFY2(QString::fromStdString(why).contains("nothing vouches for this bundle") &&
                         QString::fromStdString(why).contains("bundle --sign-key"),
                     why.c_str());
    }

    // Who vouches for a bundle: a signature travels with it, an owner does
    // not. The user's rows hand every file and folder of the bundle to
    // another account, as on a stick a desktop user mounted.
    void bundleAuthenticity_data() {
        QTest::addColumn<QString>("signing");   // "organisation", "stranger", "maker", "none"
        QTest::addColumn<bool>("keySet");       // bundle_public_key set on this machine
        QTest::addColumn<bool>("usersFiles");
        // "pinned", "unpinned", "forged", "plain"; "intermediate pinned",
        // "intermediate unpinned": the package pinned, an intermediate too
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("outcome");   // a trust's name, or a part of the refusal
        const QString org = TrustName(BundleTrust::OrganisationSignature);
        const QString maker = TrustName(BundleTrust::MakerSignature);
        const QString rootDir = TrustName(BundleTrust::RootDirectory);
        QTest::newRow("signed, a user's stick") << "organisation" << true << true << "plain" << org;
        QTest::newRow("signed, root's folder") << "organisation" << true << false << "plain" << org;
        QTest::newRow("signed by another key") << "stranger" << true << true << "plain"
                                               << "manifest.json.sig: the signature does not match with bundle_public_key";
        QTest::newRow("signed, no key set here") << "organisation" << false << true << "plain"
                                                 << "its manifest is signed but no bundle_public_key is set";
        QTest::newRow("unsigned, a user's stick") << "none" << true << true << "plain"
                                                  << "its manifest is not signed";
        QTest::newRow("unsigned, root's folder") << "none" << false << false << "plain" << rootDir;
        QTest::newRow("the maker's document pins every file") << "maker" << false << true << "pinned" << maker;
        QTest::newRow("the maker's document pins another digest")
            << "maker" << false << true << "unpinned" << "the signed document pins no sha256";
        QTest::newRow("the maker's signature forged") << "maker" << false << true << "forged"
                                                      << "its document's signature does not hold";
        QTest::newRow("the maker's document pins the intermediate certificate too")
            << "maker" << false << true << "intermediate pinned" << maker;
        QTest::newRow("the maker's document leaves the intermediate certificate unpinned")
            << "maker" << false << true << "intermediate unpinned"
            << "the signed document pins no sha256";
    }
    void bundleAuthenticity() {
        QFETCH(QString, signing);
        QFETCH(bool, keySet);
        QFETCH(bool, usersFiles);
        QFETCH(QString, document);
        QFETCH(QString, outcome);
        if (::geteuid() != 0)
            QSKIP("a bundle is staged in root's cache, and given away with chown");
        const KeyPair organisation = NewKey();
        const KeyPair maker = NewKey();
        const QByteArray intermediate = "issuing CA";
        const QByteArray intermediateUrl = "https://ca.example/issuing.cer";
        const QByteArray intermediates =
            !document.startsWith("intermediate")
                ? QByteArray()
                : J(", 'machineIntermediateCertsToAdd': ['" + intermediateUrl + "']" +
                    (document == "intermediate pinned"
                         ? ", 'machineIntermediateCertsSha256': {'" + intermediateUrl + "': '" +
                               QByteArray::fromStdString(Sha256(intermediate)) + "'}"
                         : QByteArray()));
        const QByteArray pinned = J("{'installationPackages': [{'packageTag': 'CryptoProCSP', "
                                    "'directUrl': 'https://files.example/a.deb', 'sha256': '" +
                                    QByteArray::fromStdString(Sha256(document == "unpinned" ? "other" : kPackage)) +
                                    "'}]") + intermediates + "}";
        const QString root = MakeBundle(QTest::currentDataTag(), MachineFamily(),
                                        document == "plain" ? QByteArray("{}") : pinned);
        if (!intermediates.isEmpty()) {
            QVERIFY(Write(root + "/files/2-issuing.cer", intermediate));
            ::chmod(QFile::encodeName(root + "/files/2-issuing.cer").constData(), 0644);
            Manifest manifest = *ParseManifest(ReadAll(root + "/manifest.json").toStdString(), nullptr);
            manifest.files.push_back({"intermediate-certificate", intermediateUrl.toStdString(),
                                      "files/2-issuing.cer", Sha256(intermediate),
                                      intermediate.size()});
            QVERIFY(Write(root + "/manifest.json", QByteArray::fromStdString(ManifestJson(manifest))));
        }
        if (signing == "maker") {
            const std::string signature =
                *Kavrel::Privilege::SignBytes(document == "forged" ? "{}" : pinned.toStdString(),
                                              maker.privatePem, nullptr);
            QVERIFY(Write(root + "/document/config.json.sig", QByteArray::fromStdString(signature)));
            Manifest manifest = *ParseManifest(ReadAll(root + "/manifest.json").toStdString(), nullptr);
            manifest.files.push_back({"signature", manifest.documentUrl + ".sig", "document/config.json.sig",
                                      Sha256(QByteArray::fromStdString(signature)), -1});
            QVERIFY(Write(root + "/manifest.json", QByteArray::fromStdString(ManifestJson(manifest))));
        }
        if (signing == "organisation" || signing == "stranger") {
            const KeyPair signer = signing == "organisation" ? organisation : NewKey();
            const std::optional<std::string> signature = Kavrel::Privilege::SignBytes(
                ReadAll(root + "/manifest.json").toStdString(), signer.privatePem, nullptr);
            QVERIFY(signature);
            QVERIFY(Write(root + "/manifest.json.sig", QByteArray::fromStdString(*signature)));
        }
        if (usersFiles)
            QVERIFY(GiveAway(root));
        BundleKeys keys;
        keys.maker = maker.publicBase64;
        if (keySet)
            keys.organisation = organisation.publicPem;
        std::string why;
        const std::optional<OpenedBundle> opened = OpenBundle(root.toStdString(), keys, &why);
        if (opened)
            QCOMPARE(QString(TrustName(opened->trust)), outcome);
        else
            QVERIFY2(QString::fromStdString(why).contains(outcome), why.c_str());
    }

    // A user who may rename the bundle's folder swaps it for a look-alike
    // again and again while root opens it: whatever is accepted is the
    // signed original, read through the descriptors opened once.
    void bundleSwappedWhileOpened() {
        if (::geteuid() != 0)
            QSKIP("a bundle is staged in root's cache, and given away with chown");
        const KeyPair organisation = NewKey();
        const QString user = dir_.filePath("swap-user");
        QVERIFY(QDir().mkpath(user));
        const QString genuine = MakeBundle("swap-user/kit");
        const std::optional<std::string> signature = Kavrel::Privilege::SignBytes(
            ReadAll(genuine + "/manifest.json").toStdString(), organisation.privatePem, nullptr);
        QVERIFY(signature && Write(genuine + "/manifest.json.sig", QByteArray::fromStdString(*signature)));
        // The look-alike carries the genuine manifest and signature, and
        // bytes of its own.
        const QString lookAlike = MakeBundle("swap-user/kit-other");
        QVERIFY(QFile::copy(genuine + "/manifest.json.sig", lookAlike + "/manifest.json.sig"));
        QVERIFY(Write(lookAlike + "/files/1-a.deb", "evil  bytes"));
        QVERIFY(GiveAway(user));
        SetBundleKeys({"", organisation.publicPem});

        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            std::minstd_rand random(7);
            const QByteArray a = QFile::encodeName(genuine), b = QFile::encodeName(lookAlike);
            while (!stop.load()) {
                if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                    ++swaps;
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
            }
        });
        const QString downloads = dir_.filePath("swap-downloads");
        QVERIFY(QDir().mkpath(downloads));
        Kavrel::Core::GlobalHolder::DownloadDir() = downloads.toStdString();
        int accepted = 0, refused = 0, foreign = 0;
        for (int round = 0; round < 300; ++round) {
            std::string why;
            if (!UseBundle(genuine.toStdString(), &why)) {
                ++refused;
                continue;
            }
            ++accepted;
            const auto got = Kavrel::Core::DirectDownloader::DownloadFile("https://files.example/a.deb",
                                                                          "a.deb", {});
            if (got.empty() || ReadAll(QString::fromStdString(got.string())) != kPackage)
                ++foreign;
            StopUsingBundle();
        }
        stop = true;
        swapper.join();
        SetBundleKeys({});
        qInfo("swaps %d, accepted %d, refused %d", swaps.load(), accepted, refused);
        QVERIFY(swaps.load() > 100);
        QCOMPARE(foreign, 0);
        QVERIFY(accepted > 0);
    }

    // What a run fetches comes from the staged copy, checked again on the way.
    void bundleServesDownloads() {
        if (::geteuid() != 0)
            QSKIP("a bundle is staged in root's cache");
        const QString root = MakeBundle("serves");
        std::string why;
        QVERIFY2(UseBundle(root.toStdString(), &why), why.c_str());
        const std::filesystem::path staged = CurrentBundle()->opened->staged->Path();
        QVERIFY(staged.string().rfind(Kavrel::Privilege::ScratchDir::Root().string(), 0) == 0);
        const QString downloads = dir_.filePath("downloads");
        QVERIFY(QDir().mkpath(downloads));
        Kavrel::Core::GlobalHolder::DownloadDir() = downloads.toStdString();
        using Kavrel::Core::DirectDownloader;
        const auto got = DirectDownloader::DownloadFile("https://files.example/a.deb", "a.deb", {});
        QCOMPARE(QString::fromStdString(got.string()), downloads + "/a.deb");
        QCOMPARE(ReadAll(downloads + "/a.deb"), kPackage);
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
        QVERIFY(!QFile::exists(downloads + "/a2.deb.bundle.part"));
        // Changed after the bundle was opened: the checked copy is served.
        QVERIFY(Write(root + "/files/1-a.deb", "package bytez"));
        QVERIFY(!DirectDownloader::DownloadFile("https://files.example/a.deb", "a3.deb", {}).empty());
        QCOMPARE(ReadAll(downloads + "/a3.deb"), kPackage);
        // Told to work offline with a bundle that failed: nothing from the
        // network either.
        RefuseBundle(root.toStdString(), "sha256 differs");
        QVERIFY(!std::filesystem::exists(staged));
        QVERIFY(DirectDownloader::DownloadFile("https://files.example/a.deb", "a4.deb", {}).empty());
        QVERIFY(TestSupport::LogText().contains("the offline bundle " + root +
                                                " was refused (sha256 differs); the network is not "
                                                "used either: https://files.example/a.deb"));
        StopUsingBundle();
    }

    // bundle --out writes only into a directory it creates, below one only
    // root can write; refused before anything is fetched.
    void bundleOut_data() {
        QTest::addColumn<QString>("out");   // below the test's folder
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("exists, empty") << "made" << "mkdir" << "exists; name a new directory";
        QTest::newRow("a link to root's folder") << "planted" << "link" << "exists; name a new directory";
        QTest::newRow("in a user's folder") << "users/kit" << "users" << "not owned by root (uid 65534)";
        QTest::newRow("in a folder others may write") << "open/kit" << "open"
                                                      << "writable by others than root (mode 0777)";
        QTest::newRow("below a link") << "via/kit" << "via" << "via: a symbolic link";
    }
    void bundleOut() {
        QFETCH(QString, out);
        QFETCH(QString, setup);
        QFETCH(QString, message);
        if (::geteuid() != 0)
            QSKIP("the command runs as root only");
        const QString base = dir_.filePath(QString("out-") + QTest::currentDataTag());
        const QString target = dir_.filePath("out-target");
        QVERIFY(QDir().mkpath(base));
        QVERIFY(QDir().mkpath(target));
        if (setup == "mkdir")
            QVERIFY(QDir().mkpath(base + "/" + out));
        else if (setup == "link")
            QVERIFY(QFile::link(target, base + "/" + out));
        else if (setup == "users") {
            QVERIFY(QDir().mkpath(base + "/users"));
            QVERIFY(::chown(QFile::encodeName(base + "/users").constData(), 65534, 65534) == 0);
        } else if (setup == "open") {
            QVERIFY(QDir().mkpath(base + "/open"));
            QVERIFY(::chmod(QFile::encodeName(base + "/open").constData(), 0777) == 0);
        } else if (setup == "via")
            QVERIFY(QFile::link(target, base + "/via"));
        Kavrel::Privilege::CommandLine line;
        line.subcommand = "bundle";
        line.subcommandArguments = {"--kit", "cryptopro", "--out", (base + "/" + out).toStdString()};
        QTemporaryFile said;
        QVERIFY(said.open());
        const int saved = ::dup(2);
        ::dup2(said.handle(), 2);
        const int code = RunBundle(line, {});
        ::dup2(saved, 2);
        ::close(saved);
        const QString text = QString::fromUtf8(ReadAll(said.fileName()));
        QCOMPARE(code, 2);
        QVERIFY2(text.contains(message), qPrintable(text));
        QVERIFY(QDir(target).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestNetwork)
#include "test_network.moc"
