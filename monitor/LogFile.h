#pragma once

#include <QString>

namespace nelvo::monitor {

// Appends `text` and CR LF, in Windows-1252, to the file `fileName` (created
// when missing, relative to the current directory). The file is opened for
// this one line and closed again, so other programs may move or delete it
// between lines. Never waits: a FIFO, a socket, or a device that cannot take
// the line at once gets nothing. Written with the process's file rights, so
// that root never appends, on a user's word, to a file that user could not
// write. Returns whether the whole line reached the system.
bool appendLineToLogFile(const QString& fileName, const QString& text);

} // namespace nelvo::monitor
