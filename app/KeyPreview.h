#pragma once

#include "monitor/Monitor.h"

#include <Qt>

#include <cstdint>

namespace nelvo::app {

// The 16-bit virtual-key code of a Qt key, as FormKeyDown expects it
// (letters and digits are their upper-case character codes); 0 for a key
// without one.
std::uint16_t virtualKey(int qtKey);

monitor::TShiftState shiftState(Qt::KeyboardModifiers modifiers);

} // namespace nelvo::app
