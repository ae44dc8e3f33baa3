# The program holds cap_net_raw: release and package builds get the
# protections Debian builds its packages with (what `dpkg-buildflags` gives
# with hardening=+all): a strong stack protector, fortified libc calls,
# position-independent code, read-only relocations and immediate binding.
# (No -fcf-protection: Debian 12's start files lack the CET marks, so the
# program could never carry them.)
# The sanitizer and fuzz trees instrument the code themselves and go without.
option(NELVO_HARDEN "Build with Debian's hardening flags" ON)
if(NELVO_HARDEN AND NOT NELVO_SANITIZE AND NOT NELVO_FUZZ)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security
    # Fortified calls need the optimiser; a debug build has none.
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
