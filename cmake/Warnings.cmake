# One set of warnings for every target of the project. CI turns them into errors.
add_library(nelvo_warnings INTERFACE)
target_compile_options(nelvo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  target_compile_options(nelvo_warnings INTERFACE -Werror)
endif()
