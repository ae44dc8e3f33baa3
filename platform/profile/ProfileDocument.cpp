/*
 * Holds an INI-style profile as a list of lines, each with its text and its own line end (CRLF, LF
 * or none), plus any leading UTF-8 byte order mark. bytes() therefore gives back the input
 * unchanged until something is set. value() reads the first matching key of the first matching
 * section; names match case-insensitively through a Windows-1252 fold. setValue() rewrites that
 * line in place, inserts a new key after the section's last entry, or appends a new section at the
 * end. Lines it writes end in CRLF. Names that could not be read back as the same section or key
 * are refused.
 */
#include "ProfileDocument.h"

#include "platform/CodePage.h"

#include <QChar>
#include <QString>

#include <array>

namespace nelvo::platform {
namespace {

bool isBlank(char c)
{
    // '\n' is absent because lines are already split on it; a stray '\r' inside a line is trimmed
    // like any blank.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// Folding goes through the code page so that "É" matches "é" as it does for
// a Windows user, not only the ASCII letters.
const std::array<char16_t, 256>& foldTable()
{
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> folded{};
        for (int byte = 0; byte < 256; ++byte) {
            // Each byte decodes to a single UTF-16 unit, so 'A' (0x41) and 'a' (0x61) both fold to
            // 'a' and compare equal.
            const QString decoded = fromWindows1252(QByteArray(1, static_cast<char>(byte)));
            folded[static_cast<std::size_t>(byte)] = decoded.at(0).toCaseFolded().unicode();
        }
        return folded;
    }();
    return table;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    // Both views count bytes and each byte folds to one unit, so names of different byte length
    // can never match.
    if (a.size() != b.size())
        return false;
    const auto& fold = foldTable();
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (fold[static_cast<unsigned char>(a[i])] != fold[static_cast<unsigned char>(b[i])])
            return false;
    }
    return true;
}

enum class LineKind { Blank, Comment, Header, Entry };

LineKind kindOf(QByteArrayView text)
{
    const QByteArrayView body = trimmed(text);
    if (body.isEmpty())
        return LineKind::Blank;
    if (body.front() == ';')
        return LineKind::Comment;
    if (body.front() == '[')
        return LineKind::Header;
    // Any other line is an entry, including one without '='; keyLine() then rejects it, but
    // setValue() still counts it as the section's last entry.
    return LineKind::Entry;
}

// A header without its closing bracket still opens a section, so that the
// lines below it never count as keys of the section above.
QByteArrayView headerName(QByteArrayView text)
{
    const QByteArrayView body = trimmed(text).sliced(1);
    const qsizetype close = body.indexOf(']');
    // For example "[ Main ]" and "[Main" both give "Main", and "[a]b" gives "a".
    return trimmed(close < 0 ? body : body.first(close));
}

struct KeyLine {
    QByteArrayView name;
    QByteArrayView value;
};

std::optional<KeyLine> keyLine(QByteArrayView text)
{
    if (kindOf(text) != LineKind::Entry)
        return std::nullopt;
    // The first '=' splits the line: "a=b=c" is key "a" with value "b=c".
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    const QByteArrayView name = trimmed(text.first(equals));
    if (name.isEmpty())
        return std::nullopt;
    return KeyLine{name, text.sliced(equals + 1)};
}

QByteArray readValue(QByteArrayView raw)
{
    QByteArrayView value = trimmed(raw);
    // Exactly one pair of matching quotes is removed: "'x'" gives x, while a lone quote or "'x\""
    // stays as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    // The limit counts bytes, after trimming and unquoting.
    return value.first(std::min(value.size(), kProfileValueMax)).toByteArray();
}

QByteArray writtenValue(QByteArrayView value)
{
    QByteArray text = value.toByteArray();
    // A value such as "a\nb" is written as "a b", so it cannot spill onto a line of its own.
    text.replace('\r', ' ').replace('\n', ' ');
    return text;
}

bool isPlainName(QByteArrayView name)
{
    // Surrounding blanks are refused because reading trims them, so " key" would be written but
    // could never be found again.
    return !name.isEmpty() && trimmed(name).size() == name.size() && !name.contains('\r') && !name.contains('\n');
}

const QByteArray kLineEnd("\r\n");
const QByteArray kByteOrderMark("\xEF\xBB\xBF");

} // namespace

ProfileDocument::ProfileDocument(QByteArrayView bytes)
{
    // Left on the first line, the mark would hide a section header there.
    if (bytes.startsWith(kByteOrderMark)) {
        byteOrderMark_ = kByteOrderMark;
        bytes = bytes.sliced(kByteOrderMark.size());
    }
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', start);
        if (newline < 0) {
            lines_.push_back({bytes.sliced(start).toByteArray(), {}});
            break;
        }
        // For example "a\r\nb" gives {"a", "\r\n"} and {"b", ""}; a file ending in "\n" gets no
        // empty last line, and an empty input gives no lines at all.
        const bool crlf = newline > start && bytes[newline - 1] == '\r';
        const qsizetype textEnd = crlf ? newline - 1 : newline;
        lines_.push_back({bytes.sliced(start, textEnd - start).toByteArray(),
                          bytes.sliced(textEnd, newline + 1 - textEnd).toByteArray()});
        start = newline + 1;
    }
}

bool ProfileDocument::isValidSectionName(QByteArrayView name)
{
    return isPlainName(name) && !name.contains(']');
}

bool ProfileDocument::isValidKeyName(QByteArrayView name)
{
    // front() cannot see an empty view here, since isPlainName() has already refused an empty
    // name; a leading ';' or '[' would read back as a comment or a header.
    return isPlainName(name) && !name.contains('=') && name.front() != ';' && name.front() != '[';
}

std::optional<std::size_t> ProfileDocument::findSection(QByteArrayView section) const
{
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        // Only the first matching header counts; a later section with the same name is never read
        // or written.
        if (kindOf(lines_[i].text) == LineKind::Header && sameName(headerName(lines_[i].text), section))
            return i;
    }
    return std::nullopt;
}

std::size_t ProfileDocument::sectionEnd(std::size_t header) const
{
    std::size_t i = header + 1;
    // A section runs up to the next header, or to the end of the file.
    while (i < lines_.size() && kindOf(lines_[i].text) != LineKind::Header)
        ++i;
    return i;
}

std::optional<std::size_t> ProfileDocument::findKey(std::size_t header, QByteArrayView key) const
{
    const std::size_t end = sectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const auto entry = keyLine(lines_[i].text);
        if (entry && sameName(entry->name, key))
            return i;
    }
    return std::nullopt;
}

std::optional<QByteArray> ProfileDocument::value(QByteArrayView section, QByteArrayView key) const
{
    const auto header = findSection(section);
    if (!header)
        return std::nullopt;
    const auto line = findKey(*header, key);
    if (!line)
        return std::nullopt;
    // keyLine() cannot fail here, because findKey() matched the same line.
    return readValue(keyLine(lines_[*line].text)->value);
}

void ProfileDocument::insertLine(std::size_t at, QByteArray text)
{
    // The line before may be the file's last one, left without a line end.
    if (at > 0 && lines_[at - 1].end.isEmpty())
        lines_[at - 1].end = kLineEnd;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), kLineEnd});
}

bool ProfileDocument::setValue(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    if (!isValidSectionName(section) || !isValidKeyName(key))
        return false;
    const QByteArray text = writtenValue(value);

    const auto header = findSection(section);
    if (!header) {
        // When the file's last line has no line end, insertLine() gives it CRLF first, so the new
        // header starts on a line of its own.
        insertLine(lines_.size(), '[' + section.toByteArray() + ']');
        insertLine(lines_.size(), key.toByteArray() + '=' + text);
        return true;
    }
    if (const auto line = findKey(*header, key)) {
        // The key keeps the spelling the file gave it.
        Line& existing = lines_[*line];
        // The original spacing around '=' and any quotes are lost, and the line end becomes CRLF.
        existing.text = keyLine(existing.text)->name.toByteArray() + '=' + text;
        existing.end = kLineEnd;
        return true;
    }
    std::size_t after = *header;
    const std::size_t end = sectionEnd(*header);
    for (std::size_t i = *header + 1; i < end; ++i) {
        if (kindOf(lines_[i].text) == LineKind::Entry)
            after = i;
    }
    // Blank lines and comments after the last entry stay below the new key; with no entries, it
    // goes right after the header.
    insertLine(after + 1, key.toByteArray() + '=' + text);
    return true;
}

QByteArray ProfileDocument::bytes() const
{
    QByteArray all = byteOrderMark_;
    for (const Line& line : lines_)
        all += line.text + line.end;
    return all;
}

} // namespace nelvo::platform
