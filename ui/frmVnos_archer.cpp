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

db::Request TfmVnos::memberRead(TdmVnos& dm, const QString& club, const QString& member)
{
    dm.qryClani.setParamText(QStringLiteral("KLUB"), club);
    dm.qryClani.setParamText(QStringLiteral("CLAN"), member);
    return dm.qryClani.request();
}

db::Request TfmVnos::clubRead(TdmVnos& dm, const QString& club)
{
    dm.qryKlubi.setParamText(QStringLiteral("KLUB"), club);
    return dm.qryKlubi.request();
}

QString TfmVnos::LookupMemberName(const QString& club, const QString& member, const db::Ahead& ahead)
{
    auto& clani = dm.qryClani;
    clani.close();
    memberRead(dm, club, member);
    clani.execute(ahead);
    return clani.recordCount() == 1 ? clani.fieldText(QStringLiteral("PriimekIme")) : QString();
}

QString TfmVnos::LookupClubName(const QString& club, const db::Ahead& ahead)
{
    auto& klubi = dm.qryKlubi;
    klubi.close();
    clubRead(dm, club);
    klubi.execute(ahead);
    return klubi.recordCount() == 1 ? klubi.fieldText(QStringLiteral("KluNaz")) : QString();
}

void TfmVnos::meKluClaPropertiesValidate()
{
    const db::Session::Action action(dm.DBISAMSession);
    const CardCode card = cardCode();
    // The list is read with them; it goes unused when the member or the club is not found.
    const std::vector<db::Ahead> ahead = dm.DBISAMSession.sendAhead(
        {memberRead(dm, card.club(), card.member()), clubRead(dm, card.club()), shownListRead()});
    // A lookup that fails leaves its label empty, never the previous archer's text.
    try {
        lblDBPriimekIme->setText(LookupMemberName(card.club(), card.member(), ahead[0]));
    } catch (...) {
        lblDBPriimekIme->clear();
        throw;
    }
    if (lblDBPriimekIme->text().isEmpty()) {
        meKluCla->setFocus();
        return;
    }
    try {
        lblDBKlub->setText(LookupClubName(card.club(), ahead[1]));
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
    RefreshUnconfirmedResults(ahead[2]);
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

