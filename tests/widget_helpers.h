#pragma once

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QString>

// The program's resource collection lives in the static library; a test that
// draws widgets registers it once.
inline void RegisterAppResources() {
    Q_INIT_RESOURCE(application);
}

// A resource image the way the widgets draw it, for pixel comparisons.
inline QImage ResourceImage(const QString& path, const QSize& size) {
    return QPixmap(path)
        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

inline QImage LabelImage(const QLabel* label) {
    return label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The label shows exactly that resource image (a missing image never matches).
inline bool ShowsResource(const QLabel* label, const QString& path, const QSize& size) {
    const QImage expected = ResourceImage(path, size);
    return !expected.isNull() && LabelImage(label) == expected;
}
