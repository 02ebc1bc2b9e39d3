/*
 * Gives widgets their shared look: button styles, a shadow, images fitted to the screen's scale,
 * and row icons that switch between a still mark and a loader. Icon and both Pixmap functions read
 * through Image and try the larger drawing when the scale is above 1. SetRowIcon and
 * StartRowLoader both call DropRowLoader first, so a label holds one loader at most.
 */
#include "branch/styles.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPushButton>

namespace Kavrel::Branch::Styles {
namespace {

const char* StyleSheet(ButtonStyle style) {
    switch (style) {
    case ButtonStyle::Primary:
        return "QPushButton {font-size: 13px;font-weight: 500;color: #FFFFFF;"
               "background-color: #0A7CFF;border-radius: 2px;}"
               "QPushButton:hover {background-color: #2289FF;}"
               "QPushButton:disabled {background-color: grey;}";
    case ButtonStyle::Secondary:
        return "QPushButton {background-color: #FFFFFF;font-size: 12px;font-weight: 500;"
               "color: #0A7CFF;border: none;}"
               "QPushButton:hover {border-radius: 3px;background-color: #E5EEFF;}"
               // A button that cannot be pressed must not look as if it could.
               "QPushButton:disabled {color: #9AA5B1;background-color: #FFFFFF;}";
    }
    return nullptr;
}

}  // namespace

void SetStyle(QPushButton* button, ButtonStyle style) {
    if (!button)
        return;
    const char* sheet = StyleSheet(style);
    if (!sheet)
        return;
    button->setStyleSheet(QString::fromLatin1(sheet));
    button->setCursor(Qt::PointingHandCursor);
}

void SetShadow(QWidget* widget) {
    if (!widget)
        return;
    // The widget deletes its former effect when given a new one, so repeated calls do not pile up
    // shadows.
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(7, 45, 87, 20));
    widget->setGraphicsEffect(shadow);
}

namespace {

// The ratio can be asked only of a GUI application; without one, images are treated as for an
// unscaled screen.
qreal ScreenRatio() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
               ? qApp->devicePixelRatio()
               : 1.0;
}

QString DoubleSized(const QString& resource) {
    const int dot = resource.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    QString name = resource;
    return name.insert(dot, QLatin1String("@2x"));
}

}  // namespace

QPixmap Image(const QString& resource) {
    // The images are the program's own PNGs. Told the format and not to
    // guess, the reader keeps to its built-in decoder; guessing first loads
    // every image plug-in installed, the largest part of the first image's
    // cost before the window appears.
    QImageReader reader(resource, "png");
    reader.setAutoDetectImageFormat(false);
    // A failed read gives a null pixmap, which the callers test for.
    return QPixmap::fromImage(reader.read());
}

QIcon Icon(const QString& resource) {
    QIcon icon;
    icon.addPixmap(Image(resource));
    if (ScreenRatio() > 1.0) {
        const QPixmap large = Image(DoubleSized(resource));
        if (!large.isNull())
            icon.addPixmap(large);
    }
    return icon;
}

QPixmap Pixmap(const QString& resource, const QSize& size) {
    const qreal ratio = ScreenRatio();
    if (ratio > 1.0) {
        QPixmap large = Image(DoubleSized(resource));
        if (!large.isNull()) {
            // At a ratio of 1.5, a size of 20 by 20 needs 30 by 30 device pixels, so a drawing of
            // 40 by 40 is scaled down to that.
            const QSize device = size * ratio;
            if (large.size() != device)
                large = large.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Without the ratio, those 30 device pixels would count as 30 logical ones and the
            // image would come out too large.
            large.setDevicePixelRatio(ratio);
            return large;
        }
    }
    QPixmap pixmap = Image(resource);
    // A null pixmap is handed back as it is, since there is nothing to scale.
    if (pixmap.isNull() || pixmap.size() == size)
        return pixmap;
    return pixmap.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QPixmap Pixmap(const QString& resource) {
    return Pixmap(resource, Image(resource).size());
}

void DropRowLoader(QLabel* icon) {
    if (QMovie* old = icon->movie()) {
        // The label lets go of the movie before it is deleted, and the deletion waits for the
        // event loop, so a movie still delivering a frame is not destroyed in the middle of it.
        icon->setMovie(nullptr);
        old->deleteLater();
    }
}

void SetRowIcon(QLabel* icon, const char* resource) {
    DropRowLoader(icon);
    icon->setPixmap(Pixmap(QString::fromLatin1(resource), icon->size()));
}

void StartRowLoader(QLabel* icon) {
    DropRowLoader(icon);
    // Owned by the label, so a loader still running goes away with it.
    auto* movie = new QMovie(QStringLiteral(":/branch/gifs/loader.gif"), QByteArray(), icon);
    movie->setScaledSize(icon->size());
    icon->setMovie(movie);
    movie->start();
}

}  // namespace Kavrel::Branch::Styles
