# The libraries the program, its tests and the fuzz targets build against, found here once.
# The program's (marqil::platform) always; the tests' (marqil::gtest, marqil::tifiles and,
# where pkg-config finds it, marqil::ticalcs) only when BUILD_TESTING is on.
include_guard(GLOBAL)

set(CURSES_NEED_WIDE TRUE)
set(CURSES_NEED_NCURSES TRUE)
find_package(Curses REQUIRED)
find_package(Threads REQUIRED)
find_package(PNG REQUIRED)
# The GrayLink and SilverLink go through TiLP's cable library; GLib for its log.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TICABLES REQUIRED IMPORTED_TARGET ticables2 glib-2.0)

add_library(marqil_dep_platform INTERFACE)
add_library(marqil::platform ALIAS marqil_dep_platform)
target_include_directories(marqil_dep_platform INTERFACE ${CURSES_INCLUDE_DIRS})
target_link_libraries(marqil_dep_platform INTERFACE ${CURSES_LIBRARIES} Threads::Threads PNG::PNG
                      PkgConfig::TICABLES)

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  add_library(marqil_dep_gtest INTERFACE)
  add_library(marqil::gtest ALIAS marqil_dep_gtest)
  target_link_libraries(marqil_dep_gtest INTERFACE GTest::gtest GTest::gtest_main)

  # libtifiles reads and writes the group files as an independent peer: the interop, matrix
  # and hostile tests cannot do without it.
  pkg_check_modules(TIFILES REQUIRED IMPORTED_TARGET tifiles2)
  add_library(marqil_dep_tifiles INTERFACE)
  add_library(marqil::tifiles ALIAS marqil_dep_tifiles)
  target_include_directories(marqil_dep_tifiles SYSTEM INTERFACE ${TIFILES_INCLUDE_DIRS})
  target_link_libraries(marqil_dep_tifiles INTERFACE PkgConfig::TIFILES)

  # libticalcs2 plays the PC to the virtual calculator where it is installed (scripts/setup
  # installs it); without it those tests are left out.
  pkg_check_modules(TICALCS QUIET IMPORTED_TARGET ticalcs2 tifiles2 ticables2)
  if(TICALCS_FOUND)
    add_library(marqil_dep_ticalcs INTERFACE)
    add_library(marqil::ticalcs ALIAS marqil_dep_ticalcs)
    target_include_directories(marqil_dep_ticalcs SYSTEM INTERFACE ${TICALCS_INCLUDE_DIRS})
    target_link_libraries(marqil_dep_ticalcs INTERFACE PkgConfig::TICALCS marqil::tifiles)
  else()
    message(STATUS "libticalcs2 not found: the tests that use it are left out")
  endif()
endif()
