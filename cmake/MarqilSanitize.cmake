# MARQIL_SANITIZE picks the sanitizers the program and its tests are built with: address
# (AddressSanitizer and UndefinedBehaviorSanitizer; ON means the same) or thread
# (ThreadSanitizer, for the tests with threads). OFF, the default, builds without.
include_guard(GLOBAL)

set(MARQIL_SANITIZE OFF CACHE STRING "Sanitizers to build with: OFF, address (or ON), thread")
set_property(CACHE MARQIL_SANITIZE PROPERTY STRINGS OFF ON address thread)

# MARQIL_SANITIZER: the one in use (address, thread), or empty.
string(TOLOWER "${MARQIL_SANITIZE}" _marqil_sanitize)
set(MARQIL_SANITIZER "")
if(_marqil_sanitize STREQUAL "thread")
  set(MARQIL_SANITIZER thread)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(_marqil_sanitize MATCHES "^(address|on|yes|true|1)$")
  set(MARQIL_SANITIZER address)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # gcc's instrumentation makes -Wmaybe-uninitialized see uninitialised members inside
  # libstdc++'s std::function and std::regex where there are none; the plain build keeps it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
elseif(NOT _marqil_sanitize MATCHES "^(off|no|false|0|)$")
  message(FATAL_ERROR "MARQIL_SANITIZE=${MARQIL_SANITIZE}: use OFF, address (or ON) or thread")
endif()
