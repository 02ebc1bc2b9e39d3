/*
 * Keeps a vertical list of rows, each with an icon, a text and an optional detail line, and finds
 * them by name. AddPkg and AddPkgAfter build a row, place it in the layout, register it in pkgs_
 * and put it in the waiting state. SetStatus then drives the row: it picks the icon and the
 * wording, drops the old detail on a change of state, and announces the new state through the
 * accessible description and RowChanged. Set a detail after the status it belongs to, or the
 * change of state erases it.
 */
#include "branch/pkg_status_widget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "branch/styles.h"
#include "core/direct_downloader.h"

namespace Kavrel::Branch {

using Styles::kFailedIcon;
using Styles::kSuccessIcon;
using Styles::kWaitingIcon;

PkgStatusWidget::PkgStatusWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(10);
    // A stop on the Tab way: a screen reader then reads the latest change
    // (the description) and each new one while the list has the focus.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Ход проверки и настройки"));
}

// Only builds the widgets: the caller still has to place the frame in layout_ and store the result
// in pkgs_. Copying a Pkg copies pointers; the widgets belong to the frame, and the frame to this
// widget.
PkgStatusWidget::Pkg PkgStatusWidget::CreatePkg(const QString& name) {
    Pkg pkg;
    pkg.name = name;
    pkg.frame = new QFrame(this);
    auto* rowLayout = new QHBoxLayout(pkg.frame);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(5);
    rowLayout->setAlignment(Qt::AlignLeft);

    pkg.icon = new QLabel(pkg.frame);
    pkg.icon->setFixedSize(24, 24);
    rowLayout->addWidget(pkg.icon, 0, Qt::AlignLeft | Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    pkg.label = new QLabel(name, pkg.frame);
    pkg.label->setWordWrap(true);
    pkg.label->setFixedWidth(260);
    pkg.label->setStyleSheet(QStringLiteral(
        "QLabel {font-weight: 400;font-size: 14px;color: #072D57;}"
        "QLabel:disabled {color: #9FA3A7;}"));
    texts->addWidget(pkg.label, 0, Qt::AlignLeft);
    pkg.detail = new QLabel(pkg.frame);
    pkg.detail->setObjectName(QStringLiteral("rowDetail"));
    pkg.detail->setWordWrap(true);
    pkg.detail->setFixedWidth(260);
    // The default format guesses, and could take a detail containing angle brackets for rich text.
    pkg.detail->setTextFormat(Qt::PlainText);
    pkg.detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pkg.detail->setStyleSheet(QStringLiteral("QLabel {font-weight: 400;font-size: 12px;color: #4A5C70;}"));
    // Hidden until SetDetail gives it text, so that an empty label takes no height in the row.
    pkg.detail->hide();
    texts->addWidget(pkg.detail, 0, Qt::AlignLeft);
    rowLayout->addLayout(texts);
    return pkg;
}

void PkgStatusWidget::AddPkg(const QString& name) {
    if (pkgs_.count(name))
        return;
    Pkg pkg = CreatePkg(name);
    layout_->addWidget(pkg.frame, 0, Qt::AlignLeft | Qt::AlignTop);
    pkgs_.emplace(name, pkg);
    // Must follow emplace: SetStatus looks the row up by name and does nothing when it is not
    // there.
    SetStatus(name, Status::Waiting);
}

void PkgStatusWidget::AddPkgAfter(const QString& name, const QString& after) {
    const auto found = pkgs_.find(after);
    // AddPkg covers both cases: it ignores a name that already has a row, and appends the new row
    // when there is none to follow.
    if (pkgs_.count(name) || found == pkgs_.end()) {
        AddPkg(name);
        return;
    }
    Pkg pkg = CreatePkg(name);
    // The display order lives in the layout alone, as the map is sorted by name. If the earlier
    // row is at index 2, the new one goes in at 3 and the rest move down.
    layout_->insertWidget(layout_->indexOf(found->second.frame) + 1, pkg.frame, 0,
                          Qt::AlignLeft | Qt::AlignTop);
    pkgs_.emplace(name, pkg);
    SetStatus(name, Status::Waiting);
}

void PkgStatusWidget::SetIcon(Pkg& pkg, const char* resource) {
    Styles::SetRowIcon(pkg.icon, resource);
}

void PkgStatusWidget::StartLoader(Pkg& pkg) {
    Styles::StartRowLoader(pkg.icon);
}

// Unlike a detail, a note outlives changes of state: SetStatus does not touch it, so it stays
// until the next call replaces it.
void PkgStatusWidget::SetNote(const QString& name, const QString& note) {
    const auto found = pkgs_.find(name);
    if (found == pkgs_.end())
        return;
    found->second.label->setToolTip(note);
    found->second.label->setAccessibleDescription(note);
}

namespace {

// A long run without a blank (a path, an address) may break after its
// separators, so that a wrapped line never runs past the row.
QString Breakable(const QString& text) {
    constexpr int kLongRun = 24;
    QString out;
    int run = 0;
    for (const QChar c : text) {
        out += c;
        run = c.isSpace() ? 0 : run + 1;
        if (run >= kLongRun && (c == '/' || c == '.' || c == '_' || c == '-' || c == ':' ||
                                c == ',' || run % kLongRun == 0)) {
            // A zero-width space is invisible but allows a line break. The count then starts
            // again, as it does after whitespace, so words shorter than 24 characters are left
            // alone.
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

// What arrived of a body of unknown size, as a person reads it: «640 КБ»,
// «12,5 МБ».
QString Received(int progress) {
    // A negative progress value carries an amount received instead of a percentage; BytesOf turns
    // it back into bytes.
    const long long bytes = Core::DirectDownloader::BytesOf(progress);
    // Whole kilobytes, rounded down: 655360 bytes give 640, and anything under 1024 gives 0.
    if (bytes < 1024 * 1024)
        return QString::number(bytes / 1024) + QStringLiteral(" КБ");
    // QString::number writes a dot whatever the locale, hence the replacement: 13107200 bytes
    // become 12.5, then "12,5".
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1).replace('.', ',') +
           QStringLiteral(" МБ");
}

}  // namespace

void PkgStatusWidget::SetDetail(const QString& name, const QString& detail) {
    const auto found = pkgs_.find(name);
    if (found == pkgs_.end())
        return;
    QLabel* label = found->second.detail;
    label->setText(Breakable(detail));
    // Screen readers get the original text, without the break characters put in for wrapping.
    label->setAccessibleName(detail);
    label->setVisible(!detail.isEmpty());
}

QLabel* PkgStatusWidget::DetailLabel(const QString& name) const {
    const auto found = pkgs_.find(name);
    return found == pkgs_.end() ? nullptr : found->second.detail;
}

void PkgStatusWidget::SetStatus(const QString& name, Status status, int percentages) {
    const auto found = pkgs_.find(name);
    if (found == pkgs_.end())
        return;
    Pkg& pkg = found->second;
    // Read before pkg.status is overwritten below; the announcement at the end depends on the
    // previous state.
    const bool wasDownloading = pkg.status == Status::Downloading;
    // Undoes the grey of the waiting state; the Waiting case disables the label again.
    pkg.label->setEnabled(true);
    // What the row said of its last state goes with it.
    if (status != pkg.status) {
        pkg.detail->clear();
        pkg.detail->hide();
    }

    switch (status) {
    case Status::Waiting:
        SetIcon(pkg, kWaitingIcon);
        pkg.label->setText(name);
        // Grey until the next state; the recorded state is kept.
        pkg.label->setEnabled(false);
        // Leaves before the end of the function, so waiting is neither recorded nor announced.
        return;
    case Status::Checking:
        StartLoader(pkg);
        pkg.label->setText(QStringLiteral("Проверка ") + name);
        break;
    case Status::NotFound:
        SetIcon(pkg, kFailedIcon);
        pkg.label->setText(QStringLiteral("Не нашли ") + name);
        break;
    case Status::Found:
        SetIcon(pkg, kSuccessIcon);
        pkg.label->setText(QStringLiteral("Нашли ") + name);
        break;
    case Status::Installing:
        StartLoader(pkg);
        pkg.label->setText(QStringLiteral("Установка ") + name);
        break;
    // The recorded state alone cannot tell whether the loader runs: Waiting changes the icon but
    // leaves Downloading recorded. Hence the second test, for a movie on the icon.
    case Status::Downloading:
        // Progress reports come often: keep the running loader.
        if (pkg.status != Status::Downloading || !pkg.icon->movie())
            StartLoader(pkg);
        // 45 gives "(загрузка 45%)" on the second line; a negative value gives the amount
        // received, such as "(загружено 640 КБ)".
        pkg.label->setText(QStringLiteral("Загрузка ") + name +
                           (percentages >= 0
                                ? QStringLiteral("\n(загрузка ") + QString::number(percentages) +
                                      QStringLiteral("%)")
                                : QStringLiteral("\n(загружено ") + Received(percentages) +
                                      QStringLiteral(")")));
        break;
    case Status::DownloadFailed:
        SetIcon(pkg, kFailedIcon);
        pkg.label->setText(QStringLiteral("Не удалось загрузить ") + name);
        break;
    case Status::InstallFailed:
        SetIcon(pkg, kFailedIcon);
        pkg.label->setText(QStringLiteral("Не удалось установить ") + name);
        break;
    case Status::InstallTimedOut:
        SetIcon(pkg, kFailedIcon);
        pkg.label->setText(QStringLiteral("Не удалось установить ") + name +
                           QStringLiteral(": установка не завершилась вовремя"));
        break;
    case Status::Installed:
        SetIcon(pkg, kSuccessIcon);
        pkg.label->setText(QStringLiteral("Установили ") + name);
        break;
    case Status::ConfigureFailed:
        SetIcon(pkg, kFailedIcon);
        pkg.label->setText(QStringLiteral("Не удалось настроить ") + name);
        break;
    // A value outside the enum is not recorded or announced, and the icon and text stay as they
    // were.
    default:
        return;
    }
    pkg.status = status;
    // A further progress report has already updated the text above; announcing each one would
    // flood the screen reader.
    if (status == Status::Downloading && wasDownloading)
        return;
    // The announcement of a download leaves out the progress figure, which would soon be out of
    // date.
    const QString said = status == Status::Downloading
                             ? QStringLiteral("Загрузка ") + name
                             : pkg.label->text();
    // Set before the signal, so a slot that reads the description finds the same text it was sent.
    setAccessibleDescription(said);
    emit RowChanged(said);
}

}  // namespace Kavrel::Branch
