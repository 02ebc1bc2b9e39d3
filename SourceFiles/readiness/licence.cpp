/*
 * Turns the licence tool's text listing into a Licence by searching for patterns anywhere in it,
 * so the order of its lines does not matter. ParseLicence passes a serial it finds through
 * MaskSerial before storing it, and a field whose pattern is not found keeps its default.
 */
#include "readiness/licence.h"

#include <QRegularExpression>
#include <QString>

namespace Kavrel::Readiness {

// Dashes survive so the grouping stays visible: AB123-CD456 becomes AB123-*****. Without a dash
// the first five characters are kept, so ABCDEFG becomes ABCDE**.
std::string MaskSerial(const std::string& serial) {
    std::string masked = serial;
    const auto firstDash = masked.find('-');
    const std::size_t keep = firstDash == std::string::npos ? std::min<std::size_t>(5, masked.size())
                                                            : firstDash;
    for (std::size_t i = keep; i < masked.size(); ++i)
        if (masked[i] != '-')
            masked[i] = '*';
    return masked;
}

Licence ParseLicence(const QByteArray& listing) {
    // Matches five or more dash-joined groups of five capitals or digits; shorter runs are not
    // taken for a serial.
    static const QRegularExpression kSerial(
        QStringLiteral("\\b[0-9A-Z]{5}(?:-[0-9A-Z]{5}){4,}\\b"));
    static const QRegularExpression kDays(
        QStringLiteral("expires\\s*:\\s*(-?\\d+)\\s*day"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kType(QStringLiteral("license type\\s*:\\s*([^\\r\\n]*)"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(listing);
    Licence licence;
    const QRegularExpressionMatch serial = kSerial.match(text);
    if (serial.hasMatch())
        licence.maskedSerial = MaskSerial(serial.captured(0).toStdString());
    const QRegularExpressionMatch type = kType.match(text);
    if (type.hasMatch()) {
        QString value = type.captured(1).trimmed();
        if (value.endsWith('.'))
            value.chop(1);
        licence.type = value.toStdString();
    }
    const QRegularExpressionMatch days = kDays.match(text);
    // Tested before the day count, so the word "expired" wins over any number in the listing.
    if (text.contains(QLatin1String("expired"), Qt::CaseInsensitive)) {
        licence.state = Licence::State::Expired;
        licence.daysLeft = 0;
    } else if (days.hasMatch()) {
        // A count of 30 gives Trial with 30 days; 0 or -3 gives Expired with 0.
        licence.daysLeft = std::max(0, days.captured(1).toInt());
        licence.state = licence.daysLeft > 0 ? Licence::State::Trial : Licence::State::Expired;
    } else if (text.contains(QLatin1String("permanent"), Qt::CaseInsensitive)) {
        // daysLeft stays -1 here, as there is no term to count.
        licence.state = Licence::State::Permanent;
    }
    return licence;
}

}  // namespace Kavrel::Readiness
