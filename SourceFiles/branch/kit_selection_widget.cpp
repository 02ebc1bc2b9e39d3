/*
 * Builds a column of three expandable cells and keeps track of which one is chosen. A clicked cell
 * updates itself first and then signals; the slot here clears the other two and records the
 * clicked one. The kit is not stored: GetInstallKit asks the chosen cell for its picked sub-cell
 * each time.
 */
#include "branch/kit_selection_widget.h"

#include <QVBoxLayout>

#include "branch/install_kit_widget.h"
#include "branch/styles.h"

namespace Kavrel::Branch {
namespace {

// The line breaks are set by hand because Qt does not wrap a plain text tooltip.
const char* const kRutokenDescription =
    "При работе с защищёнными носителями Рутокен\n"
    "рекомендуется установить драйверы Рутокен";
const char* const kJacartaDescription =
    "При работе с защищёнными носителями JaCarta\n"
    "рекомендуется установить Единый Клиент JaCarta";
const char* const kNoDriversDescription =
    "При работе с носителями других производителей установка\n"
    "драйверов не требуется.\n"
    "Драйверы Рутокен и Единый клиент JaCarta позволяют\n"
    "просматривать сертификаты, хранящиеся на защищенных\n"
    "носителях, удобно менять PIN-коды и очищать носители.\n"
    "Выполнять эти действия через интерфейс криптопровайдера\n"
    "не удобно.";

// The texts here are Cyrillic, which fromLatin1 would garble.
QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

KitSelectionWidget::KitSelectionWidget(QWidget* parent)
    : QWidget(parent),
      rutokenIcon_(Styles::Icon(QStringLiteral(":/branch/icons/smartcard-rutoken.png"))),
      jacartaIcon_(Styles::Icon(QStringLiteral(":/branch/icons/smartcard-jacarta.png"))),
      layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->setAlignment(Qt::AlignTop);
    CreateInstallKitWidget(this);
    // Must follow CreateInstallKitWidget, as cells_ is empty before it.
    for (const auto& [type, cell] : cells_)
        connect(cell, &InstallKitWidget::selectCellClick, this,
                &KitSelectionWidget::onSelectCellClicked);
}

void KitSelectionWidget::CreateInstallKitWidget(QWidget* parent) {
    using Kit = Core::InstallKitType;
    // Both widths fill the 516 pixel row of a cell: 3 × 172 = 516 and 2 × 258 = 516. A cell with
    // another number of options needs its own width.
    const QSize narrow(172, 90);
    const QSize wide(258, 90);
    const QString withRutoken = Utf8("+ Драйверы Рутокен");
    const QString withJacarta = Utf8("+ Единый Клиент JaCarta");
    const QString noDrivers = Utf8("Без драйверов");

    auto* cryptoPro = new InstallKitWidget(Utf8("Крипто ПРО CSP"), parent, true);
    cryptoPro->AddSubCell(withRutoken, narrow, Utf8(kRutokenDescription), Kit::CryptoProRutoken,
                          rutokenIcon_, false);
    cryptoPro->AddSubCell(withJacarta, narrow, Utf8(kJacartaDescription), Kit::CryptoProJacarta,
                          jacartaIcon_, false);
    cryptoPro->AddSubCell(noDrivers, narrow, Utf8(kNoDriversDescription), Kit::CryptoPro,
                          std::nullopt, true);

    auto* rutoken = new InstallKitWidget(Utf8("Рутокен"), parent);
    rutoken->AddSubCell(withRutoken, wide, Utf8(kRutokenDescription), Kit::RutokenFull,
                        rutokenIcon_, false);
    rutoken->AddSubCell(noDrivers, wide, Utf8(kNoDriversDescription), Kit::RutokenPlugin,
                        std::nullopt, true);

    auto* jacarta = new InstallKitWidget(Utf8("JaCarta"), parent);
    jacarta->AddSubCell(withJacarta, wide, Utf8(kJacartaDescription), Kit::JacartaFull,
                        jacartaIcon_, false);
    jacarta->AddSubCell(noDrivers, wide, Utf8(kNoDriversDescription), Kit::JacartaWeb,
                        std::nullopt, true);

    cells_[KitCellType::CryptoProCell] = cryptoPro;
    cells_[KitCellType::RutokenCell] = rutoken;
    cells_[KitCellType::JacartaCell] = jacarta;

    // Comes after the sub-cells are added, since it picks the first one: GetInstallKit starts out
    // as CryptoProRutoken. SetSelection sends no signal, so the type is recorded by hand.
    cryptoPro->SetSelection();
    selectedCellType_ = KitCellType::CryptoProCell;

    layout_->addWidget(cryptoPro);
    layout_->addWidget(rutoken);
    layout_->addWidget(jacarta);
}

Core::InstallKitType KitSelectionWidget::GetInstallKit() {
    return GetSelectedCell()->GetSelectedSubCellType();
}

// at() throws for a missing key, but the constructor fills in all three types.
InstallKitWidget* KitSelectionWidget::GetSelectedCell() {
    return cells_.at(selectedCellType_);
}

InstallKitWidget* KitSelectionWidget::GetCell(KitCellType type) const {
    const auto found = cells_.find(type);
    return found == cells_.end() ? nullptr : found->second;
}

// Walks the layout and not the map, so the order follows what is on screen even if the cells are
// rearranged.
QList<QWidget*> KitSelectionWidget::KeyboardOrder() const {
    QList<QWidget*> order;
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* cell = qobject_cast<InstallKitWidget*>(layout_->itemAt(i)->widget()))
            order << cell->KeyboardOrder();
    return order;
}

// Relies on sender(), so it must be reached through the signal; a direct call would clear all the
// cells. Example: on a click on the closed Рутокен cell, that cell has already selected itself,
// the other two are cleared here and selectedCellType_ becomes RutokenCell.
void KitSelectionWidget::onSelectCellClicked() {
    QObject* clicked = sender();
    for (const auto& [type, cell] : cells_) {
        if (cell != clicked)
            cell->ClearSelection();
        else
            selectedCellType_ = type;
    }
}

}  // namespace Kavrel::Branch
