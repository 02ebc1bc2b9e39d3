#include "branch/pkg_status_widget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "branch/styles.h"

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
    rowLayout->addWidget(pkg.icon, 0, Qt::AlignLeft);

    pkg.label = new QLabel(name, pkg.frame);
    pkg.label->setWordWrap(true);
    pkg.label->setFixedWidth(260);
    pkg.label->setStyleSheet(QStringLiteral(
        "QLabel {font-weight: 400;font-size: 14px;color: #072D57;}"
        "QLabel:disabled {color: #9FA3A7;}"));
    rowLayout->addWidget(pkg.label, 0, Qt::AlignLeft);
    return pkg;
}

void PkgStatusWidget::AddPkg(const QString& name) {
    if (pkgs_.count(name))
        return;
    Pkg pkg = CreatePkg(name);
    layout_->addWidget(pkg.frame, 0, Qt::AlignLeft | Qt::AlignTop);
    pkgs_.emplace(name, pkg);
    SetStatus(name, Status::Waiting);
}

void PkgStatusWidget::AddPkgAfter(const QString& name, const QString& after) {
    const auto found = pkgs_.find(after);
    if (pkgs_.count(name) || found == pkgs_.end()) {
        AddPkg(name);
        return;
    }
    Pkg pkg = CreatePkg(name);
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

void PkgStatusWidget::SetNote(const QString& name, const QString& note) {
    const auto found = pkgs_.find(name);
    if (found == pkgs_.end())
        return;
    found->second.label->setToolTip(note);
    found->second.label->setAccessibleDescription(note);
}

void PkgStatusWidget::SetStatus(const QString& name, Status status, int percentages) {
    const auto found = pkgs_.find(name);
    if (found == pkgs_.end())
        return;
    Pkg& pkg = found->second;
    const bool wasDownloading = pkg.status == Status::Downloading;
    pkg.label->setEnabled(true);

    switch (status) {
    case Status::Waiting:
        SetIcon(pkg, kWaitingIcon);
        pkg.label->setText(name);
        // Grey until the next state; the recorded state is kept.
        pkg.label->setEnabled(false);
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
    case Status::Downloading:
        // Progress reports come often: keep the running loader.
        if (pkg.status != Status::Downloading || !pkg.icon->movie())
            StartLoader(pkg);
        pkg.label->setText(QStringLiteral("Загрузка ") + name + QStringLiteral("\n(загрузка ") +
                           QString::number(percentages) + QStringLiteral("%)"));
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
    default:
        return;
    }
    pkg.status = status;
    if (status == Status::Downloading && wasDownloading)
        return;
    const QString said = status == Status::Downloading
                             ? QStringLiteral("Загрузка ") + name
                             : pkg.label->text();
    setAccessibleDescription(said);
    emit RowChanged(said);
}

}  // namespace Kavrel::Branch
