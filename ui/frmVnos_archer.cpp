// The archer: the card code's lookups of member and club, and the categories of the archer's sex.
#include "ui/frmVnos.h"

#include "data/cardcode.h"
#include "data/dtmVnos.h"
#include "platform/widgets/maskededit.h"

#include <QLabel>

namespace {

QString quoted(const QString& text)
{
    QString doubled = text;
    doubled.replace(u'\'', QStringLiteral("''"));
    return u'\'' + doubled + u'\'';
}

} // namespace

CardCode TfmVnos::cardCode() const
{
    return CardCode(meKluCla->text());
}

QString TfmVnos::LookupMemberName(const QString& club, const QString& member)
{
    auto& clani = dm.qryClani;
    clani.close();
    clani.setParamText(QStringLiteral("KLUB"), club);
    clani.setParamText(QStringLiteral("CLAN"), member);
    clani.execute();
    return clani.recordCount() == 1 ? clani.fieldText(QStringLiteral("PriimekIme")) : QString();
}

QString TfmVnos::LookupClubName(const QString& club)
{
    auto& klubi = dm.qryKlubi;
    klubi.close();
    klubi.setParamText(QStringLiteral("KLUB"), club);
    klubi.execute();
    return klubi.recordCount() == 1 ? klubi.fieldText(QStringLiteral("KluNaz")) : QString();
}

void TfmVnos::meKluClaPropertiesValidate()
{
    const CardCode card = cardCode();
    // A lookup that fails leaves its label empty, never the previous archer's text.
    try {
        lblDBPriimekIme->setText(LookupMemberName(card.club(), card.member()));
    } catch (...) {
        lblDBPriimekIme->clear();
        throw;
    }
    if (lblDBPriimekIme->text().isEmpty()) {
        meKluCla->setFocus();
        return;
    }
    try {
        lblDBKlub->setText(LookupClubName(card.club()));
    } catch (...) {
        lblDBKlub->clear();
        throw;
    }
    if (lblDBKlub->text().isEmpty()) {
        meKluCla->setFocus();
        return;
    }
    // A save that never enters the category box must still store a category of the archer's sex.
    applySexFilter();
    RefreshUnconfirmedResults();
}

void TfmVnos::applySexFilter()
{
    const QString sex = dm.qryClani.isOpen() ? dm.qryClani.fieldText(QStringLiteral("ClaSpo")) : QString();
    dm.tblKat.setFilter(QStringLiteral("KatSpo=") + quoted(sex));
}

void TfmVnos::lcbKategorijaEnter()
{
    applySexFilter();
}

