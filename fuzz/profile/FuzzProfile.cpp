// Arbitrary file bytes and names through the profile parser, with the
// properties a user relies on: parsing keeps every byte, a written value
// reads back as the reading rules say, and a write changes no other line.
#include "platform/NumberRule.h"
#include "platform/profile/ProfileDocument.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

using nelvo::platform::kProfileValueMax;
using nelvo::platform::parseInteger;
using nelvo::platform::ProfileDocument;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QByteArray take(FuzzedDataProvider& data, std::size_t most)
{
    const std::string text = data.ConsumeRandomLengthString(most);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The reading rules restated on their own, as the oracle for a write.
QByteArray expectedRead(QByteArray written)
{
    written.replace('\r', ' ').replace('\n', ' ');
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    qsizetype begin = 0;
    qsizetype end = written.size();
    while (begin < end && blank(written[begin]))
        ++begin;
    while (end > begin && blank(written[end - 1]))
        --end;
    QByteArray value = written.mid(begin, end - begin);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value.left(kProfileValueMax);
}

std::vector<QByteArray> lineTexts(const QByteArray& bytes)
{
    std::vector<QByteArray> texts;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype newline = bytes.indexOf('\n', start);
        const qsizetype next = newline < 0 ? bytes.size() : newline + 1;
        if (newline < 0)
            newline = bytes.size();
        else if (newline > start && bytes[newline - 1] == '\r')
            --newline;
        texts.push_back(bytes.mid(start, newline - start));
        start = next;
    }
    return texts;
}

// A write replaces one line (perhaps by the same text), inserts one key
// line, or appends a section header and its key line; every other line keeps
// its text.
// A leading UTF-8 byte-order mark stands before the first line and stays.
void checkOnlyOneLineChanged(QByteArray before, QByteArray after)
{
    const QByteArray mark("\xEF\xBB\xBF");
    check(before.startsWith(mark) == after.startsWith(mark));
    if (before.startsWith(mark)) {
        before.remove(0, mark.size());
        after.remove(0, mark.size());
    }
    const auto old = lineTexts(before);
    const auto now = lineTexts(after);
    std::size_t prefix = 0;
    while (prefix < old.size() && prefix < now.size() && old[prefix] == now[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < old.size() - prefix && suffix < now.size() - prefix
           && old[old.size() - 1 - suffix] == now[now.size() - 1 - suffix])
        ++suffix;
    const std::size_t removed = old.size() - prefix - suffix;
    const std::size_t added = now.size() - prefix - suffix;
    check(removed <= 1 && added <= 2);
    check(added == removed || (removed == 0 && added >= 1));
}

void checkNumberRule(FuzzedDataProvider& data)
{
    const std::string text = data.ConsumeRandomLengthString(24);
    if (const auto number = parseInteger(text))
        check(parseInteger(std::to_string(*number)) == number);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    checkNumberRule(data);
    const QByteArray section = take(data, 12);
    const QByteArray key = take(data, 12);
    const QByteArray value = data.ConsumeBool() ? QByteArray::number(data.ConsumeIntegral<int>()) : take(data, 64);
    const std::string rest = data.ConsumeRemainingBytesAsString();
    const QByteArray file(rest.data(), static_cast<qsizetype>(rest.size()));

    ProfileDocument document(file);
    check(document.bytes() == file);
    if (const auto read = document.value(section, key))
        check(read->size() <= kProfileValueMax);

    const bool valid = ProfileDocument::isValidSectionName(section) && ProfileDocument::isValidKeyName(key);
    check(document.setValue(section, key, value) == valid);
    const QByteArray after = document.bytes();
    if (!valid) {
        check(after == file);
        return 0;
    }
    const QByteArray expected = expectedRead(value);
    check(document.value(section, key) == expected);
    check(ProfileDocument(after).value(section, key) == expected);
    checkOnlyOneLineChanged(file, after);
    if (parseInteger(value.toStdString()))
        check(parseInteger(expected.toStdString()) == parseInteger(value.toStdString()));
    return 0;
}
