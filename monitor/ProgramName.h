#pragma once

namespace nelvo {

// The program's name: the settings section and the base of the window caption.
inline constexpr char ProgramName[] = "Nelvo";

} // namespace nelvo
