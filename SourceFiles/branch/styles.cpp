#include "branch/styles.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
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
               "QPushButton:hover {border-radius: 3px;background-color: #E5EEFF;}";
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
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(7, 45, 87, 20));
    widget->setGraphicsEffect(shadow);
}

}  // namespace Kavrel::Branch::Styles
