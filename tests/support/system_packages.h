/*
 * Builds deb, rpm and Arch packages and tgz and zip archives in one temporary folder with the
 * machine's own tools, and hands out their paths. Build first notes which package databases and
 * logs exist, then runs steps that lean on one another and stops at the first failure. Cleanup
 * reads those notes to delete what was not there before, so it is needed after a failed Build as
 * well. The folder itself goes with the object, which therefore has to outlive every use of the
 * paths.
 */
#pragma once

// Tiny packages of every kind this machine's real tools handle, built by the
// test itself, and everything needed to install them: a local pacman
// repository, an unprivileged build user, vendor-like archives. Everything
// installs under /opt/kavrel-test; Cleanup removes every package, the user
// and the pacman set-up again. Needs root.

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/platform_support.h"

namespace TestSupport {

class SystemPackages {
public:
    static constexpr const char* kBuilder_ = "kavrel-test-builder";
    static constexpr const char* kTarget_ = "/opt/kavrel-test";
    static constexpr const char* kRepo_ = "kavreltest";

    // The vendor-like archives; needs no root.
    bool BuildArchives() {
        if (!work_.isValid())
            return false;
        // QTemporaryDir opens its folder to the owner alone. 0x7755 is Qt's form of rwxr-xr-x, so
        // other accounts can enter and read. Build leaves the mode as it is, and its build user
        // works below the same folder, so this call belongs before it.
        QFile::setPermissions(work_.path(), QFileDevice::Permissions(0x7755));
        return BuildArchiveFiles();
    }

    // The packages and their set-up; yumRepo is the stand-in yum's package folder.
    bool Build(const QString& yumRepo) {
        if (!work_.isValid())
            return false;
        // Asked of rpm itself, because distributions keep the database in different folders. The
        // output ends in a line break, which would spoil the path.
        rpmDbPath_ = QString::fromLocal8Bit(Run("rpm", {"--eval", "%_dbpath"}).output).trimmed();
        // These notes have to be taken before the build steps, since rpm and pacman create missing
        // databases and logs as they run.
        rpmDbExisted_ = QFileInfo::exists(rpmDbPath_);
        localDbExisted_ = QFileInfo::exists("/var/lib/pacman/local");
        syncDbExisted_ = QFileInfo::exists("/var/lib/pacman/sync");
        pacmanLogExisted_ = QFileInfo::exists("/var/log/pacman.log");
        // The order counts: BuildArch runs makepkg as the user that CreateBuilder adds, and
        // SetUpPacman syncs the repository that BuildArch fills.
        return BuildDebs() && BuildRpm(yumRepo) && CreateBuilder() && BuildArch() &&
               SetUpPacman();
    }

    void Cleanup() {
        // Packages go first, while the databases that know about them are still in place. A
        // package that stays behind gives a warning and the rest of the cleanup still runs.
        if (!RemovePackages())
            qWarning("the test packages could not all be removed");
        // False until SetUpPacman has read the file. Without this check, a Build that failed
        // earlier would have its Cleanup write an empty pacman.conf.
        if (pacmanConfSaved_) {
            WriteFile("/etc/pacman.conf", pacmanConf_);
            for (const QString& name : QDir("/var/lib/pacman/sync")
                                           .entryList({QString(kRepo_) + ".*"}, QDir::Files))
                QFile::remove("/var/lib/pacman/sync/" + name);
        }
        for (const QString& name :
             QDir("/var/cache/pacman/pkg").entryList({"kavrel-test-*"}, QDir::Files))
            QFile::remove("/var/cache/pacman/pkg/" + name);
        if (!syncDbExisted_)
            QDir("/var/lib/pacman/sync").removeRecursively();
        if (!localDbExisted_)
            QDir("/var/lib/pacman/local").removeRecursively();
        if (!pacmanLogExisted_)
            QFile::remove("/var/log/pacman.log");
        // If rpm gave no path, the path is empty and was noted as not existing. QDir takes an
        // empty path as the current folder, so the first condition keeps that folder from being
        // deleted.
        if (!rpmDbPath_.isEmpty() && !rpmDbExisted_)
            QDir(rpmDbPath_).removeRecursively();
        RemoveBuilder();
        // The account the program itself creates for its Arch builds.
        if (Quiet("id", {"-u", "orvant-build"}))
            Quiet("userdel", {"orvant-build"});
        QDir(kTarget_).removeRecursively();
    }

    // Leaves none of the test packages installed.
    // Removes every test package; false (with a warning naming it) when one
    // is still there afterwards: a test must not go on against a machine
    // that did not do what it was asked.
    static bool RemovePackages() {
        // The result is ignored, as purging packages that are not there is no error here; the
        // queries below decide what is left.
        Run("dpkg", {"--purge", "kavrel-test-deb", "kavrel-test-control"});
        if (Quiet("rpm", {"-q", "kavrel-test-rpm"}))
            Quiet("rpm", {"-e", "kavrel-test-rpm"});
        // kavrel-test-build depends on kavrel-test-dep, and pacman refuses to remove a package
        // that another one needs, so the dependency comes last.
        for (const char* name : {"kavrel-test-build", "kavrel-test-arch", "kavrel-test-dep"})
            if (Quiet("pacman", {"-Q", name}))
                Quiet("pacman", {"-R", "--noconfirm", name});
        // The install scripts leave files that belong to no package, such as csp-args and
        // jacarta-ran, so the folder is removed as a whole.
        QDir(kTarget_).removeRecursively();
        QStringList left;
        // dpkg-query can succeed for a package that is gone but still on record. A status such as
        // "unknown ok not-installed" counts as removed; "install ok installed" or "deinstall ok
        // config-files" counts as left behind.
        for (const char* name : {"kavrel-test-deb", "kavrel-test-control"})
            if (Quiet("dpkg-query", {"-W", "-f", "${Status}", name}) &&
                !Run("dpkg-query", {"-W", "-f", "${Status}", name}).output.endsWith("not-installed"))
                left << name;
        if (Quiet("rpm", {"-q", "kavrel-test-rpm"}))
            left << "kavrel-test-rpm";
        for (const char* name : {"kavrel-test-build", "kavrel-test-arch", "kavrel-test-dep"})
            if (Quiet("pacman", {"-Q", name}))
                left << name;
        if (QFileInfo::exists(kTarget_))
            left << kTarget_;
        if (!left.isEmpty())
            qWarning().noquote() << "still on the machine after removal:" << left.join(", ");
        return left.isEmpty();
    }

    // file is relative to the target folder: deb-file asks for /opt/kavrel-test/deb-file, which is
    // there once kavrel-test-deb is installed.
    static bool Installed(const QString& file) {
        return QFileInfo::exists(QString(kTarget_) + "/" + file);
    }

    QString Deb() const { return work_.filePath("kavrel-test-deb.deb"); }
    QString ControlDeb() const { return work_.filePath("kavrel-test-control.deb"); }
    QString Rpm() const { return rpm_; }
    QString ArchPackage() const { return archPackage_; }
    // linux-amd64/install.sh: records its arguments in csp-args
    QString CspArchive() const { return work_.filePath("archives/linux-amd64.tgz"); }
    // install.sh at the top: leaves jacarta-ran behind
    QString JacartaArchive() const { return work_.filePath("archives/jacarta.zip"); }
    // kavrel-test-build/PKGBUILD, which needs kavrel-test-dep
    QString RecipeArchive() const { return work_.filePath("archives/kavrel-test-build.zip"); }
    // a recipe whose package step fails
    QString BrokenRecipeArchive() const {
        return work_.filePath("archives/kavrel-test-broken.zip");
    }
    QString Work() const { return work_.path(); }

    // Copies a built file into folder; returns the copy's path.
    static QString CopyTo(const QString& file, const QString& folder) {
        const QString target = QDir(folder).filePath(QFileInfo(file).fileName());
        // QFile::copy does not overwrite, so an older copy has to go first. The folder must
        // already exist; a failed copy gives an empty string.
        QFile::remove(target);
        return QFile::copy(file, target) ? target : QString();
    }

private:
    static bool Quiet(const QString& program, const QStringList& arguments) {
        return Succeeds(program, arguments);
    }

    // Lays out a folder that mirrors the installed system and packs it. For kavrel-test-deb the
    // file deb/kavrel-test-deb/opt/kavrel-test/deb-file in the work folder installs as
    // /opt/kavrel-test/deb-file. depends goes into the control file as it stands, so it must be in
    // Debian's own syntax.
    bool Deb(const QString& name, const QString& version, const QString& file,
             const QByteArray& depends) {
        const QString root = work_.filePath("deb/" + name);
        const QByteArray control = "Package: " + name.toUtf8() + "\nVersion: " +
                                   version.toUtf8() + "\nDepends: " + depends +
                                   "\nArchitecture: all\nMaintainer: Kavrel Tests "
                                   "<tests@kavrel.invalid>\nDescription: harmless test package\n";
        return WriteFile(root + "/DEBIAN/control", control) &&
               WriteFile(root + kTarget_ + "/" + file, "test\n") &&
               Run("dpkg-deb", {"--build", "--root-owner-group", root,
                                work_.filePath(name + ".deb")})
                   .ok;
    }

    bool BuildDebs() {
        // Both need only what every Debian has: the first names real packages
        // (a version, alternatives), the second a virtual one that only apt
        // resolves.
        return Deb("kavrel-test-deb", "1:2.3-4", "deb-file", "dpkg (>= 1.0), awk | mawk") &&
               Deb("kavrel-test-control", "1.0-1", "control-file", "awk");
    }

    bool BuildRpm(const QString& yumRepo) {
        const QString top = work_.filePath("rpm");
        // Name, version, release and architecture come back in the file name expected below, so
        // they have to change together. AutoReqProv is off to keep rpmbuild from adding
        // dependencies of its own.
        const QByteArray recipe =
            "Name: kavrel-test-rpm\nVersion: 5.0.12000\nRelease: 6\n"
            "Summary: harmless test package\nLicense: MIT\nBuildArch: noarch\n"
            "AutoReqProv: no\n%description\nharmless test package\n"
            "%install\nmkdir -p %{buildroot}/opt/kavrel-test\n"
            "echo test > %{buildroot}/opt/kavrel-test/rpm-file\n"
            "%files\n/opt/kavrel-test/rpm-file\n";
        // _topdir moves rpmbuild's whole tree into the work folder instead of the home folder, and
        // -bb builds the binary package without a source one.
        if (!WriteFile(top + "/SPECS/kavrel-test-rpm.rpmspec", recipe) ||
            !Run("rpmbuild", {"--define", "_topdir " + top, "-bb",
                              top + "/SPECS/kavrel-test-rpm.rpmspec"})
                 .ok)
            return false;
        // The path is composed from the recipe as name-version-release.arch, not read from
        // rpmbuild's output, so its existence is checked before it is copied to the yum folder.
        rpm_ = top + "/RPMS/noarch/kavrel-test-rpm-5.0.12000-6.noarch.rpm";
        QDir().mkpath(yumRepo);
        return QFileInfo::exists(rpm_) && !CopyTo(rpm_, yumRepo).isEmpty();
    }

    static void RemoveBuilder() {
        if (Quiet("id", {"-u", kBuilder_}))
            Quiet("userdel", {"-r", kBuilder_});
    }

    // makepkg refuses to run as root, hence an account of its own. Its .makepkg.conf fixes the
    // package suffix, because MakeArch searches for *.pkg.tar.zst whatever the system's default
    // is.
    static bool CreateBuilder() {
        RemoveBuilder();  // left over by an aborted run
        const QString home = QString("/home/") + kBuilder_;
        return Run("useradd", {"-m", "-d", home, "-s", "/bin/sh", kBuilder_}).ok &&
               WriteFile(home + "/.makepkg.conf", "PKGEXT='.pkg.tar.zst'\n") &&
               Run("chown", {kBuilder_, home + "/.makepkg.conf"}).ok;
    }

    // depends lands inside a bash array unquoted, so the caller brings the quotes, as in
    // 'kavrel-test-dep'; an empty value gives depends=(). step becomes the body of package() as it
    // stands.
    static QByteArray Recipe(const QByteArray& name, const QByteArray& version,
                             const QByteArray& depends, const QByteArray& step) {
        return "pkgname=" + name + "\npkgver=" + version +
               "\npkgrel=4\npkgdesc='harmless test package'\narch=('any')\nlicense=('MIT')\n"
               "depends=(" + depends + ")\npackage() {\n" + step + "\n}\n";
    }

    // $pkgdir is the staging root that makepkg packs. For build-file the step writes
    // $pkgdir/opt/kavrel-test/build-file, which installs as /opt/kavrel-test/build-file.
    static QByteArray InstallStep(const QByteArray& file) {
        return "  mkdir -p \"$pkgdir/opt/kavrel-test\"\n  echo test > "
               "\"$pkgdir/opt/kavrel-test/" + file + "\"";
    }

    // Builds as the unprivileged user; returns the package file.
    QString MakeArch(const QByteArray& name, const QByteArray& version) {
        const QString dir = work_.filePath("arch/" + name);
        // The recipe is written by root and then handed over with its folder, because makepkg has
        // to write there as the build user. The installed file is named after the package, as in
        // kavrel-test-arch-file.
        if (!WriteFile(dir + "/PKGBUILD", Recipe(name, version, "", InstallStep(name + "-file"))) ||
            !Run("chown", {"-R", kBuilder_, work_.filePath("arch")}).ok ||
            !Run("sudo", {"-u", kBuilder_, "makepkg"}, dir).ok)
            return {};
        const QStringList built = QDir(dir).entryList({"*.pkg.tar.zst"}, QDir::Files);
        // Version 2.3 and the recipe's release 4 give kavrel-test-arch-2.3-4-any.pkg.tar.zst. No
        // match or several give an empty path, which BuildArch takes as a failure.
        return built.size() == 1 ? QDir(dir).filePath(built.front()) : QString();
    }

    bool BuildArch() {
        QDir().mkpath(work_.filePath("arch"));
        archPackage_ = MakeArch("kavrel-test-arch", "2.3");
        const QString dep = MakeArch("kavrel-test-dep", "1.0");
        const QString repo = work_.filePath("repo");
        QDir().mkpath(repo);
        if (archPackage_.isEmpty() || dep.isEmpty())
            return false;
        const QString a = CopyTo(archPackage_, repo);
        const QString d = CopyTo(dep, repo);
        // pacman looks for a database named after the section in its configuration, so the file
        // has to be called kavreltest.db here and the section [kavreltest] in SetUpPacman.
        return Run("repo-add", {repo + "/" + kRepo_ + ".db.tar.gz", a, d}).ok;
    }

    // conf without the [name] section (up to the next section or the end).
    static QByteArray WithoutSection(const QByteArray& conf, const char* name) {
        // Each line that starts with a bracket decides anew whether lines are dropped, so sections
        // after the named one are kept. From "A\n[kavreltest]\nServer = x\n[extra]\nB\n" this
        // leaves "A\n[extra]\nB\n".
        const QByteArray header = "[" + QByteArray(name) + "]";
        QByteArray kept;
        bool inSection = false;
        for (const QByteArray& line : conf.split('\n')) {
            const QByteArray text = line.trimmed();
            if (text.startsWith('['))
                inSection = text == header;
            if (!inSection)
                kept += line + '\n';
        }
        kept.chop(1);  // the one split off the final line break
        return kept;
    }

    bool SetUpPacman() {
        QFile conf("/etc/pacman.conf");
        if (!conf.open(QIODevice::ReadOnly))
            return false;
        // A run killed half-way left its section behind, pointing at a
        // folder that is gone: every later pacman call would fail on it.
        pacmanConf_ = WithoutSection(conf.readAll(), kRepo_);
        // Set before the file is written for the first time, so Cleanup puts the text back even
        // when the write or the sync fails.
        pacmanConfSaved_ = true;
        // Database copies synced from an earlier run's repository have the same name, so they are
        // removed to make the sync below fetch this run's.
        for (const QString& name :
             QDir("/var/lib/pacman/sync").entryList({QString(kRepo_) + ".*"}, QDir::Files))
            QFile::remove("/var/lib/pacman/sync/" + name);
        // The leading line break gives the header a line of its own even when the kept text does
        // not end in one, as happens when the dropped section stood last. The packages are
        // unsigned, so signature checks are off for this section alone.
        const QByteArray section = "\n[" + QByteArray(kRepo_) +
                                   "]\nSigLevel = Never\nServer = file://" +
                                   work_.filePath("repo").toUtf8() + "\n";
        return WriteFile("/etc/pacman.conf", pacmanConf_ + section) &&
               Run("pacman", {"-Sy"}).ok;
    }

    bool BuildArchiveFiles() {
        const QString dir = work_.filePath("archives");
        // 0x6644 is Qt's form of rw-r--r--. tar stores that mode, so the unpacked script has to be
        // started through a shell.
        const auto readable = QFileDevice::Permissions(0x6644);  // not executable
        // printf repeats its format, giving one line per argument. They are written before the
        // exit, so a call with the arguments a and fail leaves both lines in csp-args and then
        // ends with status 3.
        const QByteArray csp =
            "#!/bin/sh\nmkdir -p /opt/kavrel-test\nprintf '%s\\n' \"$@\" > "
            "/opt/kavrel-test/csp-args\n[ \"$2\" != fail ] || exit 3\n";
        const QByteArray jacarta =
            "#!/bin/sh\nmkdir -p /opt/kavrel-test\ntouch /opt/kavrel-test/jacarta-ran\n";
        // false returns a non-zero status, on which makepkg gives up the package step. The recipe
        // is valid otherwise.
        const QByteArray broken = Recipe("kavrel-test-broken", "1.0", "", "  false");
        const QByteArray build = Recipe("kavrel-test-build", "1.0", "'kavrel-test-dep'",
                                        InstallStep("build-file"));
        // The working folder, or -C for tar, decides the names inside each archive:
        // linux-amd64/install.sh, install.sh, kavrel-test-build/PKGBUILD and a bare PKGBUILD.
        // Python's zipfile module does the zipping, so no zip program is needed.
        return WriteFile(dir + "/csp/linux-amd64/install.sh", csp, readable) &&
               Run("tar", {"czf", dir + "/linux-amd64.tgz", "-C", dir + "/csp", "linux-amd64"})
                   .ok &&
               WriteFile(dir + "/jacarta/install.sh", jacarta, readable) &&
               Run("python3", {"-m", "zipfile", "-c", dir + "/jacarta.zip", "install.sh"},
                   dir + "/jacarta")
                   .ok &&
               WriteFile(dir + "/recipe/kavrel-test-build/PKGBUILD", build) &&
               Run("python3",
                   {"-m", "zipfile", "-c", dir + "/kavrel-test-build.zip", "kavrel-test-build"},
                   dir + "/recipe")
                   .ok &&
               WriteFile(dir + "/broken/PKGBUILD", broken) &&
               Run("python3", {"-m", "zipfile", "-c", dir + "/kavrel-test-broken.zip", "PKGBUILD"},
                   dir + "/broken")
                   .ok;
    }

    QTemporaryDir work_;
    QString rpm_;
    QString archPackage_;
    QString rpmDbPath_;
    // True until Build has looked, so a Cleanup without a Build deletes no database and no log.
    bool rpmDbExisted_ = true;
    bool localDbExisted_ = true;
    bool syncDbExisted_ = true;
    bool pacmanLogExisted_ = true;
    bool pacmanConfSaved_ = false;
    QByteArray pacmanConf_;
};

}  // namespace TestSupport
