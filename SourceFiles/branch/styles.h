#pragma once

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

}  // namespace Kavrel::Branch::Styles
