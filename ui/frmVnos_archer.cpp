// The archer: the card code's lookups of member and club, and the categories of the archer's sex.
#include "ui/frmVnos.h"

#include "data/cardcode.h"
#include "data/dtmVnos.h"
#include "platform/widgets/maskededit.h"

#include <QLabel>

CardCode TfmVnos::cardCode() const
{
    return CardCode(meKluCla->text());
}

void TfmVnos::showArcher()
{
    lblDBPriimekIme->setText(entry.archerName());
    lblDBKlub->setText(entry.clubName());
}

void TfmVnos::meKluClaPropertiesValidate()
{
    const db::Session::Action action(dm.DBISAMSession);
    ReportEntry::ArcherFound archer;
    try {
        archer = entry.lookUpArcher(cardCode(), shownListing());
    } catch (...) {
        showArcher();
        throw;
    }
    showArcher();
    if (archer.found != ReportEntry::Found::Archer) {
        meKluCla->setFocus();
        return;
    }
    RefreshUnconfirmedResults(archer.list);
}

void TfmVnos::lcbKategorijaEnter()
{
    entry.narrowCategories();
}
