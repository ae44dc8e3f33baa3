/*
 * Turns Qt key codes and modifiers into the codes and shift flags FormKeyDown takes. Letters,
 * digits and function keys are computed from their ranges. Other keys come from a fixed table
 * searched in order, and anything else gives 0.
 */
#include "app/KeyPreview.h"

#include <array>
#include <utility>

namespace nelvo::app {

namespace {

// Tab and Backtab map to one code, as do Return and Enter, so FormKeyDown cannot tell them apart
// by the code alone.
constexpr std::array<std::pair<int, std::uint16_t>, 21> namedKeys = {{
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09}, {Qt::Key_Backtab, 0x09},
    {Qt::Key_Return, 0x0D}, {Qt::Key_Enter, 0x0D}, {Qt::Key_Shift, 0x10},
    {Qt::Key_Control, 0x11}, {Qt::Key_Alt, 0x12}, {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20}, {Qt::Key_PageUp, 0x21}, {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23}, {Qt::Key_Home, 0x24}, {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26}, {Qt::Key_Right, 0x27}, {Qt::Key_Down, 0x28},
    {Qt::Key_Insert, 0x2D}, {Qt::Key_Delete, 0x2E}, {Qt::Key_Pause, 0x13},
}};

} // namespace

std::uint16_t virtualKey(int qtKey)
{
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return static_cast<std::uint16_t>(qtKey);
    // F1 to F24 run in one block on both sides: Qt::Key_F3 gives 0x70 + 2 = 0x72.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return static_cast<std::uint16_t>(0x70 + (qtKey - Qt::Key_F1));
    for (const auto& [qt, vk] : namedKeys)
        if (qt == qtKey)
            return vk;
    return 0;
}

// Only Shift, Alt and Control are carried over; Meta and keypad modifiers are dropped.
monitor::TShiftState shiftState(Qt::KeyboardModifiers modifiers)
{
    monitor::TShiftState shift = 0;
    if (modifiers & Qt::ShiftModifier)
        shift |= monitor::ssShift;
    if (modifiers & Qt::AltModifier)
        shift |= monitor::ssAlt;
    if (modifiers & Qt::ControlModifier)
        shift |= monitor::ssCtrl;
    return shift;
}

} // namespace nelvo::app
