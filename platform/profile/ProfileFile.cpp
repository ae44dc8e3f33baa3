/*
 * Reads a profile file whole through readRegularFile and answers every read from the
 * ProfileDocument built once at construction, converting names and values to and from
 * Windows-1252. Writes only queue checked triples in kept_. save() rereads the file, applies the
 * queue in order to a fresh document and replaces the file, so readString on this object never
 * sees a written value.
 */
#include "ProfileFile.h"

#include "ProfileDocument.h"
#include "platform/CodePage.h"
#include "platform/NumberRule.h"

#include "platform/files/SafeFile.h"

#include <QIODevice>

#include <string_view>
#include <utility>

namespace nelvo::platform {

ProfileBytes readProfileBytes(const QString& path)
{
    const FileBytes file = readRegularFile(path, processFileRights());
    switch (file.status) {
    case FileBytes::Status::Missing: return {ProfileBytes::Status::Missing, {}};
    case FileBytes::Status::Read: return {ProfileBytes::Status::Read, file.bytes};
    // Unreadable leaves the switch for the return below, which also catches any status outside the
    // three.
    case FileBytes::Status::Unreadable: break;
    }
    return {ProfileBytes::Status::Unreadable, {}};
}

ProfileFile::ProfileFile(QString path)
    : path_(std::move(path))
    , document_(readProfileBytes(path_).bytes)
{
}

bool ProfileFile::holds(const QString& section, const QString& key) const
{
    return document_.value(toWindows1252(section), toWindows1252(key)).has_value();
}

QString ProfileFile::readString(const QString& section, const QString& key, const QString& fallback) const
{
    const auto value = document_.value(toWindows1252(section), toWindows1252(key));
    return value ? fromWindows1252(*value) : fallback;
}

int ProfileFile::readInteger(const QString& section, const QString& key, int fallback) const
{
    // A missing key becomes an empty string here, which gives the fallback. A stored " 12 "
    // arrives trimmed as "12" and reads 12.
    const QByteArray text = toWindows1252(readString(section, key, QString()));
    return parseInteger(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))).value_or(fallback);
}

std::optional<ProfileWriteError> ProfileFile::writeString(const QString& section, const QString& key,
                                                          const QString& value)
{
    const QByteArray sectionName = toWindows1252(section);
    const QByteArray keyName = toWindows1252(key);
    if (!ProfileDocument::isValidSectionName(sectionName) || !ProfileDocument::isValidKeyName(keyName))
        return ProfileWriteError{QStringLiteral("invalid section or key name")};
    // Two writes to one key both stay queued; save applies them in order, so the later one wins.
    kept_.push_back({sectionName, keyName, toWindows1252(value)});
    return std::nullopt;
}

std::optional<ProfileWriteError> ProfileFile::writeInteger(const QString& section, const QString& key, int value)
{
    return writeString(section, key, QString::number(value));
}

std::optional<ProfileWriteError> ProfileFile::save()
{
    // Whatever happens, the next save starts from the values given after it.
    const std::vector<KeptValue> values = std::exchange(kept_, {});
    // Read afresh so that lines edited by hand since construction survive; a missing file starts
    // an empty document.
    const ProfileBytes before = readProfileBytes(path_);
    if (before.status == ProfileBytes::Status::Unreadable) // rewriting it would lose its other lines
        return ProfileWriteError{QStringLiteral("the file cannot be read")};
    ProfileDocument document(before.bytes);
    for (const KeptValue& kept : values)
        document.setValue(kept.section, kept.key, kept.value);
    const QByteArray bytes = document.bytes();
    const auto failure = replaceFile(
        path_, [&bytes](QIODevice& out) { return out.write(bytes) == bytes.size(); }, processFileRights(),
        {.settingsFile = true, .createFolder = true});
    if (failure)
        return ProfileWriteError{failure->text()};
    return std::nullopt;
}

} // namespace nelvo::platform
