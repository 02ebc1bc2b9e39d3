#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

class QLabel;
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

// One of the program's PNG images as it is.
QPixmap Image(const QString& resource);

// An icon of a resource image and its NAME@2x.png, as QIcon(file) finds
// them, read as Image() reads.
QIcon Icon(const QString& resource);

// A resource image at a size in the widgets' (logical) pixels. On a screen
// scaled above 100 % the twice-as-large drawing (NAME@2x.png) is used when
// there is one, so the image stays sharp; otherwise the image itself, scaled.
QPixmap Pixmap(const QString& resource, const QSize& size);
// The same at the image's own size.
QPixmap Pixmap(const QString& resource);

// The status marks of the rows (packages, readiness checks).
constexpr const char* kWaitingIcon = ":/branch/icons/waiting.png";
constexpr const char* kSuccessIcon = ":/branch/icons/success.png";
constexpr const char* kFailedIcon = ":/branch/icons/failed.png";
constexpr const char* kWarningIcon = ":/branch/icons/warning.png";
// A row's icon label shows the resource image at the label's size; the
// loader animation it may have shown is dropped, so that a long run does
// not pile up animations.
void SetRowIcon(QLabel* icon, const char* resource);
// A row's icon label shows the loader animation instead.
void StartRowLoader(QLabel* icon);
// A row's icon label drops its loader, if it has one.
void DropRowLoader(QLabel* icon);

}  // namespace Kavrel::Branch::Styles
