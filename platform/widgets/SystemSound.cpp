/*
 * Sounds QApplication's beep for code that takes an ISound.
 */
#include "platform/widgets/SystemSound.h"

#include <QApplication>

namespace nelvo::platform {

void SystemSound::beep()
{
    QApplication::beep();
}

} // namespace nelvo::platform
