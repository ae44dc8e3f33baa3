#pragma once

#include <QByteArray>
#include <QString>

namespace nelvo::platform {

// Windows-1252, the code page of the log and settings files. Characters that
// have no byte in it are written as '?', as the Windows conversion does.
QByteArray toWindows1252(const QString& text);
QString fromWindows1252(const QByteArray& bytes);

} // namespace nelvo::platform
