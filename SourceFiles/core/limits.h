#pragma once

#include <functional>
#include <map>
#include <string>

#include <QList>
#include <QNetworkProxy>
#include <QString>

namespace TestSupport {
class ScopedLimits;
}

namespace Kavrel::Core {

// The time limits the program works within and the programs it runs for the
// tools of its tool table. The program only reads them: they hold the
// shipped values unless ScopedLimits (tools/loopback/support) changes them
// inside its own process. Nothing from outside the process reaches them.
class Limits {
public:
    // Every child process's finish wait is cut to this; 0: no cut.
    int processCapMsecs = 0;
    // A download fails after this long without progress.
    int downloadInactivityMsecs = 60000;
    // One log upload is aborted after this long.
    int uploadMsecs = 15000;
    // Programs run in place of tools, by the tool's name in the table.
    std::map<std::string, QString> tools;
    // The machine-wide run lock; empty: the shipped /run/orvant-installer.lock.
    std::string runLockPath;
    // Where root keeps what must survive between runs; empty: the shipped
    // /var/lib/orvant-installer.
    std::string stateDir;
    // pacman's database lock; empty: the shipped /var/lib/pacman/db.lck.
    std::string pacmanLockPath;
    // dpkg's administrative directory (its locks and updates/); empty:
    // /var/lib/dpkg.
    std::string dpkgAdminDir;
    // rpm's transaction lock; empty: the shipped rpm database's.
    std::string rpmLockPath;
    // Where a run records the package tools it has under way (root-only);
    // empty: /run/orvant-installer.
    std::string runDir;
    // The settings file; empty: the shipped /etc/orvant-installer/settings.conf.
    std::string settingsPath;
    // What stands for "/" to diagnose's readiness checks; empty: "/".
    std::string readinessRoot;
    // Given a connection and the proxies the program chose for it, the ones
    // really used; empty: the program's choice. Tests keep connections on
    // their own machine with it.
    std::function<QList<QNetworkProxy>(const QNetworkProxyQuery&, const QList<QNetworkProxy>&)>
        proxyGuard;

    // The values in force now.
    static Limits Current();

private:
    friend class ::TestSupport::ScopedLimits;
    static void Replace(const Limits& limits);
};

}  // namespace Kavrel::Core
