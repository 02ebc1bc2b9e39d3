/*
 * Builds on disk the state that a readiness check looks for. Root maps an absolute path to the
 * same path below a temporary directory, and the constants and manifest builders supply the paths
 * and contents to put there. Tests change the tree through Root, hand its Fs() to the code that
 * needs the root as a path, and read results back through it.
 */
#pragma once

// Shared set-up of the readiness tests: a private file-system root for the
// fixed paths the checks read, the stand-ins in place of the crypto
// provider's, systemd's and snap's tools, and configurations made in code.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/configuration.h"
#include "platform/linux/package_linux.h"
#include "support/platform_support.h"
#include "readiness/readiness.h"
#include "support/test_paths.h"

namespace ReadinessSupport {

constexpr const char* kHost = "ru.cryptopro.nmcades";
constexpr const char* kHostProgram = "/opt/cprocsp/bin/amd64/nmcades";
constexpr const char* kChromeDir = "/etc/opt/chrome/native-messaging-hosts";
constexpr const char* kChromiumDir = "/etc/chromium/native-messaging-hosts";
constexpr const char* kYandexDir = "/etc/opt/yandex/browser/native-messaging-hosts";
constexpr const char* kMozillaDir = "/usr/lib/mozilla/native-messaging-hosts";
constexpr const char* kMozilla64Dir = "/usr/lib64/mozilla/native-messaging-hosts";

inline QByteArray ChromiumManifest(const QString& host = kHost,
                                   const QString& program = kHostProgram) {
    // Both markers are filled in one pass, so a "%2" inside host is left alone. The values go in
    // without JSON escaping and must hold no quotes or backslashes.
    return QStringLiteral(
               "{\n  \"name\": \"%1\",\n  \"description\": \"signing plug-in host\",\n"
               "  \"path\": \"%2\",\n  \"type\": \"stdio\",\n"
               "  \"allowed_origins\": [\"chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/\"]\n}\n")
        .arg(host, program)
        .toUtf8();
}

// Firefox names the permitted add-ons by ID in allowed_extensions, where Chromium lists origins.
// As in the Chromium manifest, the default program path has no Root prefix.
inline QByteArray FirefoxManifest(const QString& host = kHost, const QString& program = kHostProgram) {
    return QStringLiteral(
               "{\"name\": \"%1\", \"description\": \"signing plug-in host\", \"path\": \"%2\", "
               "\"type\": \"stdio\", \"allowed_extensions\": [\"plugin@example.org\"]}\n")
        .arg(host, program)
        .toUtf8();
}

// A directory standing for "/" to the checks.
class Root {
public:
    bool IsValid() const { return dir_.isValid(); }
    // The argument must begin with a slash: under /tmp/abc, "/etc/x" becomes /tmp/abc/etc/x, but
    // "etc/x" would become /tmp/abcetc/x, outside the root.
    QString Path(const QString& absolute) const { return dir_.path() + absolute; }
    std::filesystem::path Fs() const { return dir_.path().toStdString(); }
    bool Write(const QString& absolute, const QByteArray& content,
               QFileDevice::Permissions permissions = {}) const {
        return TestSupport::WriteFile(Path(absolute), content, permissions);
    }
    bool Program(const QString& absolute) const {
        // The execute bits are set explicitly because a newly written file has none.
        return Write(absolute, "#!/bin/sh\nexit 0\n",
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
    bool Exists(const QString& absolute) const { return QFileInfo::exists(Path(absolute)); }
    QByteArray Read(const QString& absolute) const {
        QFile file(Path(absolute));
        // A missing file and an empty one both give an empty array; Exists() tells them apart.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool Remove(const QString& absolute) const { return QFile::remove(Path(absolute)); }
    bool MakeDir(const QString& absolute) const { return QDir().mkpath(Path(absolute)); }

private:
    // Deleted with its contents on destruction, so the Root must outlive whatever uses its paths.
    QTemporaryDir dir_;
};

// A kit package of the configuration, as the document reader would make it.
inline Kavrel::Core::PackagePtr MakePackage(const char* tag,
                                            const Kavrel::Core::Package::Additionally& extra) {
    // The tag doubles as the GUI name.
    std::shared_ptr<Kavrel::Core::Package> package = Kavrel::Core::Package::Create();
    package->SetTag(tag);
    package->SetGuiName(tag);
    package->SetAdditionally(extra);
    return package;
}

inline QString ProbeProgram() {
    return TestSupport::Paths::kProgram;
}

inline QString TestModule(const char* name) {
    return QString::fromUtf8(TestSupport::Paths::kTestsBinaryDir) + "/" + name;
}

}  // namespace ReadinessSupport
