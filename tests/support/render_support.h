#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

// A render tool's run at a scale (1: 100 %, 2: 200 %) and what it reported in
// OUTDIR/text_fit.json (support/text_fit.h).
namespace RenderSupport {

// The same desktop in the program's pixels at every scale: 1280x1024.
inline QString ScreenFor(int scale) {
    return QString("%1x%2x24").arg(1280 * scale).arg(1024 * scale);
}

// Runs the tool on the display; the report, or an empty object and *error.
inline QJsonObject Run(const QString& tool, const QStringList& args, const QString& display,
                       int scale, QString* error) {
    QProcess render;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_SCALE_FACTOR", QString::number(scale));
    render.setProcessEnvironment(env);
    render.start(tool, args);
    if (!render.waitForFinished(120000) || render.exitCode() != 0) {
        *error = "the tool failed: " + QString::fromLocal8Bit(render.readAllStandardError());
        return {};
    }
    QFile file(args.value(0) + "/text_fit.json");
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "no report " + file.fileName();
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// One line for each text of the picture that does not fit.
inline QStringList Clipped(const QString& picture, const QJsonObject& entry) {
    QStringList lines;
    for (const QJsonValue& value : entry["clipped"].toArray()) {
        const QJsonObject c = value.toObject();
        const QJsonArray needed = c["needed"].toArray();
        const QJsonArray room = c["room"].toArray();
        lines << QString("%1: %2: «%3» needs %4x%5, has %6x%7")
                     .arg(picture, c["widget"].toString(), c["text"].toString())
                     .arg(needed[0].toInt())
                     .arg(needed[1].toInt())
                     .arg(room[2].toInt())
                     .arg(room[3].toInt());
    }
    return lines;
}

}  // namespace RenderSupport
