/*
 * Formats numbers and times of day from one QLocale, read once in the constructor. fixed converts
 * and rounds a value through DecimalRounding, then builds the text from the digits and exponent
 * with the locale's decimal separator, or as a mantissa with an E exponent when the integer part
 * would exceed the precision; percent and deviation only fix its precision and decimals. The
 * constructor reads the hour style, the 12-hour marker's place and the separator from the long
 * time format, and timeText applies them.
 */
#include "platform/formats/RegionalFormats.h"

#include "platform/formats/DecimalRounding.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace nelvo::platform {

namespace {

constexpr int kPercentPrecision = 3;

bool isMarkerChar(QChar c) { return c == u'a' || c == u'A'; }
bool isHourChar(QChar c) { return c == u'h' || c == u'H'; }

// The literal text between two fields of a Qt time format, quotes removed.
QString literalBetween(const QString& format, qsizetype from, qsizetype to)
{
    QString literal = format.mid(from, to - from);
    literal.remove(u'\'');
    return literal;
}

// A separator is short punctuation; anything else (a unit word such as the
// Korean hour suffix) is not a separator, and the colon stands in for it.
bool isSeparator(const QString& text)
{
    // Empty text or more than two characters counts as a unit word, so the colon default is kept.
    if (text.isEmpty() || text.size() > 2)
        return false;
    for (QChar c : text) {
        if (c.isLetterOrNumber() || c.isSpace())
            return false;
    }
    return true;
}

QString integerText(const std::string& digits, int exponent)
{
    // A value below one, such as 0.5 (exponent 0), has integer part "0"; otherwise digits "123"
    // with exponent 5 are padded to "12300".
    if (exponent <= 0)
        return QStringLiteral("0");
    std::string whole = digits.substr(0, std::min<std::size_t>(digits.size(), static_cast<std::size_t>(exponent)));
    whole.resize(static_cast<std::size_t>(exponent), '0');
    return QString::fromStdString(whole);
}

QString fractionText(const std::string& digits, int exponent, int decimals)
{
    std::string fraction;
    for (int place = 0; place < decimals; ++place) {
        // Negative indices are the zeros between the point and the first digit: 0.05 (digits "5",
        // exponent -1) with two decimals gives "05".
        const int index = exponent + place; // digit index of this decimal place
        const bool present = index >= 0 && static_cast<std::size_t>(index) < digits.size();
        fraction += present ? digits[static_cast<std::size_t>(index)] : '0';
    }
    return QString::fromStdString(fraction);
}

} // namespace

RegionalFormats::RegionalFormats(const QLocale& locale)
    : decimalSeparator_(locale.decimalPoint())
    , amText_(locale.amText())
    , pmText_(locale.pmText())
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    const qsizetype hour = std::distance(format.begin(), std::find_if(format.begin(), format.end(), isHourChar));
    if (hour >= format.size())
        return; // no hour field: keep the 24-hour defaults

    qsizetype hourEnd = hour;
    while (hourEnd < format.size() && format[hourEnd] == format[hour])
        ++hourEnd;
    // A doubled hour letter ("hh", "HH") pads the hour to two digits; a single one does not.
    hourLeadingZero_ = hourEnd - hour >= 2;

    const qsizetype marker = std::distance(format.begin(), std::find_if(format.begin(), format.end(), isMarkerChar));
    // Only a lowercase h with a marker makes a 12-hour clock; an "H" hour stays 24-hour even when
    // a marker appears.
    twelveHour_ = marker < format.size() && format[hour] == u'h';
    markerFirst_ = twelveHour_ && marker < hour;

    const qsizetype minute = format.indexOf(u'm', hourEnd);
    if (minute >= 0) {
        const QString separator = literalBetween(format, hourEnd, minute);
        if (isSeparator(separator))
            timeSeparator_ = separator;
    }
}

QString RegionalFormats::fixed(long double value, int precision, int decimals) const
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");

    const detail::DecimalDigits rounded = detail::roundHalfUp(detail::toDecimalDigits(value), precision, decimals);
    // Rounding can leave empty digits with the negative flag still set, as for -0.004 at two
    // decimals; no minus is written then, so the text is "0,00" and not "-0,00".
    const QString sign = rounded.negative && !rounded.digits.empty() ? QStringLiteral("-") : QString();

    // Rounding can add a place: 999.6 at precision 3 becomes digits "1" with exponent 4, and 4 > 3
    // gives "1E3"; 1234 gives "1,23E3" with a comma separator.
    if (rounded.exponent > precision) {
        const std::string& d = rounded.digits;
        QString text = sign + QChar(d[0]);
        if (d.size() > 1)
            text += decimalSeparator_ + QString::fromStdString(d.substr(1));
        return text + QStringLiteral("E") + QString::number(rounded.exponent - 1);
    }

    QString text = sign + integerText(rounded.digits, rounded.exponent);
    if (decimals > 0)
        text += decimalSeparator_ + fractionText(rounded.digits, rounded.exponent, decimals);
    return text;
}

QString RegionalFormats::percent(long double value) const
{
    return fixed(value, kPercentPrecision, 1);
}

QString RegionalFormats::deviation(long double value) const
{
    return fixed(value, kPercentPrecision, 2);
}

QString RegionalFormats::timeText(const QTime& time) const
{
    int hour = time.hour();
    if (twelveHour_) {
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    QString text = hourLeadingZero_ ? QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')) : QString::number(hour);
    text += timeSeparator_ + QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0'));
    text += timeSeparator_ + QStringLiteral("%1").arg(time.second(), 2, 10, QLatin1Char('0'));
    if (!twelveHour_)
        return text;
    // The marker is picked from the unreduced 0 to 23 hour, so 12:05 is PM and 0:05, shown as 12,
    // is AM.
    const QString& marker = time.hour() < 12 ? amText_ : pmText_;
    return markerFirst_ ? marker + u' ' + text : text + u' ' + marker;
}

} // namespace nelvo::platform
