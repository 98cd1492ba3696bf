# Test programs.
#
# qx_add_test(<name> [LINUX_ONLY] SOURCES <file>... LIBS <lib>...)
#
#   Builds one GoogleTest program (linked with gtest_main) and registers it
#   with CTest.
#
#   Every test program is built twice: natively on Linux, where the Win32
#   classes run on our win32/ stand-in, and in the Windows cross build
#   (scripts/windows.sh), where the same tests run under Wine against a real
#   Win32 implementation. That second run is what keeps the stand-in honest,
#   so a test belongs on both unless it cannot run on Windows at all.
#
#   LINUX_ONLY: the program needs what only the stand-in offers, i.e. its
#   simulation hooks (simulated devices and drivers, injected failures and
#   the like), and is left out of the Windows build. Keep such tests in a
#   program of their own so that the rest of a class's tests still run on
#   both platforms.
#
#   READS_HOST_NETWORK: the program compares what it reads of this machine's
#   network with `ip -j addr`. A fixture takes that snapshot on the Linux
#   host when the test run starts, so that the Windows build under Wine
#   compares the very machine whose interfaces Wine reports; the program gets
#   the snapshot's path, relative to its working folder, as the string macro
#   QX_HOST_IP_ADDR_FILE (see testing/HostNetwork.h).
#
# qx_test_runs_program(<test> <program> <macro>)
#
#   Test program <test> runs the built program <program> (through
#   testing/RunProgram.h), which is built first; the test gets its path as
#   the string macro <macro>. Both must be built into the same folder: on
#   Windows the macro holds the file name only, which RunProgram looks up
#   beside the running test, because the build's paths are not the Windows
#   paths that Wine sees.
#
# On Linux the test cases are discovered one by one. Under Wine each program
# is one CTest test (the Windows console turns "\n" into "\r\n", which test
# discovery does not parse), run through CMAKE_CROSSCOMPILING_EMULATOR.

if(CMAKE_CROSSCOMPILING AND WIN32)
  # GoogleTest from Debian's sources (package googletest), built with the
  # cross compiler.
  set(QX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${QX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(target gtest gtest_main gmock gmock_main)
    # Third-party code: our -Werror is not its authors' contract.
    target_compile_options(${target} PRIVATE -Wno-error)
  endforeach()

  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    # Debian keeps the 64-bit loader out of PATH unless the "wine" package
    # is installed as well.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      find_program(QX_WINE NAMES wine64 wine PATHS /usr/lib/wine)
    else()
      find_program(QX_WINE NAMES wine)
    endif()
    if(NOT QX_WINE)
      message(FATAL_ERROR "Wine not found: install it (scripts/install-deps.sh windows) "
                          "or set CMAKE_CROSSCOMPILING_EMULATOR")
    endif()
    # A Wine prefix of our own inside the build folder: nothing outside it is
    # touched, and deleting the build folder deletes it. Mono, Gecko and the
    # menu builder are not wanted by console tests and slow the prefix set-up.
    # Nor is Wine's debugger: a program that crashes while it is on hand ends
    # with exit code 0, which would pass a crashed test. Wine turns Windows
    # file names into Unix ones in the charset of the Unix locale: a bare
    # machine has none set, and names outside ASCII would then not round-trip.
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env
        WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
        WINEDEBUG=-all
        LC_ALL=C.UTF-8
        WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe,winedbg.exe=d
        ${QX_WINE})
    # The first Wine process sets up the prefix; do that once, before the
    # tests start in parallel.
    add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
    set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
    # Tests make hidden windows; with its graphics driver set to null, Wine
    # makes them without a display.
    add_test(NAME wine_prefix_no_display
             COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} reg add "HKCU\\Software\\Wine\\Drivers"
                     /v Graphics /d null /f)
    set_tests_properties(wine_prefix_no_display PROPERTIES FIXTURES_SETUP wine_prefix
                         DEPENDS wine_prefix TIMEOUT 300)
  endif()
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(qx_add_test name)
  cmake_parse_arguments(ARG "LINUX_ONLY;READS_HOST_NETWORK" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_LINUX_ONLY AND WIN32)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set(fixtures)
  if(ARG_READS_HOST_NETWORK)
    qx_host_network_snapshot()
    file(RELATIVE_PATH snapshot ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_BINARY_DIR}/host-ip-addr.json)
    target_compile_definitions(${name} PRIVATE QX_HOST_IP_ADDR_FILE="${snapshot}")
    set(fixtures FIXTURES_REQUIRED host_network)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    # Windows passes a crash on as the exception code, of which the exit
    # status keeps the low byte only; Wine's message does not depend on it.
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 300
                         FAIL_REGULAR_EXPRESSION "wine: Unhandled")
    if(ARG_READS_HOST_NETWORK)
      set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED host_network)
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${fixtures})
  endif()
endfunction()

# The snapshot of `ip -j addr` that READS_HOST_NETWORK tests compare with,
# taken once per test run in the build folder.
function(qx_host_network_snapshot)
  get_property(defined GLOBAL PROPERTY QX_HOST_NETWORK_SNAPSHOT)
  if(defined)
    return()
  endif()
  set_property(GLOBAL PROPERTY QX_HOST_NETWORK_SNAPSHOT TRUE)
  add_test(NAME host_network_snapshot COMMAND sh -c "ip -j addr > host-ip-addr.json"
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(host_network_snapshot PROPERTIES FIXTURES_SETUP host_network TIMEOUT 60)
endfunction()

function(qx_test_runs_program test program macro)
  if(NOT TARGET ${test})  # a LINUX_ONLY test in the Windows build
    return()
  endif()
  if(WIN32)
    set(path "$<TARGET_FILE_NAME:${program}>")
  else()
    set(path "$<TARGET_FILE:${program}>")
  endif()
  target_compile_definitions(${test} PRIVATE ${macro}="${path}")
  add_dependencies(${test} ${program})
endfunction()
