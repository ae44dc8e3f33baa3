/*
 * Converts between QString and Windows-1252 bytes one UTF-16 unit at a time. Bytes 0x80..0x9F go
 * through the table, and every other byte maps to the code point of the same value. Encoding
 * searches the same table backwards, so both directions agree. A unit with no byte becomes '?'.
 */
#include "CodePage.h"

#include <array>

namespace nelvo::platform {
namespace {

// 0x80..0x9F; 0 marks the five bytes that Windows-1252 leaves undefined,
// which map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char16_t decodeByte(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F) {
        const char16_t mapped = kHighControls[byte - 0x80];
        // An undefined slot decodes to its own value, so the second test in encodeUnit turns that
        // C1 control back into the same byte.
        return mapped != 0 ? mapped : char16_t(byte);
    }
    return char16_t(byte);
}

char encodeUnit(char16_t unit)
{
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return static_cast<char>(unit);
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == unit || (kHighControls[i] == 0 && unit == 0x80 + i))
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

} // namespace

QByteArray toWindows1252(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        // A valid surrogate pair is one character: skipping its low half yields a single '?'. A
        // lone surrogate of either kind also gives '?'.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i; // one '?' for the whole pair
        bytes.append(ch.isSurrogate() ? '?' : encodeUnit(ch.unicode()));
    }
    return bytes;
}

QString fromWindows1252(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes)
        text.append(QChar(decodeByte(static_cast<unsigned char>(byte))));
    return text;
}

} // namespace nelvo::platform
