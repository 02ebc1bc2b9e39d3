#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdlib>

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

// The widget as it draws itself, one pixel to a pixel.
inline QImage Drawn(QWidget* widget) {
    QPixmap pixmap = widget->grab();
    pixmap.setDevicePixelRatio(1);
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

inline bool Near(const QColor& a, const QColor& b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour its text is drawn in: of all pixels, the one farthest from the
// background (the top left corner), which a glyph covers wholly.
inline QColor Ink(QWidget* widget) {
    const QImage image = Drawn(widget);
    const QColor background = image.pixelColor(0, 0);
    QColor ink = background;
    int farthest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance = std::abs(c.red() - background.red()) +
                                 std::abs(c.green() - background.green()) +
                                 std::abs(c.blue() - background.blue());
            if (distance > farthest) {
                farthest = distance;
                ink = c;
            }
        }
    return ink;
}
