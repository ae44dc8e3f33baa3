#pragma once

#include <QByteArray>
#include <QString>

namespace nelvo::platform {

// File names as the system gives them. A Linux file name is any bytes, but
// QFile::decodeName() reads it as UTF-8 and turns every invalid byte into
// U+FFFD, so that "-c $'r\xe9seau.ini'" (a Latin-1 name) would read and write
// another file. These keep every byte: a byte that is not part of valid UTF-8
// becomes a lone low surrogate U+DC80..U+DCFF (as Python's "surrogateescape"
// does), and goes back to the same byte.
QString decodeFileName(const QByteArray& bytes);
QByteArray encodeFileName(const QString& name);

} // namespace nelvo::platform
