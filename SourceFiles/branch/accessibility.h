#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;

namespace Kavrel::Branch {

// Says a short text to a screen reader without taking the keyboard focus.
// Qt 5's AT-SPI bridge drops alert events, so this is an object of the
// notification role that is shown anew with each text: Orca reads a
// notification when it appears. It draws nothing.
class Announcer : public QWidget {
    Q_OBJECT
public:
    explicit Announcer(QWidget* parent);

    void Announce(const QString& text);
    QString LastAnnouncement() const { return accessibleName(); }

signals:
    void Announced(const QString& text);
};

// The keyboard focus frame of a window: a rounded line in the program's own
// colours around whichever widget has the focus. It is drawn above the
// window's widgets and follows the focused widget as it moves.
class FocusFrame : public QWidget {
    Q_OBJECT
public:
    explicit FocusFrame(QWidget* window);

    // The widget the frame is drawn around, or null when none is shown.
    QWidget* Target() const { return isVisible() ? target_.data() : nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Place();

    QPointer<QWidget> target_;
    // Drawn only while the keyboard is in use: after a mouse click the
    // focus moves without a frame until the next key press.
    bool keyboardInUse_ = true;
    bool wanted_ = false;
};

namespace Keyboard {

// Enter and Return press the button as Space does (outside a dialog a Qt push
// button takes only Space).
void ActivateOnEnter(QAbstractButton* button);

// The arrow keys move the focus to the previous or next visible button among
// the button's siblings (the cells of one group), in their on-screen order.
void MoveWithArrows(QAbstractButton* button);

}  // namespace Keyboard

// Text for an accessible description: one line, as a screen reader reads it.
QString OneLine(const QString& text);

}  // namespace Kavrel::Branch
