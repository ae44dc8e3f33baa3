#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

namespace nelvo::platform {

// Longest value a read hands back, in characters (bytes of the code page).
inline constexpr qsizetype kProfileValueMax = 2047;

// A Windows profile (INI) text held line by line, so that changing one key
// leaves every other byte of the file as it was. Works on Windows-1252 bytes
// and never touches a disk.
//
// Reading rules: section and key names match without regard to case and to
// blanks around them; the first matching section and, inside it, the first
// matching key win; lines whose first non-blank character is ';' are
// comments. A value loses the blanks at its ends, then one pair of matching
// enclosing quotes (single or double), and is cut to kProfileValueMax.
// Lines may end with CR LF or LF alone. A UTF-8 byte-order mark at the very
// start (some editors write one) is read past and kept on write.
//
// Writing rules: a present key has its line rewritten in place; a missing key
// goes after the last entry of its section (before the blank lines and
// comments that close it); a missing section goes at the end of the file.
// Every line written ends with CR LF.
class ProfileDocument {
public:
    explicit ProfileDocument(QByteArrayView bytes = {});

    // The value as the reading rules give it; nullopt when the section or the
    // key is missing (a present key with nothing after "=" gives "").
    std::optional<QByteArray> value(QByteArrayView section, QByteArrayView key) const;

    // Stores a value. Line breaks inside it are written as spaces, so a value
    // can never add a line to the file. Returns false, changing nothing, for
    // a name that could not be read back (see isValidSectionName and
    // isValidKeyName).
    bool setValue(QByteArrayView section, QByteArrayView key, QByteArrayView value);

    QByteArray bytes() const;

    static bool isValidSectionName(QByteArrayView name);
    static bool isValidKeyName(QByteArrayView name);

private:
    struct Line {
        QByteArray text; // without its line end
        QByteArray end;  // "\r\n", "\n", or "" for a last line left open
    };

    std::optional<std::size_t> findSection(QByteArrayView section) const;
    std::size_t sectionEnd(std::size_t header) const;
    std::optional<std::size_t> findKey(std::size_t header, QByteArrayView key) const;
    void insertLine(std::size_t at, QByteArray text);

    QByteArray byteOrderMark_;
    std::vector<Line> lines_;
};

} // namespace nelvo::platform
