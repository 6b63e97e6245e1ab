# The warnings every file of the project is built with, and MARQIL_WERROR, which makes them
# errors (CI's builds turn it on; the build has no warnings with gcc, nor fuzz/ with clang).
include_guard(GLOBAL)

option(MARQIL_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(MARQIL_WERROR)
  add_compile_options(-Werror)
endif()
