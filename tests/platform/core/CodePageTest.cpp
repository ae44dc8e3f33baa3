/*
 * Tests the conversion between QString and the single-byte code page: mapped characters become one
 * byte each, characters with no byte become '?', and every one of the 256 bytes survives a decode
 * followed by an encode.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

using nelvo::platform::fromWindows1252;
using nelvo::platform::toWindows1252;

TEST(CodePage, FrenchTextsUseSingleBytes)
{
    EXPECT_EQ(toWindows1252(QStringLiteral("Reçu à hôte\t")), QByteArray("Re\xE7u \xE0 h\xF4te\t"));
    EXPECT_EQ(toWindows1252(QStringLiteral("Arrêt – €")), QByteArray("Arr\xEAt \x96 \x80"));
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(toWindows1252(QStringLiteral("a\u4E2Db")), QByteArray("a?b"));
    EXPECT_EQ(toWindows1252(QString::fromUtf8("x\xF0\x9F\x98\x80y")), QByteArray("x?y")); // one per surrogate pair
}

TEST(CodePage, EveryByteRoundTrips)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    EXPECT_EQ(toWindows1252(fromWindows1252(all)), all);
    // Bytes from the upper half decode to the characters the code page assigns them.
    EXPECT_EQ(fromWindows1252(QByteArray("\x80\x9F\xFF")), QStringLiteral("€Ÿÿ"));
}
