#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

class QPushButton;
class QWidget;

// Look helpers shared by every screen and widget. They keep no state.
namespace Kavrel::Branch::Styles {

enum class ButtonStyle : int {
    Primary = 0,
    Secondary = 1,
};

// Replaces the button's style sheet and gives it the pointing-hand cursor.
// A null button or a value outside ButtonStyle is ignored.
void SetStyle(QPushButton* button, ButtonStyle style);

// A new drop shadow, owned by the widget from then on.
void SetShadow(QWidget* widget);

// A resource image at a size in the widgets' (logical) pixels. On a screen
// scaled above 100 % the twice-as-large drawing (NAME@2x.png) is used when
// there is one, so the image stays sharp; otherwise the image itself, scaled.
QPixmap Pixmap(const QString& resource, const QSize& size);
// The same at the image's own size.
QPixmap Pixmap(const QString& resource);

}  // namespace Kavrel::Branch::Styles
