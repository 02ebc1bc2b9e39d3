/*
 * Gives a window its keyboard and screen-reader support. FocusFrame filters the events of the
 * whole application, remembers the widget that last took the focus and draws its line around it;
 * the two button filters turn Enter into a click and the arrow keys into focus moves among
 * siblings. Announcer speaks by changing its accessible name and appearing again. The filters are
 * children of the buttons they watch, so they are deleted with them.
 */
#include "branch/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <vector>

namespace Kavrel::Branch {
namespace {

// The frame: a 2 px line of the program's blue, 2 px off the widget's edge,
// so that it stays apart from the blue border of a selected cell.
constexpr int kFrameGap = 2;
constexpr int kFrameWidth = 2;
constexpr qreal kFrameRadius = 5.0;
const QColor kFrameColour(0x0A, 0x7C, 0xFF);

// Qt passes the full class name from the meta-object, so this string must follow any rename of the
// class or its namespace. Null leaves other objects to Qt's own interfaces.
QAccessibleInterface* AnnouncerInterface(const QString& className, QObject* object) {
    if (className == QLatin1String("Kavrel::Branch::Announcer") && object &&
        object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
    return nullptr;
}

class EnterFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // The keypad's Enter carries KeypadModifier and must still count; with Ctrl, Shift or Alt
        // held the key passes on untouched.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->isEnabled() || !button->isVisible())
            return false;
        button->click();
        // Consumed, so that the key does not also reach the button or a dialog's default button.
        return true;
    }
};

class ArrowFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier)
            return false;
        int step = 0;
        switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up: step = -1; break;
        case Qt::Key_Right:
        case Qt::Key_Down: step = 1; break;
        default: return false;
        }
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->parentWidget())
            return false;
        std::vector<QAbstractButton*> group;
        for (QAbstractButton* b : button->parentWidget()->findChildren<QAbstractButton*>(
                 QString(), Qt::FindDirectChildrenOnly))
            if (b->isVisible() && b->isEnabled() && (b->focusPolicy() & Qt::TabFocus))
                group.push_back(b);
        // By x first, then by y: a row runs left to right, a single column top to bottom. With
        // buttons at x 0, 103 and 206, Right on the second gives index 2, the third.
        std::stable_sort(group.begin(), group.end(), [](QAbstractButton* a, QAbstractButton* b) {
            return a->x() != b->x() ? a->x() < b->x() : a->y() < b->y();
        });
        const auto at = std::find(group.begin(), group.end(), button);
        if (at == group.end())
            return false;
        const auto index = (at - group.begin()) + step;
        // At either end the focus stays: the arrows never leave the group.
        if (index >= 0 && index < static_cast<long>(group.size()))
            group[static_cast<size_t>(index)]->setFocus(Qt::OtherFocusReason);
        // Taken even at an end, or the button's own arrow handling would get the key.
        return true;
    }
};

}  // namespace

// Outer whitespace goes and inner runs become one space: "a\n  b " gives "a b". Text of whitespace
// alone gives an empty string, which Announce ignores.
QString OneLine(const QString& text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line.simplified();
}

Announcer::Announcer(QWidget* parent) : QWidget(parent) {
    // A static local is set up once per process, so one factory serves however many announcers are
    // made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(AnnouncerInterface);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
    hide();
}

void Announcer::Announce(const QString& text) {
    const QString line = OneLine(text);
    if (line.isEmpty())
        return;
    setAccessibleName(line);
    // Shown anew: the appearance of a notification is what gets read.
    hide();
    show();
    emit Announced(line);
}

FocusFrame::FocusFrame(QWidget* window) : QWidget(window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Рамка фокуса"));
    hide();
    // Focus changes and moves of any widget of the window are seen here.
    qApp->installEventFilter(this);
}

void FocusFrame::Place() {
    if (!wanted_ || !target_ || !target_->isVisible() || !target_->hasFocus()) {
        hide();
        return;
    }
    // mapTo needs an ancestor of the target: the FocusIn case lets in just the widgets whose
    // window is the frame's parent.
    const QPoint origin = target_->mapTo(parentWidget(), QPoint(0, 0));
    // 2 + 2 = 4 px on each side: a 100 x 30 widget gets a 108 x 38 frame.
    const int out = kFrameGap + kFrameWidth;
    setGeometry(QRect(origin, target_->size()).adjusted(-out, -out, out, out));
    raise();
    show();
    update();
}

bool FocusFrame::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        keyboardInUse_ = true;
        break;
    case QEvent::MouseButtonPress:
        keyboardInUse_ = false;
        break;
    case QEvent::FocusIn: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget == this || !parentWidget() || widget->window() != parentWidget())
            break;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        target_ = widget;
        // After a mouse click keyboardInUse_ is false, so a focus set by code shows no frame; Tab,
        // Backtab and shortcuts show it regardless, a mouse or popup focus does not.
        wanted_ = reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason &&
                  (keyboardInUse_ || reason == Qt::TabFocusReason ||
                   reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason);
        Place();
        break;
    }
    case QEvent::FocusOut:
        if (watched == target_)
            hide();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // A moved ancestor carries the target along without a Move event of the target's own,
        // hence the ancestor test.
        if (wanted_ && target_ && watched->isWidgetType() && watched != this) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget == target_ || widget->isAncestorOf(target_))
                Place();
        }
        break;
    default:
        break;
    }
    return false;
}

void FocusFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(kFrameColour, kFrameWidth);
    painter.setPen(pen);
    // The pen is centred on its path: going half its width inwards, 1 px, keeps the whole line
    // within the widget.
    const qreal half = kFrameWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), kFrameRadius,
                            kFrameRadius);
}

namespace Keyboard {

void ActivateOnEnter(QAbstractButton* button) {
    if (button)
        button->installEventFilter(new EnterFilter(button));
}

void MoveWithArrows(QAbstractButton* button) {
    if (button)
        button->installEventFilter(new ArrowFilter(button));
}

}  // namespace Keyboard

}  // namespace Kavrel::Branch
