#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private desktop application database for GIO: the XDG data and config
// homes and the system directories all point into a temporary directory, so
// nothing installed on the machine shows through.
class GioFixture {
public:
    GioFixture() {
        for (const char* sub : {"data/applications", "config", "system-data", "system-config"})
            QDir(dir_.path()).mkpath(sub);
    }

    bool IsValid() const { return dir_.isValid(); }
    QString Path() const { return dir_.path(); }

    // An application that handles secure web links. GIO finds handlers
    // through the directory's mimeinfo.cache, as update-desktop-database
    // leaves it on a desktop, so that is kept up to date too.
    bool AddApp(const QString& id, const QString& name) {
        const QString apps = dir_.path() + "/data/applications/";
        QFile file(apps + id);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(("[Desktop Entry]\nType=Application\nName=" + name +
                    "\nExec=true %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
                       .toUtf8());
        ids_ << id;
        QFile cache(apps + "mimeinfo.cache");
        if (!cache.open(QIODevice::WriteOnly))
            return false;
        const QString handlers = ids_.join(';') + ';';
        cache.write(("[MIME Cache]\nx-scheme-handler/http=" + handlers +
                     "\nx-scheme-handler/https=" + handlers + "\n")
                        .toUtf8());
        return true;
    }

    bool SetDefault(const QString& id) {
        QFile file(dir_.path() + "/config/mimeapps.list");
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(("[Default Applications]\nx-scheme-handler/https=" + id + "\n").toUtf8());
        return true;
    }

    void Apply(QProcessEnvironment& env) const {
        env.insert("XDG_DATA_HOME", dir_.path() + "/data");
        env.insert("XDG_CONFIG_HOME", dir_.path() + "/config");
        env.insert("XDG_DATA_DIRS", dir_.path() + "/system-data");
        env.insert("XDG_CONFIG_DIRS", dir_.path() + "/system-config");
        env.remove("XDG_CURRENT_DESKTOP");
    }

    // For this process: call before anything asks GIO, which reads the
    // directories once.
    void ApplyHere() const {
        QProcessEnvironment env;
        Apply(env);
        for (const QString& key : env.keys())
            qputenv(key.toLocal8Bit(), env.value(key).toLocal8Bit());
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

private:
    QTemporaryDir dir_;
    QStringList ids_;
};
