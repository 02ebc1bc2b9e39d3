/*
 * Finds texts that do not fit by laying each one out again, apart from the widget, and comparing
 * the size it needs with the room it has. MeasureTexts walks the widgets below a root, gets text,
 * size, room and alignment from MeasureLabel or MeasureButton, and cuts the room down to what the
 * parents show. TextFitReport collects these results by picture name and writes them as one JSON
 * document. Rectangles are in the measured widget's own coordinates, except inside Shown, which
 * works in the window's.
 */
#include "support/text_fit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTextOption>
#include <QtMath>

#include <cstdio>

namespace TestSupport {
namespace {

// Stands for no limit where Qt asks for a rectangle to lay text out in.
constexpr int kUnbounded = 100000;

// Goes up from the widget and puts each parent in front, root included. A nameless QLabel in a
// root named page gives "page > QLabel".
QString Path(const QWidget* widget, const QWidget* root) {
    QStringList parts;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        parts.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                : w->objectName());
        if (w == root)
            break;
    }
    return parts.join(QStringLiteral(" > "));
}

// The part of rect (in the widget's coordinates) that its parents show.
// Inside a scroll area the cut stops at the viewport: what scrolls into view
// is reachable, except in a direction that has no scroll bar.
QRect Shown(const QWidget* widget, const QRect& rect) {
    const QWidget* window = widget->window();
    // Everything is moved to window coordinates so that the areas of different parents can be
    // intersected, and moved back at the end.
    const QPoint origin = widget->mapTo(window, QPoint(0, 0));
    QRect shown = rect.translated(origin);
    for (const QWidget* w = widget; w != window;) {
        w = w->parentWidget();
        const QRect area(w->mapTo(window, QPoint(0, 0)), w->size());
        const auto* scroll = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
        if (scroll && scroll->viewport() == w) {
            // Starting from shown itself leaves a scrollable direction uncut. With shown 500 high
            // in a viewport 300 high, the height stays 500 if a vertical bar is allowed and
            // becomes 300 if it is always off. Parents further out are not looked at.
            QRect cut = shown;
            if (scroll->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
                cut.setLeft(area.left());
                cut.setRight(area.right());
            }
            if (scroll->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
                cut.setTop(area.top());
                cut.setBottom(area.bottom());
            }
            shown &= cut;
            break;
        }
        shown &= area;
    }
    return shown.translated(-origin);
}

// Where QLabel puts its text: the contents (frame and style sheet padding
// taken off), its margin, and the indent a framed label gets.
QRect LabelRoom(const QLabel* label) {
    QRect room = label->contentsRect();
    const int margin = label->margin();
    room.adjust(margin, margin, -margin, -margin);
    // In a right-to-left layout this turns left into right, so the indent is taken from the side
    // where the text really starts.
    const Qt::Alignment align =
        QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    int indent = label->indent();
    // A negative indent leaves the choice to QLabel, which uses half the width of an x less the
    // margin: 3 pixels for an x 8 wide and a margin of 1. A large margin brings it to zero or
    // below, and then nothing is taken off.
    if (indent < 0 && label->frameWidth())
        indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin;
    if (indent > 0) {
        if (align & Qt::AlignLeft)
            room.setLeft(room.left() + indent);
        if (align & Qt::AlignRight)
            room.setRight(room.right() - indent);
        if (align & Qt::AlignTop)
            room.setTop(room.top() + indent);
        if (align & Qt::AlignBottom)
            room.setBottom(room.bottom() - indent);
    }
    return room;
}

// For automatic format this asks the same Qt function that guesses from the text whether it holds
// markup.
bool IsRichText(const QLabel* label) {
    return label->textFormat() == Qt::RichText || label->textFormat() == Qt::MarkdownText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

struct Measure {
    QString text;  // as the user reads it
    QSize needed;
    QRect room;  // where the widget lays the text out
    Qt::Alignment align;
};

Measure MeasureLabel(const QLabel* label) {
    Measure m;
    m.room = LabelRoom(label);
    m.align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    const bool wrap = label->wordWrap();
    if (IsRichText(label)) {
        // The same layout QLabel gives its document: no margin, the label's
        // font, wrapped at the room's width or not at all.
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        QTextOption option = document.defaultTextOption();
        option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
        document.setDefaultTextOption(option);
        if (label->textFormat() == Qt::MarkdownText)
            document.setMarkdown(label->text());
        else
            document.setHtml(label->text());
        // Has to be set before the sizes are read, because the line breaks and so the height
        // follow from it. -1 means no wrapping.
        document.setTextWidth(wrap ? m.room.width() : -1);
        m.text = document.toPlainText();
        // Rounded up, so that a text a fraction of a pixel too large still counts as too large.
        m.needed = QSize(qCeil(document.idealWidth()), qCeil(document.size().height()));
        return m;
    }
    m.text = label->text();
    const int flags =
        Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs | (wrap ? Qt::TextWordWrap : 0);
    // With word wrap the width is fixed and the height grows. A single word wider than the room
    // cannot be broken, so it shows up as too much width.
    m.needed = label->fontMetrics()
                   .boundingRect(QRect(0, 0, wrap ? m.room.width() : kUnbounded, kUnbounded), flags,
                                 m.text)
                   .size();
    return m;
}

Measure MeasureButton(const QAbstractButton* button) {
    Measure m;
    m.text = button->text();
    // The style works out the contents from this option rather than from the button, so it needs
    // the state, the icon and the features that can change the frame.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    m.align = Qt::AlignLeft | Qt::AlignVCenter;
    if (const auto* push = qobject_cast<const QPushButton*>(button)) {
        if (push->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        if (push->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        if (push->isFlat())
            option.features |= QStyleOptionButton::Flat;
        m.align = Qt::AlignCenter;
        m.room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    } else if (qobject_cast<const QRadioButton*>(button)) {
        m.room = button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
    } else if (qobject_cast<const QCheckBox*>(button)) {
        m.room = button->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
    } else {
        m.room = button->contentsRect();  // a tool button: no contents element of its own
    }
    // The mnemonic's ampersand is not drawn, so "&Stop" is measured as "Stop".
    m.needed = button->fontMetrics().size(Qt::TextShowMnemonic, m.text);
    // A 40x16 text with a 20x20 icon needs 64x20: the widths add up, while the taller of the two
    // sets the height.
    if (!button->icon().isNull()) {
        // The icon goes beside the text, four pixels apart, as the styles draw it.
        m.needed.rwidth() += button->iconSize().width() + 4;
        m.needed.setHeight(qMax(m.needed.height(), button->iconSize().height()));
    }
    return m;
}

}  // namespace

QString ClippedText::Describe() const {
    return QStringLiteral("%1: «%2» needs %3x%4, has %5x%6 at %7,%8")
        .arg(widget, text)
        .arg(needed.width())
        .arg(needed.height())
        .arg(room.width())
        .arg(room.height())
        .arg(room.x())
        .arg(room.y());
}

QJsonObject ClippedText::ToJson() const {
    return QJsonObject{
        {QStringLiteral("widget"), widget},
        {QStringLiteral("text"), text},
        {QStringLiteral("needed"), QJsonArray{needed.width(), needed.height()}},
        {QStringLiteral("room"), QJsonArray{room.x(), room.y(), room.width(), room.height()}},
    };
}

TextFit MeasureTexts(const QWidget* root) {
    TextFit fit;
    QList<const QWidget*> widgets{root};
    for (const QWidget* child : root->findChildren<QWidget*>())
        widgets << child;
    for (const QWidget* widget : widgets) {
        // Children are judged as if root were on screen, so a root that is not shown inside its
        // own parents can still be measured. Root has only its own hidden flag to go by.
        if (widget == root ? root->isHidden() : !widget->isVisibleTo(root))
            continue;
        Measure m;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty())
                continue;  // a picture or an animation
            m = MeasureLabel(label);
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            if (button->text().isEmpty())
                continue;  // its own child widgets carry what it shows
            m = MeasureButton(button);
        } else {
            continue;
        }
        fit.measured << m.text;
        // Where the text lands matters as well as its size. In a room 100 wide of which a parent
        // shows the left 60, a text 40 wide fits when left-aligned but is clipped when centred, as
        // it then starts at 30.
        const QRect drawn =
            QStyle::alignedRect(widget->layoutDirection(), m.align, m.needed, m.room);
        const QRect shown = Shown(widget, m.room);
        if (!shown.contains(drawn) || m.needed.width() > m.room.width() ||
            m.needed.height() > m.room.height())
            fit.clipped << ClippedText{Path(widget, root), m.text, m.needed, shown};
    }
    return fit;
}

void TextFitReport::Add(const QString& picture, const QWidget* shown) {
    const TextFit fit = MeasureTexts(shown);
    QJsonArray clipped;
    for (const ClippedText& text : fit.clipped) {
        fprintf(stderr, "%s: %s\n", qPrintable(picture), qPrintable(text.Describe()));
        clipped << text.ToJson();
    }
    // A second call with the same picture name replaces the first entry.
    pictures_[picture] = QJsonObject{
        {QStringLiteral("size"), QJsonArray{shown->width(), shown->height()}},
        {QStringLiteral("measured"), QJsonArray::fromStringList(fit.measured)},
        {QStringLiteral("clipped"), clipped},
    };
}

// Needs a running QGuiApplication for the pixel ratio. The report has at least its two keys, so a
// write of zero bytes or fewer means failure.
bool TextFitReport::Write(const QString& path) const {
    const QJsonObject report{{QStringLiteral("devicePixelRatio"), qApp->devicePixelRatio()},
                             {QStringLiteral("pictures"), pictures_}};
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(report).toJson()) > 0;
}

}  // namespace TestSupport
