#include "monitor/LogFile.h"

#include "platform/CodePage.h"
#include "platform/files/SafeFile.h"

namespace nelvo::monitor {

bool appendLineToLogFile(const QString& fileName, const QString& text)
{
    // A NUL would cut the name short and send the line to another file.
    if (fileName.isEmpty() || fileName.contains(QChar(u'\0')))
        return false;
    // One write for the whole line, so that O_APPEND keeps it in one piece
    // next to other writers.
    return !platform::appendToFile(fileName, platform::toWindows1252(text) + QByteArrayLiteral("\r\n"),
                                   platform::processFileRights());
}

} // namespace nelvo::monitor
