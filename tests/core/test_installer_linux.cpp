#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <QScopeGuard>
#include <QtTest>

#include "core/global_holder.h"
#include "fixtures/https_fixture.h"
#include "platform/linux/installer_linux.h"
#include "platform/linux/package_linux.h"
#include "support/platform_support.h"
#include "privilege/scratch_dir.h"
#include "privilege/session.h"
#include "support/scoped_limits.h"
#include "support/system_packages.h"

using namespace Kavrel;
using Core::InternalTag;
using Core::Status;
using Platform::Installer;
using PkgMgrType = Installer::PkgMgrType;
using TestSupport::LogCapture;
using TestSupport::SystemPackages;

Q_DECLARE_METATYPE(Core::Status)
Q_DECLARE_METATYPE(Core::InternalTag)
Q_DECLARE_METATYPE(Installer::PkgMgrType)

namespace {

Installer Make(PkgMgrType type) {
    Installer installer;
    installer.SetPkgMgrType(type);
    return installer;
}

std::filesystem::path P(const QString& path) {
    return path.toStdString();
}

#define REQUIRE_ROOT()                                                        \
    do {                                                                      \
        if (!TestSupport::IsRoot())                                           \
            QSKIP("installs packages with the real tools: needs root");     \
        QVERIFY2(ready_, "the test packages could not be built");            \
    } while (false)

#define EXPECT_LINE(log, line)                                                              \
    QVERIFY2((log).HasStart((line).section(' ', 0, 0), (line).section(' ', 1)),            \
             qPrintable((line) + "\nlogged:\n" + (log).Dump()))

}  // namespace

class TestInstallerLinux : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(TestSupport::StartLogging(dataDir_));
        QVERIFY(standIns_.Prepare());
        QVERIFY(downloads_.isValid());
        Core::GlobalHolder::DownloadDir() = downloads_.path().toStdString();
        QVERIFY(packages_.BuildArchives());
        if (TestSupport::IsRoot())
            ready_ = packages_.Build(standIns_.Path("repo"));
        QString error;
        QVERIFY2(server_.Start(&error), qPrintable(error));
        server_.TrustCa();
    }
    void cleanupTestCase() {
        if (TestSupport::IsRoot())
            packages_.Cleanup();
    }
    void init() {
        limits_.Redirect(Platform::Tools::kYum_, standIns_.Path("yum"));
        limits_.Redirect(Platform::Tools::kSystemctl_, standIns_.Path("systemctl"));
        standIns_.ClearRecord("yum.calls");
        standIns_.ClearRecord("systemctl.calls");
        // The real package managers, each through a copy of the recorder
        // named after it: the rows check their exact argument lists.
        for (const char* tool : {Platform::Tools::kApt_, Platform::Tools::kDpkg_,
                                 Platform::Tools::kPacman_}) {
            const QString name = QString::fromLatin1(tool);
            QVERIFY(QFileInfo::exists(standIns_.Path(name)) ||
                    QFile::copy(standIns_.Path("record-tool"), standIns_.Path(name)));
            limits_.Redirect(tool, standIns_.Path(name));
            standIns_.ClearRecord(name + ".calls");
        }
        Core::GlobalHolder::StartedUser().clear();
        // Detection rows share one installation.
        if (TestSupport::IsRoot() && QTest::currentTestFunction() != QLatin1String("detectInstalled"))
            QVERIFY2(SystemPackages::RemovePackages(), "the test packages are removed first");
    }
    void cleanup() {
        limits_.Reset();
    }

    // A path that reads an entry the package does not have fails before
    // running anything.
    void missingEntry_data() {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("key");
        QTest::newRow("repository") << 0 << "packages";
        QTest::newRow("Arch repository") << 1 << "packages";
        QTest::newRow("Arch build") << 2 << "install";
        QTest::newRow("CryptoPro archive") << 3 << "install";
        QTest::newRow("JaCarta archive") << 4 << "install";
    }
    void missingEntry() {
        QFETCH(int, operation);
        QFETCH(QString, key);
        const QByteArray keyBytes = key.toUtf8();
        const Installer::Entry none{keyBytes.constData(), nullptr};
        Core::GlobalHolder::StartedUser() = "root";
        const QString archive = operation == 4 ? CopyJacarta() : CopyCsp();
        const LogCapture log;
        Status result = Status::Ok;
        switch (operation) {
        case 0: result = Make(PkgMgrType::Deb).InstallFromRepo(none); break;
        case 1: result = Make(PkgMgrType::Arch).InstallFromRepoArch(none); break;
        case 2: result = Make(PkgMgrType::Arch).InstallForArch(P(archive), none); break;
        case 3:
            result = Make(PkgMgrType::Undetermined)
                         .InstallFromArchive(P(archive), InternalTag::CryptoProCsp, none);
            break;
        case 4:
            result = Make(PkgMgrType::Undetermined)
                         .InstallFromArchive(P(archive), InternalTag::JacartaDrivers, none);
            break;
        }
        QCOMPARE(result, Status::InstallFailed);
        QVERIFY2(log.Has("ERROR Installer: the package has no \"" + key +
                         "\" entry in its configuration"),
                 qPrintable(log.Dump()));
        QVERIFY(!log.Dump().contains("install.sh"));
        QVERIFY(standIns_.Record("yum.calls").isEmpty());
        if (operation == 2)
            QVERIFY(!log.Dump().contains("mkdir"));
    }

    void repositoryPackageWithoutNames() {
        Platform::Package package;
        package.SetDisplayName("Драйверы");
        package.SetAdditionally({{"packageManager", "deb"}});
        const LogCapture log;
        const Kavrel::Core::StepResult failed = package.Install(nullptr);
        QCOMPARE(failed.status, Status::InstallFailed);
        QVERIFY(log.Has("TRACE Installing: \"Драйверы\": start"));
        QVERIFY(log.Has("ERROR Installer: the package has no \"packages\" entry in its "
                        "configuration"));
        // The same reason travels with the step's result.
        QCOMPARE(failed.reason, std::string("the package has no \"packages\" entry in its configuration"));
    }

    void extract_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<PkgMgrType>("type");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("files");       // expected in the folder unpacked into
        QTest::addColumn<QStringList>("yumCalls");
        QTest::addColumn<QString>("line");
        QTest::newRow("tgz") << "linux-amd64.tgz" << PkgMgrType::Deb << true
                             << QStringList{"linux-amd64/install.sh"} << QStringList{}
                             << "INFO Installer: files extracted successfull";
        QTest::newRow("tar.gz refused") << "linux-amd64.tar.gz" << PkgMgrType::Deb << false
                                        << QStringList{} << QStringList{}
                                        << "ERROR Installer: unknown extension .gz";
        QTest::newRow("no extension") << "vendor-archive" << PkgMgrType::Deb << false
                                      << QStringList{} << QStringList{}
                                      << "ERROR Installer: unknown extension ";
        QTest::newRow("zip, undetermined: no unzip install")
            << "jacarta.zip" << PkgMgrType::Undetermined << true
            << QStringList{"jacarta/install.sh"} << QStringList{}
            << "TRACE Installer:  unzip -u -d ";
        QTest::newRow("zip, rpm: yum without -y gives up")
            << "jacarta.zip" << PkgMgrType::Rpm << false << QStringList{}
            << QStringList{"install unzip"} << "ERROR Installer: yum install unzip failed ";
        QTest::newRow("zip, arch: paths dropped")
            << "kavrel-test-build.zip" << PkgMgrType::Arch << true
            << QStringList{"kavrel-test-build/PKGBUILD"} << QStringList{}
            << "INFO Installer: files extracted successfull";
    }
    void extract() {
        QFETCH(QString, name);
        QFETCH(PkgMgrType, type);
        QFETCH(bool, ok);
        QFETCH(QStringList, files);
        QFETCH(QStringList, yumCalls);
        QFETCH(QString, line);
        const QString archive = Archive(name);
        QVERIFY(!archive.isEmpty());
        QTemporaryDir into;
        const LogCapture log;
        QCOMPARE(Make(type).Extract(P(archive), P(into.path())), ok);
        EXPECT_LINE(log, line);
        for (const QString& file : files)
            QVERIFY2(QFileInfo::exists(into.filePath(file)), qPrintable(file));
        QCOMPARE(standIns_.Record("yum.calls"), yumCalls);
    }

    // Owners and modes written into an archive are not taken over by root.
    void extractKeepsNoArchiveOwners() {
        REQUIRE_ROOT();
        QTemporaryDir work;
        QVERIFY(TestSupport::WriteFile(work.filePath("vendor/install.sh"), "#!/bin/sh\n",
                                       QFileDevice::Permissions(0x7777)));
        const QString archive = downloads_.filePath("vendor.tgz");
        QVERIFY(TestSupport::Run("tar", {"czf", archive, "--owner=1234", "--group=1234",
                                         "--mode=a+rwxs", "-C", work.path(), "vendor"}).ok);
        QTemporaryDir into;
        QVERIFY(Make(PkgMgrType::Deb).Extract(P(archive), P(into.path())));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(into.filePath("vendor/install.sh")).constData(), &info), 0);
        QCOMPARE(info.st_uid, 0u);
        QCOMPARE(info.st_mode & (S_ISUID | S_ISGID | S_IWOTH), 0u);
    }

    void extractZipOnDeb() {
        REQUIRE_ROOT();  // apt install unzip
        const QString archive = CopyJacarta();
        QTemporaryDir into;
        const LogCapture log;
        QVERIFY(Make(PkgMgrType::Deb).Extract(P(archive), P(into.path())));
        QVERIFY(QFileInfo::exists(into.filePath("jacarta/install.sh")));
        QCOMPARE(log.Count("ERROR"), 0);
    }

    // install.sh is made executable, and so run, only as a regular file
    // reached from the extraction directory without a link at any level.
    void scriptRunnable_data() {
        QTest::addColumn<int>("layout");     // what stands at the member's place, see below
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("refused");  // the reason logged, "" when made executable
        QTest::newRow("regular file") << 0 << "vendor/install.sh" << "";
        QTest::newRow("install.sh links elsewhere")
            << 1 << "vendor/install.sh" << "\"vendor/install.sh\" is a symbolic link";
        QTest::newRow("its folder links elsewhere")
            << 2 << "vendor/install.sh" << "\"vendor\" is a symbolic link";
        QTest::newRow("install.sh links beside itself")
            << 3 << "vendor/install.sh" << "\"vendor/install.sh\" is a symbolic link";
        QTest::newRow("missing") << 4 << "vendor/install.sh"
                                 << "\"vendor/install.sh\" cannot be opened: No such file or "
                                    "directory";
        QTest::newRow("a directory") << 5 << "vendor/install.sh"
                                     << "\"vendor/install.sh\" is not a regular file";
        QTest::newRow("a FIFO") << 6 << "vendor/install.sh"
                                << "\"vendor/install.sh\" is not a regular file";
        QTest::newRow("its folder a file") << 7 << "vendor/install.sh"
                                           << "\"vendor\" is not a directory";
        QTest::newRow("above the directory") << 0 << "../elsewhere/install.sh"
                                             << "\"..\" is not a plain path below ";
    }
    void scriptRunnable() {
        QFETCH(int, layout);
        QFETCH(QString, member);
        QFETCH(QString, refused);
        QTemporaryDir work;
        const QString dir = work.filePath("unpacked");
        const QString elsewhere = work.filePath("elsewhere/install.sh");
        const auto readable = QFileDevice::Permissions(0x6644);
        QVERIFY(TestSupport::WriteFile(elsewhere, "#!/bin/sh\n", readable));
        QVERIFY(QDir().mkpath(dir + "/vendor"));
        const QByteArray script = QFile::encodeName(dir + "/vendor/install.sh");
        switch (layout) {
        case 0:
            QVERIFY(TestSupport::WriteFile(dir + "/vendor/install.sh", "#!/bin/sh\n", readable));
            break;
        case 1: QVERIFY(QFile::link(elsewhere, dir + "/vendor/install.sh")); break;
        case 2:
            QVERIFY(QDir(dir + "/vendor").removeRecursively());
            QVERIFY(QFile::link(work.filePath("elsewhere"), dir + "/vendor"));
            break;
        case 3:
            QVERIFY(TestSupport::WriteFile(dir + "/vendor/real.sh", "#!/bin/sh\n", readable));
            QCOMPARE(::symlink("real.sh", script.constData()), 0);
            break;
        case 4: break;
        case 5: QVERIFY(QDir().mkpath(dir + "/vendor/install.sh")); break;
        case 6: QCOMPARE(::mkfifo(script.constData(), 0644), 0); break;
        case 7:
            QVERIFY(QDir(dir + "/vendor").removeRecursively());
            QVERIFY(TestSupport::WriteFile(dir + "/vendor", "#!/bin/sh\n", readable));
            break;
        }
        const Installer installer;
        const LogCapture log;
        const bool made = installer.ExecRightsToScript("/downloads/vendor.tgz", P(dir), P(member));
        QCOMPARE(made, refused.isEmpty());
        if (made) {
            QCOMPARE(Mode(dir + "/vendor/install.sh"), 0744u);
            QCOMPARE(log.Count("ERROR"), 0);
        } else {
            EXPECT_LINE(log, "ERROR Installer: install.sh of \"/downloads/vendor.tgz\" refused: " +
                                 refused);
            QCOMPARE(log.Count("ERROR"), 1);
        }
        // Nothing was changed through a link.
        QCOMPARE(Mode(elsewhere), 0644u);
        if (layout == 3)
            QCOMPARE(Mode(dir + "/vendor/real.sh"), 0644u);
    }

    void archiveOfOtherPackage() {
        const QString archive = CopyCsp();
        const LogCapture log;
        const std::string install = "a";
        QCOMPARE(Make(PkgMgrType::Deb)
                     .InstallFromArchive(P(archive), InternalTag::RutokenPlugin, {"install", &install}),
                 Status::InstallFailed);
        QCOMPARE(log.Count("ERROR"), 1);
    }

    // Missing and hanging tools end the step with the failing command's line.
    void toolFailures_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("line");
        QTest::newRow("apt hangs") << "apt" << "hang" << "ERROR Installer: apt install failed ";
        QTest::newRow("apt missing") << "apt" << "/nonexistent/apt"
                                     << "ERROR Installer: apt install failed ";
        QTest::newRow("apt fails") << "apt" << "/bin/false"
                                   << "ERROR Installer: apt install failed ";
    }
    void toolFailures() {
        QFETCH(QString, tool);
        QFETCH(QString, program);
        QFETCH(QString, line);
        const std::string name = tool.toStdString();
        limits_.Redirect(
            name.c_str(), program.startsWith('/') ? program : standIns_.Path(program));
        if (program == "hang")
            limits_.CapProcesses(1000);
        const std::string packages = "unzip";
        const LogCapture log;
        QCOMPARE(Make(PkgMgrType::Deb).InstallFromRepo({"packages", &packages}),
                 program == "hang" ? Status::InstallTimedOut : Status::InstallFailed);
        EXPECT_LINE(log, line);
        QVERIFY(log.Dump().contains(" exitCode: "));
        QCOMPARE(log.Has("ERROR Installer: apt was ended after its time-out of 120 s"),
                 program == "hang");
    }

    // One maintainer script that hung past its time-out does not block every
    // later installation: dpkg finishes what it left before the next one.
    void hungInstallIsRecovered() {
        REQUIRE_ROOT();
        const QString release = downloads_.filePath("release-postinst");
        QFile::remove(release);
        const QString hanging = BuildDeb("kavrel-test-hanging",
                                         "#!/bin/sh\n[ -e " + release.toUtf8() + " ] || exec sleep 600\n");
        QVERIFY(!hanging.isEmpty());
        limits_.CapProcesses(3000);
        const LogCapture log;
        QCOMPARE(Make(PkgMgrType::Deb).InstallWithPkgMgr(P(hanging), InternalTag::Unknown),
                 Status::InstallTimedOut);
        QVERIFY(log.Has("ERROR Installer: dpkg was ended after its time-out of 120 s"));
        QCOMPARE(PackageState("kavrel-test-hanging"), QString("install ok half-configured"));
        QVERIFY(TestSupport::WriteFile(release, ""));
        limits_.CapProcesses(0);
        QCOMPARE(Make(PkgMgrType::Deb)
                     .InstallWithPkgMgr(P(SystemPackages::CopyTo(packages_.Deb(), downloads_.path())),
                                        InternalTag::Unknown),
                 Status::Ok);
        QVERIFY(log.Has("WARN Installer: dpkg --configure -a after an installation ended by its "
                        "time-out"));
        QCOMPARE(PackageState("kavrel-test-hanging"), QString("install ok installed"));
        QVERIFY(SystemPackages::Installed("deb-file"));
        QVERIFY(TestSupport::Run("dpkg", {"--purge", "kavrel-test-hanging"}).ok);
        QVERIFY(IsPurged("kavrel-test-hanging"));
    }

    // Items that would reach a tool as options, or that are no package name,
    // refuse the package before any tool runs.
    void optionLikeItems_data() {
        QTest::addColumn<int>("operation");  // 0 yum, 1 pacman, 2 install.sh
        QTest::addColumn<QString>("items");
        QTest::addColumn<QString>("refused");
        QTest::newRow("apt option") << 0 << "unzip -oDpkg::Pre-Invoke::=/bin/true"
                                    << "-oDpkg::Pre-Invoke::=/bin/true";
        QTest::newRow("long option") << 0 << "--downloadonly" << "--downloadonly";
        QTest::newRow("double blank") << 0 << "unzip  tar" << "";
        QTest::newRow("shell text") << 0 << "unzip;reboot" << "unzip;reboot";
        QTest::newRow("path") << 0 << "../../tmp/x.rpm" << "../../tmp/x.rpm";
        QTest::newRow("pacman option") << 1 << "--config=/tmp/p.conf" << "--config=/tmp/p.conf";
        QTest::newRow("script option") << 2 << "kc1 --prefix=/tmp" << "--prefix=/tmp";
    }
    void optionLikeItems() {
        QFETCH(int, operation);
        QFETCH(QString, items);
        QFETCH(QString, refused);
        const std::string value = items.toStdString();
        const LogCapture log;
        Status result = Status::Ok;
        if (operation == 0)
            result = Make(PkgMgrType::Rpm).InstallFromRepo({"packages", &value});
        else if (operation == 1)
            result = Make(PkgMgrType::Arch).InstallFromRepoArch({"packages", &value});
        else
            result = Make(PkgMgrType::Deb)
                         .InstallFromArchive(P(CopyCsp()), InternalTag::CryptoProCsp,
                                             {"install", &value});
        QCOMPARE(result, Status::InstallFailed);
        const QString key = operation == 2 ? "install" : "packages";
        QVERIFY2(log.Has("ERROR Installer: refusing the package: \"" + refused + "\" in \"" + key +
                         "\" is not a package name or a plain word"),
                 qPrintable(log.Dump()));
        QCOMPARE(log.Count("ERROR"), 1);
        QVERIFY(standIns_.Record("yum.calls").isEmpty());
        QVERIFY(!log.Dump().contains("extracted"));
    }

    void plainItems_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("plain");
        for (const char* item : {"cprocsp-curl", "libstdc++6", "lsb-cprocsp-kc1", "kc1",
                                 "pcsc-lite", "foo=1.2-3", "foo:amd64", "ifd-rutokens_1.0",
                                 "python3.11", "a~b", "lib@x"})
            QTest::newRow(item) << item << true;
        for (const char* item : {"", "-y", "--", "a b", "a/b", "a;b", "$x", "a\nb", "ä"})
            QTest::newRow(item) << item << false;
    }
    void plainItems() {
        QFETCH(QString, item);
        QFETCH(bool, plain);
        QCOMPARE(Installer::IsPlainItem(item), plain);
    }

    void installFromRepo_data() {
        QTest::addColumn<PkgMgrType>("type");
        QTest::addColumn<QString>("packages");
        QTest::addColumn<Status>("expected");
        QTest::addColumn<QString>("installedFile");
        QTest::addColumn<QString>("line");
        QTest::newRow("apt, two names") << PkgMgrType::Deb << "unzip tar" << Status::Ok << ""
                                        << "INFO Installer: packages installed successful";
        QTest::newRow("apt, unknown name")
            << PkgMgrType::Deb << "kavrel-no-such-package" << Status::InstallFailed << ""
            << "ERROR Installer: apt install failed ";
        QTest::newRow("yum") << PkgMgrType::Rpm << "kavrel-test-rpm" << Status::Ok << "rpm-file"
                             << "INFO Installer: packages installed successful";
        QTest::newRow("yum, unknown name")
            << PkgMgrType::Rpm << "kavrel-no-such-package" << Status::InstallFailed << ""
            << "ERROR Installer: yum install failed ";
    }
    void installFromRepo() {
        REQUIRE_ROOT();
        QFETCH(PkgMgrType, type);
        QFETCH(QString, packages);
        QFETCH(Status, expected);
        QFETCH(QString, installedFile);
        QFETCH(QString, line);
        const std::string value = packages.toStdString();
        const LogCapture log;
        QCOMPARE(Make(type).InstallFromRepo({"packages", &value}), expected);
        EXPECT_LINE(log, line);
        if (!installedFile.isEmpty())
            QVERIFY(SystemPackages::Installed(installedFile));
        if (type == PkgMgrType::Rpm)
            QCOMPARE(standIns_.Record("yum.calls"), QStringList{"install -y -- " + packages});
        else
            QCOMPARE(standIns_.Record("apt.calls"), QStringList{"install -y -- " + packages});
    }

    void installWithPkgMgr_data() {
        QTest::addColumn<PkgMgrType>("type");
        QTest::addColumn<InternalTag>("tag");
        QTest::addColumn<int>("file");  // 0 deb, 1 control deb, 2 rpm, 3 not a package
        QTest::addColumn<QString>("command");
        QTest::addColumn<Status>("expected");
        QTest::addColumn<QString>("installedFile");
        QTest::newRow("dpkg") << PkgMgrType::Deb << InternalTag::CryptoProCsp << 0 << "dpkg -i"
                              << Status::Ok << "deb-file";
        QTest::newRow("RutokenControl with apt")
            << PkgMgrType::Deb << InternalTag::RutokenControl << 1 << "apt install -y"
            << Status::Ok << "control-file";
        QTest::newRow("RutokenControl, dependencies installed: dpkg")
            << PkgMgrType::Deb << InternalTag::RutokenControl << 0 << "dpkg -i" << Status::Ok
            << "deb-file";
        QTest::newRow("undetermined takes dpkg")
            << PkgMgrType::Undetermined << InternalTag::Unknown << 0 << "dpkg -i" << Status::Ok
            << "deb-file";
        QTest::newRow("rpm, RutokenControl too")
            << PkgMgrType::Rpm << InternalTag::RutokenControl << 2 << "rpm -i" << Status::Ok
            << "rpm-file";
        QTest::newRow("not a package") << PkgMgrType::Deb << InternalTag::Unknown << 3
                                       << "dpkg -i" << Status::InstallFailed << "";
    }
    void installWithPkgMgr() {
        REQUIRE_ROOT();
        QFETCH(PkgMgrType, type);
        QFETCH(InternalTag, tag);
        QFETCH(int, file);
        QFETCH(QString, command);
        QFETCH(Status, expected);
        QFETCH(QString, installedFile);
        QString path;
        switch (file) {
        case 0: path = SystemPackages::CopyTo(packages_.Deb(), downloads_.path()); break;
        case 1: path = SystemPackages::CopyTo(packages_.ControlDeb(), downloads_.path()); break;
        case 2: path = SystemPackages::CopyTo(packages_.Rpm(), downloads_.path()); break;
        default:
            path = downloads_.filePath("broken.deb");
            QVERIFY(TestSupport::WriteFile(path, "not a package\n"));
        }
        const LogCapture log;
        QCOMPARE(Make(type).InstallWithPkgMgr(P(path), tag), expected);
        QVERIFY(log.Has("TRACE Installer: " + command + " " + path));
        // What the tool itself was given, word for word.
        const QString tool = command.section(' ', 0, 0);
        // dpkg is also asked to compare the dependencies' versions and for
        // the machine's architecture.
        QStringList calls = InstallCalls(standIns_.Record(tool + ".calls"));
        if (tool != "rpm")
            QCOMPARE(calls, QStringList{command.section(' ', 1) + " " + path});
        if (tag == InternalTag::RutokenControl && command == "dpkg -i")
            QVERIFY(log.Has("INFO Installer: every dependency of " + QFileInfo(path).fileName() +
                            " is installed: dpkg -i"));
        if (expected == Status::Ok) {
            QVERIFY(SystemPackages::Installed(installedFile));
            QVERIFY(log.Has("INFO Installer: packages installed successful"));
        } else {
            EXPECT_LINE(log, "ERROR Installer: " + command + " " + path + " failed ");
            // The tool's own words say why.
            QVERIFY2(log.Dump().contains(" stderr: ") &&
                         log.Dump().contains("Errors were encountered while processing: | "),
                     qPrintable(log.Dump()));
        }
    }

    // The control panel's package goes to dpkg -i only when dpkg itself
    // would find every relation of it met (dpkg would otherwise leave it
    // unpacked and unconfigured); else to apt, which installs what is
    // missing or refuses before anything is unpacked. "@NATIVE" is this
    // machine's architecture.
    void controlPanelDependencies_data() {
        QTest::addColumn<QByteArray>("depends");
        QTest::addColumn<QString>("command");
        QTest::addColumn<Status>("expected");
        QTest::newRow("libc6:i386, only the machine's libc6 installed")
            << QByteArray("libc6:i386") << "apt install -y" << Status::InstallFailed;
        QTest::newRow("libc6:any: libc6 is Multi-Arch same, dpkg refuses it")
            << QByteArray("libc6:any") << "apt install -y" << Status::InstallFailed;
        QTest::newRow("python3:any: Multi-Arch allowed")
            << QByteArray("python3:any") << "dpkg -i" << Status::Ok;
        QTest::newRow("the machine's architecture named")
            << QByteArray("libc6:@NATIVE") << "dpkg -i" << Status::Ok;
        QTest::newRow("an alternative installed")
            << QByteArray("kavrel-no-such-package | libc6") << "dpkg -i" << Status::Ok;
        QTest::newRow("libc6 (>= 99)") << QByteArray("libc6 (>= 99)") << "apt install -y"
                                       << Status::InstallFailed;
        QTest::newRow("libc6 (<< 1)") << QByteArray("libc6 (<< 1)") << "apt install -y"
                                      << Status::InstallFailed;
        QTest::newRow("architecture restriction") << QByteArray("libc6 [amd64]") << "apt install -y"
                                                  << Status::InstallFailed;
        QTest::newRow("unknown token") << QByteArray("libc6 extra") << "apt install -y"
                                       << Status::InstallFailed;
    }
    void controlPanelDependencies() {
        REQUIRE_ROOT();
        QFETCH(QByteArray, depends);
        QFETCH(QString, command);
        QFETCH(Status, expected);
        const QByteArray native =
            TestSupport::Run("dpkg", {"--print-architecture"}).output.trimmed();
        QVERIFY(!native.isEmpty());
        if (native == "i386" || KnownState("libc6:i386").endsWith(" ok installed"))
            QSKIP("libc6:i386 is this machine's or installed");
        depends.replace("@NATIVE", native);
        const QString root = downloads_.filePath("build-control");
        QDir(root).removeRecursively();
        const QByteArray control =
            "Package: kavrel-test-control\nVersion: 1.0-2\nArchitecture: all\nDepends: " +
            depends + "\nMaintainer: Kavrel Tests <tests@kavrel.invalid>\n"
                      "Description: harmless test package\n";
        const QString path = downloads_.filePath("kavrel-test-control.deb");
        // Unchecked: dpkg-deb would not build what dpkg refuses to read.
        QVERIFY(TestSupport::WriteFile(root + "/DEBIAN/control", control));
        QVERIFY(TestSupport::WriteFile(root + SystemPackages::kTarget_ + "/control-file", "test\n"));
        QVERIFY(TestSupport::Run("dpkg-deb", {"--build", "--nocheck", "--root-owner-group", root, path})
                    .ok);

        const LogCapture log;
        QCOMPARE(Make(PkgMgrType::Deb).InstallWithPkgMgr(P(path), InternalTag::RutokenControl),
                 expected);
        QVERIFY2(log.Has("TRACE Installer: " + command + " " + path), qPrintable(log.Dump()));
        const QString tool = command.section(' ', 0, 0);
        QCOMPARE(InstallCalls(standIns_.Record(tool + ".calls")),
                 QStringList{command.section(' ', 1) + " " + path});
        // The tool not chosen installed nothing.
        QCOMPARE(InstallCalls(standIns_.Record(tool == "dpkg" ? "apt.calls" : "dpkg.calls")),
                 QStringList{});
        if (expected == Status::Ok) {
            QVERIFY(log.Has("INFO Installer: every dependency of kavrel-test-control.deb is "
                            "installed: dpkg -i"));
            QCOMPARE(PackageState("kavrel-test-control"), QString("install ok installed"));
            QVERIFY(SystemPackages::Installed("control-file"));
        } else {
            QVERIFY2(log.Dump().contains("INFO Installer: not every dependency of "
                                         "kavrel-test-control.deb is installed ("),
                     qPrintable(log.Dump()));
            // Refused whole: not left unpacked and unconfigured.
            const QString state = KnownState("kavrel-test-control");
            QVERIFY2(state.isEmpty() || state.endsWith("not-installed"), qPrintable(state));
            QVERIFY(!SystemPackages::Installed("control-file"));
        }
    }

    // A package whose maintainer script failed is listed by dpkg but not
    // installed: it is reported missing, with its state, and installed again.
    void halfInstalledIsMissing() {
        REQUIRE_ROOT();
        const QString release = downloads_.filePath("release-half");
        QFile::remove(release);
        const QString deb = BuildDeb("kavrel-test-half",
                                     "#!/bin/sh\n[ -e " + release.toUtf8() + " ] || exit 1\n");
        QVERIFY(!deb.isEmpty());
        QCOMPARE(Make(PkgMgrType::Deb).InstallWithPkgMgr(P(deb), InternalTag::Unknown),
                 Status::InstallFailed);
        QCOMPARE(PackageState("kavrel-test-half"), QString("install ok half-configured"));
        Platform::Package package;
        package.SetAdditionally({{"packageManager", "deb"}, {"packages", "kavrel-test-half"}});
        const LogCapture log;
        QCOMPARE(package.IsInstalled(), Status::NotFound);
        QVERIFY2(log.Has("WARN Detection: package kavrel-test-half is in state \"install ok "
                         "half-configured\"; counted as not installed"),
                 qPrintable(log.Dump()));
        QVERIFY(TestSupport::WriteFile(release, ""));
        QCOMPARE(Make(PkgMgrType::Deb).InstallWithPkgMgr(P(deb), InternalTag::Unknown), Status::Ok);
        QCOMPARE(package.IsInstalled(), Status::Ok);
        QVERIFY(TestSupport::Run("dpkg", {"--purge", "kavrel-test-half"}).ok);
        QVERIFY(IsPurged("kavrel-test-half"));
    }

    void installFromRepoArch_data() {
        QTest::addColumn<QString>("packages");
        QTest::addColumn<QString>("systemctl");
        QTest::addColumn<Status>("expected");
        QTest::addColumn<QStringList>("systemctlCalls");
        QTest::addColumn<QString>("line");
        QTest::newRow("installed, pcscd started")
            << "kavrel-test-arch" << "systemctl" << Status::Ok << QStringList{"start pcscd"}
            << "INFO Installer: packages installed successful";
        QTest::newRow("unknown name")
            << "kavrel-no-such-package" << "systemctl" << Status::InstallFailed
            << QStringList{} << "ERROR Installer: pacman install failed ";
        QTest::newRow("pcscd does not start")
            << "kavrel-test-arch" << "/bin/false" << Status::InstallFailed << QStringList{}
            << "ERROR Installer:  sudo systemctl start pcscd failed ";
    }
    void installFromRepoArch() {
        REQUIRE_ROOT();
        QFETCH(QString, packages);
        QFETCH(QString, systemctl);
        QFETCH(Status, expected);
        QFETCH(QStringList, systemctlCalls);
        QFETCH(QString, line);
        if (systemctl.startsWith('/'))
            limits_.Redirect(Platform::Tools::kSystemctl_, systemctl);
        const std::string value = packages.toStdString();
        const LogCapture log;
        QCOMPARE(Make(PkgMgrType::Arch).InstallFromRepoArch({"packages", &value}), expected);
        EXPECT_LINE(log, line);
        QCOMPARE(standIns_.Record("systemctl.calls"), systemctlCalls);
        QCOMPARE(standIns_.Record("pacman.calls"), QStringList{"--noconfirm -S -- " + packages});
        if (packages == "kavrel-test-arch")
            QVERIFY(SystemPackages::Installed("kavrel-test-arch-file"));
    }

    void installWithPkgMgrArch() {
        REQUIRE_ROOT();
        const QString file = SystemPackages::CopyTo(packages_.ArchPackage(), downloads_.path());
        QCOMPARE(Make(PkgMgrType::Arch).InstallWithPkgMgrArch(P(file)), Status::Ok);
        QVERIFY(SystemPackages::Installed("kavrel-test-arch-file"));

        const QString broken = downloads_.filePath("broken.pkg.tar.zst");
        QVERIFY(TestSupport::WriteFile(broken, "not a package\n"));
        const LogCapture log;
        QCOMPARE(Make(PkgMgrType::Arch).InstallWithPkgMgrArch(P(broken)), Status::InstallFailed);
        EXPECT_LINE(log, "ERROR Installer:  pacman -U --noconfirm" + broken + " failed ");
        QCOMPARE(standIns_.Record("pacman.calls"),
                 (QStringList{"-U --noconfirm " + file, "-U --noconfirm " + broken}));
    }

    void installFromArchive_data() {
        QTest::addColumn<InternalTag>("tag");
        QTest::addColumn<QString>("install");
        QTest::addColumn<Status>("expected");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("CryptoPro: --yes and the items")
            << InternalTag::CryptoProCsp << "kavrel-a kavrel-b" << Status::Ok
            << QStringList{"INFO Installer: packages installed successful"};
        QTest::newRow("CryptoPro script fails")
            << InternalTag::CryptoProCsp << "fail" << Status::InstallFailed
            << QStringList{"ERROR Installer: install.sh --yes fail failed "};
        QTest::newRow("JaCarta") << InternalTag::JacartaDrivers << "unzip" << Status::Ok
                                 << QStringList{"INFO Installer: packages installed successful"};
        QTest::newRow("JaCarta script runs after a failed repository install")
            << InternalTag::JacartaDrivers << "kavrel-no-such-package" << Status::Ok
            << QStringList{"ERROR Installer: apt install failed ",
                           "INFO Installer: packages installed successful"};
    }
    void installFromArchive() {
        REQUIRE_ROOT();
        QFETCH(InternalTag, tag);
        QFETCH(QString, install);
        QFETCH(Status, expected);
        QFETCH(QStringList, lines);
        const bool csp = tag == InternalTag::CryptoProCsp;
        const QString archive = csp ? CopyCsp() : CopyJacarta();
        const std::string value = install.toStdString();
        const LogCapture log;
        QCOMPARE(Make(PkgMgrType::Deb).InstallFromArchive(P(archive), tag, {"install", &value}),
                 expected);
        for (const QString& line : lines)
            EXPECT_LINE(log, line);
        if (csp) {
            QFile args(QString(SystemPackages::kTarget_) + "/csp-args");
            QVERIFY(args.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts),
                     QStringList{"--yes"} + install.split(' '));
        } else {
            QVERIFY(SystemPackages::Installed("jacarta-ran"));
        }
        if (expected != Status::Ok)
            QVERIFY(log.Dump().contains(" exitCode: 3"));
    }

    // An archive's install.sh reached through a link is never run, nor made
    // executable: the pin covers the archive, not what a link points to.
    void archiveScriptLinks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<InternalTag>("tag");
        QTest::addColumn<int>("layout");  // 0 install.sh links out, 1 its folder links out,
                                          // 2 install.sh links beside itself
        QTest::addColumn<QString>("member");
        QTest::newRow("tar: install.sh links to a script elsewhere")
            << "vendor-file.tgz" << InternalTag::CryptoProCsp << 0 << "vendor-file/install.sh";
        QTest::newRow("tar: its folder links to a folder elsewhere")
            << "vendor-folder.tgz" << InternalTag::CryptoProCsp << 1 << "vendor-folder";
        QTest::newRow("tar: install.sh links to a script in the archive")
            << "vendor-inside.tgz" << InternalTag::CryptoProCsp << 2 << "vendor-inside/install.sh";
        QTest::newRow("zip: install.sh links to a script elsewhere")
            << "vendor-zip.zip" << InternalTag::JacartaDrivers << 0 << "vendor-zip/install.sh";
        QTest::newRow("zip: install.sh links to a script in the archive")
            << "vendor-zip-inside.zip" << InternalTag::JacartaDrivers << 2
            << "vendor-zip-inside/install.sh";
    }
    void archiveScriptLinks() {
        REQUIRE_ROOT();
        QFETCH(QString, name);
        QFETCH(InternalTag, tag);
        QFETCH(int, layout);
        QFETCH(QString, member);
        QTemporaryDir work;
        const QString marker = work.filePath("script-ran");
        const QByteArray script = "#!/bin/sh\ntouch " + marker.toUtf8() + "\n";
        const auto readable = QFileDevice::Permissions(0x6644);
        // What the link points to when it leaves the archive.
        const QString elsewhere = work.filePath("elsewhere/install.sh");
        QVERIFY(TestSupport::WriteFile(elsewhere, script, readable));
        const QString stem = QFileInfo(name).completeBaseName();
        const QString content = work.filePath("content");
        const QString folder = content + "/" + stem;
        QVERIFY(QDir().mkpath(layout == 1 ? content : folder));
        if (layout == 0)
            QVERIFY(QFile::link(elsewhere, folder + "/install.sh"));
        else if (layout == 1)
            QVERIFY(QFile::link(work.filePath("elsewhere"), folder));
        else
            QVERIFY(TestSupport::WriteFile(folder + "/real.sh", script, readable));
        const QString target = layout == 0 ? elsewhere : "real.sh";
        const QString archive = downloads_.filePath(name);
        QFile::remove(archive);
        if (name.endsWith(".zip")) {
            // A Unix symbolic link entry, as "zip --symlinks" writes it.
            const QString zipLink =
                "import stat, sys, zipfile\n"
                "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                "    link = zipfile.ZipInfo('install.sh')\n"
                "    link.create_system = 3\n"
                "    link.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
                "    z.writestr(link, sys.argv[2])\n"
                "    if len(sys.argv) > 3:\n"
                "        z.write(sys.argv[3], 'real.sh')\n";
            QStringList arguments{"-c", zipLink, archive, target};
            if (layout == 2)
                arguments << folder + "/real.sh";
            QVERIFY(TestSupport::Run("python3", arguments).ok);
        } else {
            if (layout == 2)
                QVERIFY(QFile::link("real.sh", folder + "/install.sh"));
            QVERIFY(TestSupport::Run("tar", {"czf", archive, "-C", content, stem}).ok);
        }
        const std::string install = "unzip";
        const LogCapture log;
        QCOMPARE(Make(PkgMgrType::Undetermined)
                     .InstallFromArchive(P(archive), tag, {"install", &install}),
                 Status::InstallFailed);
        QVERIFY2(log.Has("ERROR Installer: install.sh of \"" + archive + "\" refused: \"" + member +
                         "\" is a symbolic link"),
                 qPrintable(log.Dump()));
        QCOMPARE(log.Count("ERROR"), 1);
        QVERIFY2(log.Has("INFO Installer: files extracted successfull"), "nothing was unpacked");
        QVERIFY2(!QFileInfo::exists(marker), "the linked script ran");
        QCOMPARE(Mode(elsewhere), 0644u);
        // Not even the script's own dependencies were installed.
        QVERIFY(standIns_.Record("apt.calls").isEmpty());
        QVERIFY(!SystemPackages::Installed("csp-args"));
        QVERIFY(QDir(UnpackArea()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // Built as the build account in a fresh directory outside every home;
    // no starting user is needed and nothing of the build stays behind.
    void installForArch() {
        REQUIRE_ROOT();
        Core::GlobalHolder::StartedUser().clear();
        const std::string install = "kavrel-test-dep";
        const LogCapture log;
        QCOMPARE(Make(PkgMgrType::Arch).InstallForArch(P(CopyRecipe()), {"install", &install}),
                 Status::Ok);
        QVERIFY2(log.Has("INFO Installer: packages installed successful"),
                 qPrintable(log.Dump()));
        QVERIFY(SystemPackages::Installed("build-file"));
        QVERIFY(SystemPackages::Installed("kavrel-test-dep-file"));
        const QString account = Installer::kBuildAccount_;
        const QStringList entry =
            QString::fromLocal8Bit(TestSupport::Run("getent", {"passwd", account}).output)
                .trimmed()
                .split(':');
        QCOMPARE(entry.size(), 7);
        QVERIFY2(entry[6].endsWith("nologin"), qPrintable(entry.join(':')));
        QVERIFY(!QFileInfo::exists(entry[5]));
        QVERIFY(QDir(BuildArea()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        QCOMPARE(QFileInfo(BuildArea()).ownerId(), 0u);
    }

    // What the desktop user controls plays no part: a package planted where
    // builds used to happen, a hostile personal makepkg configuration, and
    // a data folder that links to a root-only place.
    void archBuildIgnoresTheUsersFiles() {
        REQUIRE_ROOT();
        const QString user = SystemPackages::kBuilder_;
        Core::GlobalHolder::StartedUser() = user.toStdString();
        const QString home = "/home/" + user;
        const QString marker = downloads_.filePath("hostile-config-ran");
        QFile::remove(marker);
        QVERIFY(TestSupport::WriteFile(home + "/.makepkg.conf.hostile",
                                       "PKGEXT='.pkg.tar.zst'\ntouch " + marker.toUtf8() + "\n"));
        QVERIFY(QFile::rename(home + "/.makepkg.conf", home + "/.makepkg.conf.saved"));
        QVERIFY(QFile::rename(home + "/.makepkg.conf.hostile", home + "/.makepkg.conf"));
        // The data folder links to a root-only place, where the old build
        // folder holds a package the user prepared.
        QTemporaryDir rootOnly;
        QVERIFY(QFile::setPermissions(rootOnly.path(), QFileDevice::ReadOwner |
                                                           QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner));
        QVERIFY(TestSupport::WriteFile(rootOnly.filePath("kavrel-test-build/planted.pkg.tar.zst"),
                                       ReadAll(packages_.ArchPackage())));
        QVERIFY(QDir().mkpath(home + "/.local/share"));
        const QString linked = home + "/.local/share/Kavrel";
        QVERIFY(QFile::link(rootOnly.path(), linked));

        const std::string install = "kavrel-test-dep";
        const LogCapture log;
        const Status result =
            Make(PkgMgrType::Arch).InstallForArch(P(CopyRecipe()), {"install", &install});
        QFile::remove(home + "/.makepkg.conf");
        QFile::rename(home + "/.makepkg.conf.saved", home + "/.makepkg.conf");
        QFile::remove(linked);
        QDir(home + "/.local").removeRecursively();
        QCOMPARE(result, Status::Ok);
        QVERIFY(SystemPackages::Installed("build-file"));
        QVERIFY2(!SystemPackages::Installed("kavrel-test-arch-file"), "the planted package");
        QVERIFY2(!QFile::exists(marker), "the user's makepkg configuration ran");
        QCOMPARE(QFileInfo(rootOnly.path()).ownerId(), 0u);
        QCOMPARE(QFileInfo(rootOnly.filePath("kavrel-test-build")).ownerId(), 0u);
        QCOMPARE(QDir(rootOnly.filePath("kavrel-test-build")).entryList(QDir::Files),
                 QStringList{"planted.pkg.tar.zst"});
    }

    void installForArchFailures_data() {
        QTest::addColumn<bool>("broken");       // recipe whose package step fails
        QTest::addColumn<QString>("makepkg");   // program in makepkg's place, "" for the real one
        QTest::addColumn<QString>("install");
        QTest::addColumn<QString>("line");
        QTest::newRow("build fails") << true << "" << "kavrel-test-dep"
                                     << "ERROR Installer: sudo -u orvant-build makepkg -sr failed ";
        QTest::newRow("nothing built") << false << "/bin/true" << "kavrel-test-dep"
                                       << "ERROR Installer: no package to install: ";
        QTest::newRow("dependency unknown") << false << "" << "kavrel-no-such-package"
                                            << "ERROR Installer: pacman -S --noconfirm  failed ";
    }
    void installForArchFailures() {
        REQUIRE_ROOT();
        QFETCH(bool, broken);
        QFETCH(QString, makepkg);
        QFETCH(QString, install);
        QFETCH(QString, line);
        if (!makepkg.isEmpty())
            limits_.Redirect(Platform::Tools::kMakepkg_, makepkg);
        Core::GlobalHolder::StartedUser() = SystemPackages::kBuilder_;
        const QString archive = broken ? SystemPackages::CopyTo(packages_.BrokenRecipeArchive(),
                                                                downloads_.path())
                                       : CopyRecipe("kavrel-test-empty.zip");
        const std::string value = install.toStdString();
        const LogCapture log;
        QCOMPARE(Make(PkgMgrType::Arch).InstallForArch(P(archive), {"install", &value}),
                 Status::InstallFailed);
        EXPECT_LINE(log, line);
        QVERIFY(!SystemPackages::Installed("build-file"));
        QVERIFY(QDir(BuildArea()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // While makepkg runs as the build account, the scratch directory, the
    // build area and the folder the built package is copied into stay
    // root's: a stand-in in makepkg's place tries to write into each, looks
    // at them from inside, then runs the real makepkg.
    void archBuildCannotReachRootsDirectories() {
        REQUIRE_ROOT();
        QTemporaryDir records;
        QVERIFY(QFile::setPermissions(records.path(), QFileDevice::Permissions(0x7777)));
        const QString record = records.filePath("probe");
        const QString probe = standIns_.Path("makepkg-probe");
        const QByteArray text =
            "#!/bin/sh\n"
            "# In makepkg's place, as the build account, in the recipe's folder.\n"
            "scratch=$(cd .. && pwd)\n"
            "{\n"
            "  echo \"account $(id -un)\"\n"
            "  for dir in \"$scratch\" \"$scratch/out\" \"$(dirname \"$scratch\")\"; do\n"
            "    echo \"stat $dir $(stat -c '%u %a' \"$dir\")\"\n"
            "    touch \"$dir/probe\" 2>/dev/null && echo \"wrote $dir\"\n"
            "    mkdir \"$dir/probe-dir\" 2>/dev/null && echo \"made a folder in $dir\"\n"
            "    chmod 777 \"$dir\" 2>/dev/null && echo \"opened $dir\"\n"
            "  done\n"
            "  echo done\n"
            "} > " + record.toUtf8() + "\n"
            "exec makepkg \"$@\"\n";
        QVERIFY(TestSupport::WriteFile(probe, text, QFileDevice::Permissions(0x7755)));
        limits_.Redirect(Platform::Tools::kMakepkg_, probe);
        Core::GlobalHolder::StartedUser().clear();
        const std::string install = "kavrel-test-dep";
        const LogCapture log;
        QCOMPARE(Make(PkgMgrType::Arch).InstallForArch(P(CopyRecipe()), {"install", &install}),
                 Status::Ok);
        QVERIFY(SystemPackages::Installed("build-file"));
        QFile file(record);
        QVERIFY2(file.open(QIODevice::ReadOnly), "the stand-in left no record");
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 5 &&
                     lines.first() == "account " + QString(Installer::kBuildAccount_) &&
                     lines.last() == "done",
                 qPrintable(lines.join('\n')));
        // Scratch directory, its output folder, the build area: in that order.
        const QString scratch = lines[1].section(' ', 1, 1);
        QVERIFY2(scratch.startsWith(BuildArea() + "/"), qPrintable(scratch));
        const QStringList dirs{scratch, scratch + "/out", BuildArea()};
        for (int i = 0; i < dirs.size(); ++i) {
            const QStringList words = lines[i + 1].split(' ');
            QVERIFY2(words.size() == 4 && words[0] == "stat" && words[1] == dirs[i],
                     qPrintable(lines[i + 1]));
            QCOMPARE(words[2], QString("0"));
            bool octal = false;
            const unsigned mode = words[3].toUInt(&octal, 8);
            QVERIFY2(octal && (mode & 022u) == 0, qPrintable(lines[i + 1]));
        }
        QVERIFY(QDir(BuildArea()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // A work area that is not root's alone is refused; nothing is unpacked
    // or built in it and it is left as it was.
    void foreignWorkArea_data() {
        QTest::addColumn<QString>("area");
        QTest::addColumn<int>("kind");  // 0 another account's, 1 writable by all, 2 a link to
                                        // another account's folder
        QTest::addColumn<QString>("reason");
        const QString owned = "does not belong to root";
        const QString writable = "may be written by others";
        QTest::newRow("unpack area of another account") << "unpack" << 0 << owned;
        QTest::newRow("build area of another account") << "build" << 0 << owned;
        QTest::newRow("unpack area writable by all") << "unpack" << 1 << writable;
        QTest::newRow("build area writable by all") << "build" << 1 << writable;
        QTest::newRow("unpack area a link") << "unpack" << 2 << "is not a directory";
        QTest::newRow("build area a link") << "build" << 2 << "is not a directory";
    }
    void foreignWorkArea() {
        REQUIRE_ROOT();
        QFETCH(QString, area);
        QFETCH(int, kind);
        QFETCH(QString, reason);
        const std::optional<Privilege::Account> other =
            Privilege::AccountByName(SystemPackages::kBuilder_);
        QVERIFY(other);
        std::string error;
        QVERIFY2(Privilege::EnsureRootOwnedDirectory(Privilege::ScratchDir::Root(), &error),
                 error.c_str());
        const QString path = QString::fromStdString(
            (Privilege::ScratchDir::Root() / area.toStdString()).string());
        const QByteArray pathBytes = QFile::encodeName(path);
        // Earlier runs leave the area empty; it goes, and comes back as root's.
        if (QFileInfo(path).isSymLink()) {
            QVERIFY(QFile::remove(path));
        } else if (QFileInfo::exists(path)) {
            QVERIFY(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                         QDir::System)
                        .isEmpty());
            QCOMPARE(::rmdir(pathBytes.constData()), 0);
        }
        const auto restore = qScopeGuard([&path] { Privilege::RemoveTree(P(path)); });
        QTemporaryDir elsewhere;
        const QString foreign = kind == 2 ? elsewhere.filePath("foreign") : path;
        const QByteArray foreignBytes = QFile::encodeName(foreign);
        QCOMPARE(::mkdir(foreignBytes.constData(), 0755), 0);
        QVERIFY(TestSupport::WriteFile(foreign + "/left-by-owner", "kept\n"));
        if (kind == 1) {
            QCOMPARE(::chmod(foreignBytes.constData(), 01777), 0);
        } else {
            for (const QString& entry : {foreign, foreign + "/left-by-owner"})
                QCOMPARE(::chown(QFile::encodeName(entry).constData(), other->uid, other->uid), 0);
        }
        if (kind == 2)
            QVERIFY(QFile::link(foreign, path));
        struct stat before {};
        QCOMPARE(::stat(foreignBytes.constData(), &before), 0);
        const QString marker = downloads_.filePath("makepkg-ran");
        QFile::remove(marker);
        QVERIFY(TestSupport::WriteFile(standIns_.Path("makepkg-marker"),
                                       "#!/bin/sh\ntouch " + marker.toUtf8() + "\n",
                                       QFileDevice::Permissions(0x7755)));
        limits_.Redirect(Platform::Tools::kMakepkg_, standIns_.Path("makepkg-marker"));

        const LogCapture log;
        Status result = Status::Ok;
        if (area == "unpack") {
            const std::string install = "kavrel-a";
            result = Make(PkgMgrType::Deb)
                         .InstallFromArchive(P(CopyCsp()), InternalTag::CryptoProCsp,
                                             {"install", &install});
        } else {
            const std::string install = "kavrel-test-dep";
            result = Make(PkgMgrType::Arch).InstallForArch(P(CopyRecipe()), {"install", &install});
        }
        QCOMPARE(result, Status::InstallFailed);
        QVERIFY2(log.Has("ERROR Installer: no fresh directory to work in: " + path + ": " + reason),
                 qPrintable(log.Dump()));
        QCOMPARE(log.Count("ERROR"), 1);
        QVERIFY(!log.Dump().contains("extracted"));
        QVERIFY(!SystemPackages::Installed("csp-args"));
        QVERIFY2(!QFileInfo::exists(marker), "makepkg ran");
        QVERIFY(standIns_.Record("pacman.calls").isEmpty());
        QCOMPARE(QDir(foreign).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                         QDir::System),
                 QStringList{"left-by-owner"});
        struct stat after {};
        QCOMPARE(::stat(foreignBytes.constData(), &after), 0);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(QFileInfo(path).isSymLink(), kind == 2);

        // Removed, the area comes back as root's at the next installation.
        QVERIFY(Privilege::RemoveTree(P(path)));
        QVERIFY(!QFileInfo(path).isSymLink() && !QFileInfo::exists(path));
        QVERIFY2(Privilege::ScratchDir::Create(area.toStdString(), &error), error.c_str());
        struct stat restored {};
        QCOMPARE(::lstat(pathBytes.constData(), &restored), 0);
        QVERIFY(S_ISDIR(restored.st_mode));
        QCOMPARE(restored.st_uid, 0u);
        QCOMPARE(restored.st_mode & 022u, 0u);
        QVERIFY(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // Detection and version check against what the real tools installed.
    void detectInstalled_data() {
        QTest::addColumn<QString>("manager");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<Status>("expected");
        QTest::newRow("deb, epoch skipped") << "deb" << "kavrel-test-deb" << "2.3" << Status::Ok;
        QTest::newRow("deb, release cut") << "deb" << "kavrel-test-deb" << "2.3.0" << Status::Ok;
        QTest::newRow("deb, missing component") << "deb" << "kavrel-test-deb" << "2.3.1"
                                                << Status::NotFound;
        QTest::newRow("deb, epoch not a version") << "deb" << "kavrel-test-deb" << "3"
                                                  << Status::NotFound;
        QTest::newRow("rpm") << "rpm" << "kavrel-test-rpm" << "5.0.12000" << Status::Ok;
        QTest::newRow("rpm, longer minimum") << "rpm" << "kavrel-test-rpm" << "5.0.12000.1"
                                             << Status::NotFound;
        QTest::newRow("rpm, prefix listed") << "rpm" << "kavrel-test" << "" << Status::Ok;
        QTest::newRow("arch") << "arch" << "kavrel-test-arch" << "2.3" << Status::Ok;
        QTest::newRow("arch, too old") << "arch" << "kavrel-test-arch" << "2.4"
                                       << Status::NotFound;
        QTest::newRow("arch, absent") << "arch" << "kavrel-test-dep" << "" << Status::NotFound;
    }
    void detectInstalled() {
        REQUIRE_ROOT();
        QFETCH(QString, manager);
        QFETCH(QString, name);
        QFETCH(QString, minimum);
        QFETCH(Status, expected);
        if (!detectionSetUp_) {
            detectionSetUp_ = true;
            QVERIFY(SystemPackages::RemovePackages());
            QCOMPARE(Make(PkgMgrType::Deb).InstallWithPkgMgr(
                         P(SystemPackages::CopyTo(packages_.Deb(), downloads_.path())),
                         InternalTag::Unknown),
                     Status::Ok);
            QCOMPARE(Make(PkgMgrType::Rpm).InstallWithPkgMgr(
                         P(SystemPackages::CopyTo(packages_.Rpm(), downloads_.path())),
                         InternalTag::Unknown),
                     Status::Ok);
            QCOMPARE(Make(PkgMgrType::Arch).InstallWithPkgMgrArch(
                         P(SystemPackages::CopyTo(packages_.ArchPackage(), downloads_.path()))),
                     Status::Ok);
        }
        Platform::Package package;
        package.SetAdditionally({{"packageManager", manager.toStdString()},
                                 {"packages", name.toStdString()}});
        package.SetMinimumRequiredVersion(minimum.toStdString());
        const LogCapture log;
        QCOMPARE(package.IsInstalled(), expected);
        if (expected == Status::NotFound && !minimum.isEmpty())
            QVERIFY2(log.HasStart("INFO", "VersionCheck: version of package " + name + " ("),
                     qPrintable(log.Dump()));
    }

    // Install paths that need no download, through the package.
    void packageInstall_data() {
        QTest::addColumn<QString>("manager");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("packages");
        QTest::addColumn<QString>("installedFile");
        QTest::addColumn<QStringList>("systemctlCalls");
        QTest::newRow("Arch RutokenDrivers from the repository")
            << "arch" << "RutokenDrivers" << "kavrel-test-arch" << "kavrel-test-arch-file"
            << QStringList{"start pcscd"};
        QTest::newRow("no installer file: repository")
            << "rpm" << "RutokenPKCS" << "kavrel-test-rpm" << "rpm-file" << QStringList{};
    }
    void packageInstall() {
        REQUIRE_ROOT();
        QFETCH(QString, manager);
        QFETCH(QString, tag);
        QFETCH(QString, packages);
        QFETCH(QString, installedFile);
        QFETCH(QStringList, systemctlCalls);
        Platform::Package package;
        package.SetTag(tag.toStdString());
        package.SetDisplayName("Пакет");
        package.SetVersion("1.0");
        package.SetDirectUrl("https://kavrel.invalid/never-fetched");
        package.SetAdditionally({{"packageManager", manager.toStdString()},
                                 {"packages", packages.toStdString()}});
        const LogCapture log;
        QCOMPARE(package.Install(nullptr).status, Status::Ok);
        QVERIFY(log.Has("TRACE Installing: \"Пакет 1.0\": start"));
        QVERIFY(SystemPackages::Installed(installedFile));
        QCOMPARE(standIns_.Record("systemctl.calls"), systemctlCalls);
        QVERIFY(package.IsInstalled() == Status::Ok);
    }

    // Every install path through the package: downloaded from the HTTPS
    // fixture, then installed with the real tools.
    void packageDownloadInstall_data() {
        QTest::addColumn<QString>("manager");    // "-" for none: the file name decides
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("served");     // built file served as installerName, "" none
        QTest::addColumn<QString>("installerName");
        QTest::addColumn<QString>("install");    // "-" for no entry
        QTest::addColumn<Status>("expected");
        QTest::addColumn<QString>("installedFile");
        QTest::addColumn<QString>("line");
        const QString done = "INFO Installer: packages installed successful";
        QTest::newRow("deb file: dpkg") << "-" << "CryptoProCSP" << packages_.Deb()
                                        << "kavrel-test-deb.deb" << "-" << Status::Ok
                                        << "deb-file" << "TRACE Installer: dpkg -i ";
        QTest::newRow("RutokenControl: apt") << "deb" << "RutokenControl" << packages_.ControlDeb()
                                             << "kavrel-test-control.deb" << "-" << Status::Ok
                                             << "control-file" << "TRACE Installer: apt install -y ";
        QTest::newRow("rpm file: rpm") << "-" << "RutokenPKCS" << packages_.Rpm()
                                       << "kavrel-test-rpm.rpm" << "-" << Status::Ok << "rpm-file"
                                       << "TRACE Installer: rpm -i ";
        QTest::newRow("JaCarta archive") << "deb" << "JacartaDrivers" << packages_.JacartaArchive()
                                         << "jacarta.zip" << "unzip" << Status::Ok << "jacarta-ran"
                                         << done;
        QTest::newRow("CryptoPro archive") << "deb" << "CryptoProCSP" << packages_.CspArchive()
                                           << "linux-amd64.tgz" << "kavrel-a" << Status::Ok
                                           << "csp-args" << done;
        QTest::newRow("Arch CryptoPro: local build")
            << "arch" << "CryptoProCSP" << packages_.RecipeArchive() << "kavrel-test-build.zip"
            << "kavrel-test-dep" << Status::Ok << "build-file" << done;
        QTest::newRow("Arch package file: pacman -U")
            << "arch" << "RutokenPlugin" << packages_.ArchPackage()
            << QFileInfo(packages_.ArchPackage()).fileName() << "-" << Status::Ok
            << "kavrel-test-arch-file" << done;
        QTest::newRow("download fails") << "deb" << "RutokenPKCS" << "" << "kavrel-missing.deb"
                                        << "-" << Status::DownloadFailed << ""
                                        << "TRACE Installing: \"Пакет 1.0\": unsuccessful";
        // Kept for diagnosis: the file of a failed installation.
        QTest::newRow("install fails") << "deb" << "RutokenPKCS" << "/etc/hostname"
                                       << "kavrel-broken.deb" << "-" << Status::InstallFailed << ""
                                       << "ERROR Installer: dpkg -i";
    }
    void packageDownloadInstall() {
        REQUIRE_ROOT();
        QFETCH(QString, manager);
        QFETCH(QString, tag);
        QFETCH(QString, served);
        QFETCH(QString, installerName);
        QFETCH(QString, install);
        QFETCH(Status, expected);
        QFETCH(QString, installedFile);
        QFETCH(QString, line);
        if (!served.isEmpty()) {
            const QString target = QDir(server_.RootDir()).filePath(installerName);
            QFile::remove(target);
            QVERIFY(QFile::copy(served, target));
        }
        Core::GlobalHolder::StartedUser() = SystemPackages::kBuilder_;
        Platform::Package package;
        package.SetTag(tag.toStdString());
        package.SetDisplayName("Пакет");
        package.SetVersion("1.0");
        package.SetInstallerName(installerName.toStdString());
        package.SetDirectUrl((server_.BaseUrl() + "/files/" + installerName).toStdString());
        Core::Package::Additionally extra;
        if (manager != "-")
            extra["packageManager"] = manager.toStdString();
        if (install != "-")
            extra["install"] = install.toStdString();
        package.SetAdditionally(extra);
        QList<int> progress;
        const LogCapture log;
        QCOMPARE(package.Install([&progress](int percent) { progress << percent; }).status, expected);
        QVERIFY(log.Has("TRACE Installing: \"Пакет 1.0\": start"));
        EXPECT_LINE(log, line);
        if (expected == Status::Ok) {
            QVERIFY(SystemPackages::Installed(installedFile));
            QVERIFY(!progress.isEmpty());
            QCOMPARE(progress.last(), 100);
            QVERIFY2(!QFileInfo::exists(downloads_.filePath(installerName)),
                     "an installed package's file is not kept");
        } else if (expected == Status::InstallFailed) {
            QVERIFY2(QFileInfo::exists(downloads_.filePath(installerName)),
                     "a failed installation's file is kept");
        } else {
            QVERIFY(!log.Dump().contains("Installer: "));
        }
    }

private:
    static QString BuildArea() {
        return QString::fromStdString((Privilege::ScratchDir::Root() / "build").string());
    }
    static QString UnpackArea() {
        return QString::fromStdString((Privilege::ScratchDir::Root() / "unpack").string());
    }
    // The permission bits of the file itself, not of what a link points to.
    static unsigned Mode(const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777u
                                                                         : ~0u;
    }
    static QByteArray ReadAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A tool's recorded calls without the questions dpkg is asked on the
    // way (version comparisons, the machine's architecture).
    static QStringList InstallCalls(QStringList calls) {
        calls.erase(std::remove_if(calls.begin(), calls.end(),
                                   [](const QString& c) {
                                       return c.startsWith("--compare-versions") ||
                                              c == "--print-architecture";
                                   }),
                    calls.end());
        return calls;
    }
    // Nothing of the package left in dpkg's records (a failed purge reads
    // "purge ok installed", a removal "deinstall ok config-files").
    static bool IsPurged(const QString& name) {
        const QString state = PackageState(name);
        return !state.contains(" installed") && !state.contains("config-files");
    }
    // "" for a package dpkg has no record of, without a warning.
    static QString KnownState(const QString& name) {
        return TestSupport::Succeeds("dpkg-query", {"-W", "-f", "${Status}", name})
                   ? PackageState(name)
                   : QString();
    }
    static QString PackageState(const QString& name) {
        return QString::fromLocal8Bit(
                   TestSupport::Run("dpkg-query", {"-W", "-f", "${Status}", name}).output)
            .trimmed();
    }
    // A package with its own maintainer script, built here.
    QString BuildDeb(const QString& name, const QByteArray& postinst) {
        const QString root = downloads_.filePath("build-" + name);
        const QByteArray control = "Package: " + name.toUtf8() +
                                   "\nVersion: 1.0\nArchitecture: all\nMaintainer: Kavrel Tests "
                                   "<tests@kavrel.invalid>\nDescription: harmless test package\n";
        const QString file = downloads_.filePath(name + ".deb");
        if (!TestSupport::WriteFile(root + "/DEBIAN/control", control) ||
            !TestSupport::WriteFile(root + "/DEBIAN/postinst", postinst,
                                    QFileDevice::Permissions(0x7755)) ||
            !TestSupport::Run("dpkg-deb", {"--build", "--root-owner-group", root, file}).ok)
            return {};
        return file;
    }
    QString CopyCsp() { return SystemPackages::CopyTo(packages_.CspArchive(), downloads_.path()); }
    QString CopyJacarta() {
        return SystemPackages::CopyTo(packages_.JacartaArchive(), downloads_.path());
    }
    QString CopyRecipe(const QString& as = QString()) {
        const QString copy = SystemPackages::CopyTo(packages_.RecipeArchive(), downloads_.path());
        if (as.isEmpty())
            return copy;
        const QString renamed = downloads_.filePath(as);
        QFile::remove(renamed);
        return QFile::rename(copy, renamed) ? renamed : QString();
    }
    // Archives by name, built here when the system packages were not.
    QString Archive(const QString& name) {
        if (name == "jacarta.zip")
            return CopyJacarta();
        if (name == "kavrel-test-build.zip")
            return CopyRecipe();
        const QString tgz = CopyCsp();
        if (name == "linux-amd64.tgz")
            return tgz;
        const QString renamed = downloads_.filePath(name);
        QFile::remove(renamed);
        return QFile::rename(tgz, renamed) ? renamed : QString();
    }

    QTemporaryDir dataDir_;
    QTemporaryDir downloads_;
    TestSupport::ScopedLimits limits_;
    TestSupport::StandIns standIns_;
    SystemPackages packages_;
    KavrelTest::HttpsFixture server_;
    bool ready_ = false;
    bool detectionSetUp_ = false;
};

QTEST_GUILESS_MAIN(TestInstallerLinux)
#include "test_installer_linux.moc"
