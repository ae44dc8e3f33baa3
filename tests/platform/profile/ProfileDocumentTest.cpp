/*
 * Checks ProfileDocument, which parses INI-style bytes, answers value(section, key) with optional
 * bytes, edits through setValue, and gives the whole text back from bytes(). Reading cases come
 * from a table of documents and expected values: nullopt means the key is absent, while an empty
 * string means it is present but empty. Writing cases compare the full output, so any change
 * outside the key's line shows up. Further tests cover the value length limit, names that setValue
 * refuses, and byte-exact round trips.
 */
#include "platform/profile/ProfileDocument.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using nelvo::platform::kProfileValueMax;
using nelvo::platform::ProfileDocument;

namespace {

using namespace std::string_literals;

// The array is built from the size rather than as a C string, so NUL bytes in std::string literals
// with the s suffix stay in the data.
QByteArray bytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

struct ReadCase {
    const char* name;
    std::string file;
    std::string section;
    std::string key;
    std::optional<std::string> expected;
};

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, FindsTheValue)
{
    const ReadCase& c = GetParam();
    const auto value = ProfileDocument(bytes(c.file)).value(bytes(c.section), bytes(c.key));
    if (c.expected)
        EXPECT_EQ(value, std::optional(bytes(*c.expected)));
    else
        EXPECT_EQ(value, std::nullopt) << value->toStdString();
}

// The table fixes the reading rules. Lines may end in CRLF or LF, and the last line may be left
// open. Blanks are trimmed around key and value, then one matching pair of single or double quotes
// is dropped. Names match regardless of case, accented Windows-1252 letters included. The first
// matching section and key win. Lines starting with ';' after blanks are comments. A broken header
// closes the section. Only a UTF-8 byte order mark at the very start is skipped.
const ReadCase kReadCases[] = {
    {"CrLf", "[Nelvo]\r\nhote=router\r\n", "Nelvo", "hote", "router"},
    {"LfOnly", "[Nelvo]\nhote=router\nTaille=20\n", "Nelvo", "Taille", "20"},
    {"LastLineOpen", "[Nelvo]\r\nhote=router", "Nelvo", "hote", "router"},
    {"MissingSection", "[Autre]\r\nhote=router\r\n", "Nelvo", "hote", std::nullopt},
    {"MissingKey", "[Nelvo]\r\nfichier=a.log\r\n", "Nelvo", "hote", std::nullopt},
    {"EmptyValueIsNotMissing", "[Nelvo]\r\nhote=\r\n", "Nelvo", "hote", ""},
    {"BlanksAroundValue", "[Nelvo]\r\nhote= \t router \t\r\n", "Nelvo", "hote", "router"},
    {"BlanksAroundEquals", "[Nelvo]\r\n  hote  =router\r\n", "Nelvo", "hote", "router"},
    {"DoubleQuotes", "[Nelvo]\r\nhote=\"router\"\r\n", "Nelvo", "hote", "router"},
    {"SingleQuotes", "[Nelvo]\r\nhote='router'\r\n", "Nelvo", "hote", "router"},
    {"QuotesInsideBlanks", "[Nelvo]\r\nhote=  \" router \"  \r\n", "Nelvo", "hote", " router "},
    {"OnlyOnePairDropped", "[Nelvo]\r\nhote=\"\"router\"\"\r\n", "Nelvo", "hote", "\"router\""},
    {"MismatchedQuotesKept", "[Nelvo]\r\nhote=\"router'\r\n", "Nelvo", "hote", "\"router'"},
    {"LoneQuoteKept", "[Nelvo]\r\nhote=\"\r\n", "Nelvo", "hote", "\""},
    {"EmptyQuotes", "[Nelvo]\r\nhote=''\r\n", "Nelvo", "hote", ""},
    {"EqualsInValue", "[Nelvo]\r\nhote=a=b\r\n", "Nelvo", "hote", "a=b"},
    {"SectionCase", "[NELVO]\r\nhote=router\r\n", "Nelvo", "hote", "router"},
    {"KeyCase", "[Nelvo]\r\nHoTe=router\r\n", "Nelvo", "hote", "router"},
    {"AccentedCase", "[\xC9t\xE9]\r\nCl\xC9=x\r\n", "\xE9t\xE9", "cl\xE9", "x"},
    {"BlanksInHeader", "  [ Nelvo ]  \r\nhote=router\r\n", "Nelvo", "hote", "router"},
    {"FirstSectionWins", "[Nelvo]\r\nhote=a\r\n[Nelvo]\r\nhote=b\r\n", "Nelvo", "hote", "a"},
    {"FirstKeyWins", "[Nelvo]\r\nhote=a\r\nhote=b\r\n", "Nelvo", "hote", "a"},
    {"KeyOfOtherSection", "[Nelvo]\r\nfichier=x\r\n[Autre]\r\nhote=b\r\n", "Nelvo", "hote", std::nullopt},
    {"KeyBeforeAnySection", "hote=a\r\n[Nelvo]\r\n", "Nelvo", "hote", std::nullopt},
    {"CommentedOut", "[Nelvo]\r\n;hote=a\r\n  ; hote=b\r\n", "Nelvo", "hote", std::nullopt},
    {"UnclosedHeaderEndsSection", "[Nelvo]\r\n[broken\r\nhote=a\r\n", "Nelvo", "hote", std::nullopt},
    {"LineWithoutEquals", "[Nelvo]\r\nhote\r\n", "Nelvo", "hote", std::nullopt},
    {"HighBytesKept", "[Nelvo]\r\nhote=h\xF4te\x80\r\n", "Nelvo", "hote", "h\xF4te\x80"},
    {"EmptyFile", "", "Nelvo", "hote", std::nullopt},
    {"ByteOrderMarkReadPast", "\xEF\xBB\xBF[Nelvo]\r\nhote=router\r\n", "Nelvo", "hote", "router"},
    // Only the UTF-8 mark, and only at the very start.
    {"OtherMarkKeptInHeader", "\xFF\xFE[Nelvo]\r\nhote=router\r\n", "Nelvo", "hote", std::nullopt},
    {"MarkOnALaterLine", "[A]\r\n\xEF\xBB\xBF[Nelvo]\r\nhote=router\r\n", "Nelvo", "hote", std::nullopt},
};

// Test names come from the name field, so each one must be a valid gtest name without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileReadLimit, ValuesAreCutAfterTheLimit)
{
    // 3000 bytes exceeds kProfileValueMax, so the read returns only the first kProfileValueMax
    // bytes.
    const QByteArray longValue(3000, 'a');
    const ProfileDocument document("[Nelvo]\r\nhote=" + longValue + "\r\n");
    EXPECT_EQ(document.value("Nelvo", "hote"), std::optional(QByteArray(kProfileValueMax, 'a')));

    // The cut comes after the blanks and quotes are dropped.
    const QByteArray exact(kProfileValueMax, 'b');
    // The value on this line holds kProfileValueMax + 6 bytes. Trimming and unquoting first leaves
    // exactly the limit. Cutting first would keep the opening quote without its match, and the
    // quote would come back as part of the value.
    EXPECT_EQ(ProfileDocument("[Nelvo]\r\nhote=  \"" + exact + "\"  \r\n").value("Nelvo", "hote"),
              std::optional(exact));
}

// Every case writes into the Nelvo section; before and after are whole documents.
struct WriteCase {
    const char* name;
    std::string before;
    std::string key;
    std::string value;
    std::string after;
};

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyTheKeyLine)
{
    const WriteCase& c = GetParam();
    ProfileDocument document(bytes(c.before));
    ASSERT_TRUE(document.setValue("Nelvo", bytes(c.key), bytes(c.value)));
    EXPECT_EQ(document.bytes(), bytes(c.after));
}

// Only the key's line is rewritten, always ending in CRLF and with the key spelled as it already
// is in the file. A new key goes after the section's last entry, ahead of the blank line and
// comment before the next header. A missing section is added at the end, after ending an open last
// line. The value goes in unchanged except that each CR and LF becomes a space, so a\r\n[B]\nx=1
// turns into a  [B] x=1. Every other byte is kept, the byte order mark included.
const WriteCase kWriteCases[] = {
    {"NewFile", "", "hote", "h\xF4te", "[Nelvo]\r\nhote=h\xF4te\r\n"},
    {"ReplacedInPlace", "; c\n[A]\nhote=1\n[Nelvo]\nfichier=x\nhote=old\nz=2\n", "hote", "new",
     "; c\n[A]\nhote=1\n[Nelvo]\nfichier=x\nhote=new\r\nz=2\n"},
    {"KeyKeepsItsSpelling", "[NELVO]\r\n  HOTE = old  \r\n", "hote", "new", "[NELVO]\r\nHOTE=new\r\n"},
    {"ValueWrittenAsGiven", "[Nelvo]\r\n", "hote", "  'a b'  ", "[Nelvo]\r\nhote=  'a b'  \r\n"},
    {"NewKeyAfterLastEntry", "[Nelvo]\r\na=1\r\n\r\n; about B\r\n[B]\r\nb=2\r\n", "k", "v",
     "[Nelvo]\r\na=1\r\nk=v\r\n\r\n; about B\r\n[B]\r\nb=2\r\n"},
    {"NewKeyUnderBareHeader", "[Nelvo]\n[B]\n", "k", "v", "[Nelvo]\nk=v\r\n[B]\n"},
    {"NewKeyAfterOpenLastLine", "[Nelvo]\na=1", "k", "v", "[Nelvo]\na=1\r\nk=v\r\n"},
    {"NewSectionAtEnd", "[A]\r\na=1\r\n\r\n", "k", "v", "[A]\r\na=1\r\n\r\n[Nelvo]\r\nk=v\r\n"},
    {"NewSectionAfterOpenLastLine", "[A]\na=1", "k", "v", "[A]\na=1\r\n[Nelvo]\r\nk=v\r\n"},
    {"LineBreaksBecomeSpaces", "", "hote", "a\r\n[B]\nx=1", "[Nelvo]\r\nhote=a  [B] x=1\r\n"},
    {"OtherBytesKept", "\xFF\x00junk\r\n[Nelvo]\r\nhote=a\r\n\t; \x80\r\n"s, "hote", "b",
     "\xFF\x00junk\r\n[Nelvo]\r\nhote=b\r\n\t; \x80\r\n"s},
    {"ByteOrderMarkKept", "\xEF\xBB\xBF[Nelvo]\r\nhote=old\r\n", "hote", "new", "\xEF\xBB\xBF[Nelvo]\r\nhote=new\r\n"},
    {"ByteOrderMarkBeforeNewSection", "\xEF\xBB\xBF", "hote", "a", "\xEF\xBB\xBF[Nelvo]\r\nhote=a\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileWrite, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each refused pair would not read back as written: an empty name, a ']' or line break in the
// section, a blank at the start of a section, an empty key, or a key that holds '=', starts with
// ';' or '[', or ends in a blank or CR. A refusal must leave the bytes untouched.
TEST(ProfileWriteNames, NamesThatCouldNotBeReadBackAreRefused)
{
    const struct {
        const char* section;
        const char* key;
    } refused[] = {
        {"", "k"}, {"A]", "k"}, {" A", "k"}, {"A\n", "k"}, {"A", ""}, {"A", "k=v"},
        {"A", ";k"}, {"A", "[k"}, {"A", "k "}, {"A", "k\r"},
    };
    for (const auto& names : refused) {
        // Each pair gets a fresh document, so a change made for one pair cannot mask another.
        ProfileDocument document("[A]\r\nk=1\r\n");
        EXPECT_FALSE(document.setValue(names.section, names.key, "v")) << names.section << '/' << names.key;
        EXPECT_EQ(document.bytes(), QByteArray("[A]\r\nk=1\r\n"));
    }
}

TEST(ProfileRoundTrip, ParsingKeepsEveryByte)
{
    static const char kMessy[] = "\r\n\n[A]\r\r\nk=1\n\0\xFF\r\n;c\r\n   \nlast";
    // sizeof - 1 drops only the terminating NUL; the one inside the text stays, along with the
    // lone CR, the stray LF and the open last line.
    const QByteArray messy(kMessy, sizeof kMessy - 1);
    EXPECT_EQ(ProfileDocument(messy).bytes(), messy);
}

// Section and key match regardless of case here too: the third call rewrites the existing hote
// line and keeps its spelling, instead of adding a HOTE line. Values are stored as given, blanks
// and quotes included, and only reading trims them.
TEST(ProfileRoundTrip, WrittenValuesReadBackTrimmed)
{
    ProfileDocument document;
    ASSERT_TRUE(document.setValue("Nelvo", "hote", "  \"router\"  "));
    ASSERT_TRUE(document.setValue("Nelvo", "fichier", ""));
    ASSERT_TRUE(document.setValue("nelvo", "HOTE", " r2 "));
    EXPECT_EQ(document.value("Nelvo", "hote"), std::optional(QByteArray("r2")));
    EXPECT_EQ(document.value("Nelvo", "fichier"), std::optional(QByteArray("")));
    EXPECT_EQ(document.bytes(), QByteArray("[Nelvo]\r\nhote= r2 \r\nfichier=\r\n"));
}

} // namespace
