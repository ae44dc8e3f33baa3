/*
 * Converts between file-name bytes and QString without losing a byte. Each valid UTF-8 sequence
 * decodes to its code point, and every other byte becomes one escape unit, which encodeFileName
 * turns back into that same byte. Escape units cover only bytes 0x80..0xFF, because any byte below
 * 0x80 is a valid sequence by itself.
 */
#include "platform/files/FileName.h"

namespace nelvo::platform {
namespace {

constexpr char16_t EscapeBase = 0xDC00;

// The length of the valid UTF-8 sequence at `at` (its code point in `out`),
// or 0 when the bytes there are not one: overlong forms, encoded surrogates
// and values above U+10FFFF are not.
int validSequence(const QByteArray& bytes, qsizetype at, char32_t& out)
{
    // The cast keeps bytes above 0x7F positive for the masks below, whatever the signedness of
    // char.
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    int length;
    char32_t minimum;
    // The lead byte fixes the length, the smallest value allowed for it and its payload bits: for
    // 0xE2, (0xE2 & 0xF0) == 0xE0, so the sequence is three bytes and the payload starts as 0x02.
    if (lead < 0x80) {
        out = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, out = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, out = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, out = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is invalid, so its lead byte gets escaped.
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        out = (out << 6) | (byte(at + i) & 0x3F);
    }
    // An overlong form such as C0 80 decodes to 0, which is below the minimum of 0x80, so it is
    // rejected and both bytes are escaped one at a time.
    if (out < minimum || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString decodeFileName(const QByteArray& bytes)
{
    QString name;
    name.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t point = 0;
        const int length = validSequence(bytes, at, point);
        if (length == 0) {
            // Byte b becomes U+DC00 + b; for example 0xE9 becomes U+DCE9.
            name += QChar(char16_t(EscapeBase + static_cast<unsigned char>(bytes[at])));
            ++at;
            continue;
        }
        name += QString::fromUcs4(&point, 1);
        at += length;
    }
    return name;
}

QByteArray encodeFileName(const QString& name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    for (qsizetype at = 0; at < name.size(); ++at) {
        const char16_t unit = name[at].unicode();
        const bool pairedLow = at > 0 && name[at - 1].isHighSurrogate();
        if (unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF && !pairedLow) {
            bytes += char(unit - EscapeBase);
            continue;
        }
        // A surrogate pair is converted as a whole, so that toUtf8 sees one supplementary
        // character rather than two lone halves.
        if (QChar::isHighSurrogate(unit) && at + 1 < name.size() && name[at + 1].isLowSurrogate()) {
            bytes += QStringView(name).mid(at, 2).toUtf8();
            ++at;
            continue;
        }
        bytes += QStringView(name).mid(at, 1).toUtf8();
    }
    return bytes;
}

} // namespace nelvo::platform
