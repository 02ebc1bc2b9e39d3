/*
 * Launches an Xvfb child process on a display number with no socket or lock file, and waits until
 * its socket file shows up. The display name is usable once the start succeeds, and the destructor
 * ends the process, by force if terminating takes over five seconds.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

// A private X server for one test: started on a free display, killed with the test.
class Xvfb {
public:
    ~Xvfb() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000))
                process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool Start(const QString& screen = "1024x768x24") {
        const QString binary = QStandardPaths::findExecutable("Xvfb");
        if (binary.isEmpty())
            return false;
        // The process id spreads parallel runs over 90 to 289: id 1234 begins at 90 + 34 = 124.
        for (int n = 90 + int(QCoreApplication::applicationPid() % 200); n < 400; ++n) {
            if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) ||
                QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
                continue;
            display_ = QString(":%1").arg(n);
            process_.start(binary, {display_, "-screen", "0", screen, "-nolisten", "tcp"});
            if (!process_.waitForStarted(5000))
                return false;
            // A server that exits early, say because another one took the display, ends the
            // polling and the next number is tried.
            for (int i = 0; i < 100; ++i) {
                if (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)))
                    return true;
                if (process_.state() == QProcess::NotRunning)
                    break;
                QThread::msleep(50);
            }
            process_.kill();
            process_.waitForFinished(2000);
        }
        return false;
    }

    QString Display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};
