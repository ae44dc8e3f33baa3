/*
 * Checks that file names survive the trip through QString: decodeFileName followed by
 * encodeFileName must give back the original bytes, even when they are not valid UTF-8. A real
 * file with such a name must also be read, replaced and appended to under its own name by the
 * SafeFile functions.
 */
#include "platform/files/FileName.h"
#include "platform/files/SafeFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <vector>
#include <string>
#include <unistd.h>

namespace nelvo::platform {
namespace {

struct NameCase {
    const char* name;
    QByteArray bytes;
    QString text; // what a user reads, where every byte is valid UTF-8
};

class FileNameBytes : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameBytes, ComeBackByteForByte)
{
    const QString decoded = decodeFileName(GetParam().bytes);
    EXPECT_EQ(encodeFileName(decoded), GetParam().bytes);
    // A null text marks a name that is not valid UTF-8; for these only the byte round trip is
    // checked.
    if (!GetParam().text.isNull()) {
        EXPECT_EQ(decoded, GetParam().text);
    }
}

// The invalid names cover a lone Latin-1 byte, a stray continuation byte, a sequence cut short, an
// overlong '/', an encoded surrogate and a code point above U+10FFFF.
const NameCase kNameCases[] = {
    {"Ascii", "/tmp/nelvo.ini", QStringLiteral("/tmp/nelvo.ini")},
    {"Utf8Accents", "/home/u/r\xC3\xA9seau.ini", QStringLiteral("/home/u/réseau.ini")},
    {"Utf8OutsideTheBmp", "/tmp/\xF0\x9F\x93\xA1.ini", QStringLiteral("/tmp/📡.ini")},
    {"Latin1Byte", "/home/u/r\xE9seau.ini", QString()},
    {"LoneContinuationByte", "/tmp/\x80x", QString()},
    {"CutSequenceAtTheEnd", "/tmp/x\xE2\x82", QString()},
    {"OverlongSlash", "/tmp/\xC0\xAF", QString()},
    {"EncodedSurrogate", "/tmp/\xED\xB2\x80", QString()},
    {"AboveUnicode", "/tmp/\xF4\x90\x80\x80", QString()},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileNameBytes, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "-c" with a Latin-1 name: the file read and written is that very file.
TEST(FileNameBytes, AFileWhoseNameIsNotUtf8IsReadAndReplacedItself)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray raw = QFile::encodeName(folder.path()) + "/r\xE9seau.ini";
    // Created through POSIX with the raw bytes, which Qt would have encoded as UTF-8; O_EXCL fails
    // if the name already exists.
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "avant", 5), 5);
    ::close(fd);

    const QString name = decodeFileName(raw);
    const FileBytes read = readRegularFile(name, FileRights());
    EXPECT_EQ(read.status, FileBytes::Status::Read);
    EXPECT_EQ(read.bytes, QByteArray("avant"));
    // "après" takes 6 bytes in UTF-8 because è takes two; nullopt from replaceFile and
    // appendToFile means success.
    ASSERT_EQ(replaceFile(name, [](QIODevice& out) { return out.write("après") == 6; }, FileRights()), std::nullopt);
    ASSERT_EQ(appendToFile(name, "!", FileRights()), std::nullopt);
    EXPECT_EQ(readRegularFile(name, FileRights()).bytes, QByteArray("après!"));
    // Qt would list the name with U+FFFD, so the folder is read as bytes.
    std::vector<QByteArray> names;
    DIR* listing = ::opendir(QFile::encodeName(folder.path()).constData());
    ASSERT_NE(listing, nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    // There must be exactly one entry, with the original bytes: the writes left neither a second
    // file under a re-encoded name nor a leftover temporary.
    EXPECT_EQ(names, std::vector<QByteArray>{QByteArray("r\xE9seau.ini")});
}

} // namespace
} // namespace nelvo::platform
