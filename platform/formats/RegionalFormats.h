#pragma once

#include <QLocale>
#include <QString>
#include <QTime>

namespace nelvo::platform {

// The user's number and time formats as the monitor writes them: decimal
// separator and time of day taken from a locale (the system's in the
// program, a fixed one in tests).
class RegionalFormats {
public:
    explicit RegionalFormats(const QLocale& locale);

    // Three significant digits at most, rounded half up, exactly one digit
    // after the separator: 6.25 -> "6,3", 100 -> "100,0".
    QString percent(long double value) const;
    // The same with two decimals: 12.3456 -> "12,30", 123.4 -> "123,00".
    QString deviation(long double value) const;
    // Time of day in the locale's long format without the zone:
    // "14:03:27" in French, "2:03:27 PM" in American English.
    QString timeText(const QTime& time) const;

    // Fixed notation with `precision` significant digits at most and
    // `decimals` digits after the separator. A value whose integer part needs
    // more digits than `precision` falls back to the general notation
    // ("1,23E3"), as the fixed format of the regional settings does.
    QString fixed(long double value, int precision, int decimals) const;

private:
    QString decimalSeparator_;
    bool hourLeadingZero_ = true;
    bool twelveHour_ = false;
    bool markerFirst_ = false;
    QString timeSeparator_ = QStringLiteral(":");
    QString amText_;
    QString pmText_;
};

} // namespace nelvo::platform
