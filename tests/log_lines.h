#pragma once

#include <QFile>
#include <QStringList>

#include "core/logger.h"

// The lines of the run's log file so far.
inline QStringList CurrentLogLines() {
    QFile f(QString::fromStdString(Kavrel::Core::Logger::Instance().CurrentPath().string()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}
