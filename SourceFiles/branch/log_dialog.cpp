/*
 * Shows a log file in a read-only window, marks its error lines and lets the user copy the text.
 * The constructor does nearly all the work: it reads the file once, fills the view, turns the byte
 * offset `from` into a line number, and walks the lines to colour errors and choose where to open.
 * Later writes to the file do not appear. Copy works from the view's current selection, so it
 * depends on the cursor the constructor leaves there.
 */
#include "branch/log_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace Kavrel::Branch {
namespace {

// The bracket and blanks belong to the match: the bare word ERROR inside a message does not mark a
// line.
constexpr char kErrorMark[] = "] [ERROR] ";

}  // namespace

LogDialog::LogDialog(const std::filesystem::path& path, std::uint64_t from, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("logDialog"));
    setWindowTitle(QStringLiteral("Журнал"));
    resize(760, 520);

    // The window runs as root: the log is read here and shown, never handed
    // to the user's side as a file.
    QFile log(QString::fromStdString(path.string()));
    QByteArray bytes;
    // Kept apart from the content so that an empty log shows as an empty view, while a failed open
    // shows a message in its place.
    const bool read = log.open(QIODevice::ReadOnly);
    if (read)
        bytes = log.readAll();
    const QString text = read ? QString::fromUtf8(bytes) : QStringLiteral("Журнал не удалось открыть.");

    auto* layout = new QVBoxLayout(this);
    pathLabel_ = new QLabel(this);
    pathLabel_->setObjectName(QStringLiteral("logPathLabel"));
    pathLabel_->setWordWrap(true);
    pathLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    pathLabel_->setText(QStringLiteral("Файл журнала: %1").arg(QString::fromStdString(path.string())));
    layout->addWidget(pathLabel_);

    view_ = new QPlainTextEdit(text, this);
    view_->setObjectName(QStringLiteral("logView"));
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setAccessibleName(QStringLiteral("Журнал этого запуска"));
    // The stretch of 1 gives the view the spare height when the window grows.
    layout->addWidget(view_, 1);

    // Error lines on a pale red ground; the first one written since `from`
    // is where the view opens (the last line when there is none).
    const int firstBlock =
        from == 0 ? 0
                  : QString::fromUtf8(bytes.left(int(std::min<std::uint64_t>(from, std::uint64_t(bytes.size())))))
                        .count(QLatin1Char('\n'));
    QList<QTextEdit::ExtraSelection> marks;
    QTextCharFormat errorFormat;
    errorFormat.setBackground(QColor(0xFD, 0xE7, 0xE7));
    for (QTextBlock block = view_->document()->begin(); block.isValid(); block = block.next()) {
        if (!block.text().contains(QLatin1String(kErrorMark)))
            continue;
        // An extra selection colours the text without editing the document, so the copied text
        // stays the same.
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(block);
        // The whole line, every row of it when it wraps.
        mark.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        mark.format = errorFormat;
        marks << mark;
        // Each newline before `from` is one earlier block. With three newlines in that part,
        // firstBlock is 3: errors in blocks 0 to 2 are coloured, but the view opens at the first
        // one from block 3 on. An offset past the end is clamped to the file size.
        if (firstError_ < 0 && block.blockNumber() >= firstBlock)
            firstError_ = block.blockNumber();
    }
    view_->setExtraSelections(marks);
    if (firstError_ >= 0) {
        // This cursor selects nothing, so Copy takes the whole log until the user makes a
        // selection.
        view_->setTextCursor(QTextCursor(view_->document()->findBlockByNumber(firstError_)));
        view_->centerCursor();
    } else {
        view_->moveCursor(QTextCursor::End);
    }

    auto* buttons = new QHBoxLayout;
    copyButton_ = new QPushButton(QStringLiteral("Копировать"), this);
    copyButton_->setObjectName(QStringLiteral("logCopyButton"));
    copyButton_->setAccessibleDescription(
        QStringLiteral("Копирует выделенные строки журнала, а без выделения — весь журнал"));
    connect(copyButton_, &QPushButton::clicked, this, &LogDialog::Copy);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("logCloseButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(copyButton_);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    view_->setFocus();
}

void LogDialog::Copy() {
    // Only the selection needs its separators converted: toPlainText already returns '\n' between
    // lines.
    const QString selected = view_->textCursor().selectedText();
    // A selection's line breaks come back as U+2029.
    QApplication::clipboard()->setText(
        selected.isEmpty() ? view_->toPlainText() : QString(selected).replace(QChar(0x2029), '\n'));
}

}  // namespace Kavrel::Branch
