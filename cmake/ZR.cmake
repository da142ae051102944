# Helpers of the top-level build. Folders are globbed non-recursively: a
# sub-folder belongs to its own target.

# The class library's concern folders, lowest layer first: a file uses its
# own folder and those before it. Each one is on every include path, so
# includes stay bare names.
set(ZR_CLASS_LIBRARY_CONCERNS Base Files Data Threads Service Settings Tables Net Auth Messages Rules WebMail)
set(ZR_CLASS_LIBRARY_DIRS)
foreach(concern ${ZR_CLASS_LIBRARY_CONCERNS})
  list(APPEND ZR_CLASS_LIBRARY_DIRS ZRLibrary/${concern})
endforeach()

set(ZR_ALL_LIBS "" CACHE INTERNAL "")

function(zr_collect_sources out)
  set(srcs)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

function(zr_include_dirs target)
  target_include_directories(${target} PUBLIC
    ${CMAKE_SOURCE_DIR}/ZRPlatform
    ${CMAKE_SOURCE_DIR}/ZRLibRtl
    ${CMAKE_SOURCE_DIR}/ZRLibTrace
    ${CMAKE_SOURCE_DIR}/ZRShare
    ${CMAKE_SOURCE_DIR}/ZRLibPrf
    ${CMAKE_SOURCE_DIR}/ZRLibrary)
  foreach(dir ${ZR_CLASS_LIBRARY_DIRS})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/${dir})
  endforeach()
endfunction()

# zr_shared_library(name DIRS d... EXPORTS mapfile LIBS l... [PACKAGE_SOURCE file])
# Only the names the version script lists leave the library. With
# PACKAGE_SOURCE, that one source is compiled twice: into the library the
# build and its tests use, and with ZR_DEFAULT_HOME=<the package's home>
# into <name>Packaged (same file name, in <build>/package/lib), the copy
# the Debian package installs; the other objects are shared.
function(zr_shared_library name)
  cmake_parse_arguments(A "" "EXPORTS;PACKAGE_SOURCE" "DIRS;LIBS" ${ARGN})
  zr_collect_sources(srcs ${A_DIRS})
  if(NOT srcs)
    return()
  endif()
  set(libs)
  foreach(l ${A_LIBS})
    if(TARGET ${l} OR NOT l MATCHES "^ZR")
      list(APPEND libs ${l})
    endif()
  endforeach()
  set(variants ${name})
  if(A_PACKAGE_SOURCE)
    set(package_source ${CMAKE_SOURCE_DIR}/${A_PACKAGE_SOURCE})
    list(REMOVE_ITEM srcs ${package_source})
    add_library(${name}Objects OBJECT ${srcs})
    zr_include_dirs(${name}Objects)
    target_link_libraries(${name}Objects PUBLIC ${libs})
    add_library(${name} SHARED $<TARGET_OBJECTS:${name}Objects> ${package_source})
    add_library(${name}Packaged SHARED $<TARGET_OBJECTS:${name}Objects> ${package_source})
    target_compile_definitions(${name}Packaged PRIVATE ZR_DEFAULT_HOME="${ZR_PACKAGE_HOME}")
    set_target_properties(${name}Packaged PROPERTIES OUTPUT_NAME ${name}
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/package/lib)
    list(APPEND variants ${name}Packaged)
  else()
    add_library(${name} SHARED ${srcs})
  endif()
  foreach(target ${variants})
    zr_include_dirs(${target})
    target_link_libraries(${target} PUBLIC ${libs})
    if(A_EXPORTS AND EXISTS ${A_EXPORTS})
      target_link_options(${target} PRIVATE "LINKER:--version-script=${A_EXPORTS}")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${A_EXPORTS})
    endif()
    if(ZR_LINK_NO_UNDEFINED)
      target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
  endforeach()
  set(ZR_ALL_LIBS ${ZR_ALL_LIBS} ${name} CACHE INTERNAL "")
  # The package installs the library its programs load.
  zr_install_library(${variants})
endfunction()

function(zr_static_library name)
  cmake_parse_arguments(A "" "" "DIRS;LIBS" ${ARGN})
  zr_collect_sources(srcs ${A_DIRS})
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  zr_include_dirs(${name})
  set(libs)
  foreach(l ${A_LIBS})
    if(TARGET ${l})
      list(APPEND libs ${l})
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC ${libs})
  set(ZR_ALL_LIBS ${name} ${ZR_ALL_LIBS} CACHE INTERNAL "")
endfunction()

# The test programs' own sources are optimised for debugging (-Og), which
# halves their compile time; the code they test keeps the build's
# optimisation. Without ccache, GoogleTest and the standard headers they
# share come precompiled as well. With ccache they do not: a cache hit of a
# source that uses the 110 MB precompiled header costs 1.7 s (ccache reads
# and hashes the header each time), nearly a compile, where a hit of the
# same source without it costs a few hundredths.
set(ZR_TEST_PRECOMPILED <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
    <functional> <map> <memory> <set> <string> <thread> <vector>)
function(zr_test_compile_options target)
  if(NOT ZR_CCACHE)
    target_precompile_headers(${target} PRIVATE ${ZR_TEST_PRECOMPILED})
  endif()
  target_compile_options(${target} PRIVATE -Og)
endfunction()

# The order tests start in. A fresh build folder has no record of how long
# each test took, and ctest would start them in the order they are declared:
# the Python tests, the longest, last, so that a run on two cores ends
# waiting on a few of them. Every Python test costs more than the GoogleTest
# cases (most take well under a second), and the longest, by
# their seconds on two cores, start first (the package test alone runs for
# about two and a half minutes there).
set(ZR_LONG_TESTS
  test_package_container 200  test_package_chroot 170  test_package 160  test_smtp_server 110  test_smtp_retrieval 80  test_web_pages_browser 56
  test_webmail_browser 56  test_smtp_outbound 50  test_web_browser 42  test_imap_session 38
  test_inbox_pages_browser 36  test_service_start_failures 36  test_smtp_service 34  test_imap_answers 32  test_webmail_pages 23
  test_pop3_console 23  test_local_delivery 23  test_imap_fetch 23  test_console_load_tests 23
  test_smtp_dyndns 22  test_pop3_session 22  test_smtp_replies 22  test_http_session 21)

# Time limits of the Python tests that need more than 900 s on a loaded
# machine. A package scenario may first make its cached Debian root
# (debootstrap, up to 1200 s, once per machine), then runs for several
# minutes, many more beside a full build and another container.
# The contents test runs lintian and nm over every packaged binary: about
# six minutes beside eight builds, over fifteen beside a sanitizer build too.
set(ZR_TEST_LIMITS test_package 2400 test_package_chroot 3600 test_package_container 3600)

# zr_value_of(out name default table...): the value after name in a table
# of name-value pairs, else the default.
function(zr_value_of out name default)
  set(table ${ARGN})
  set(value ${default})
  if(name IN_LIST table)
    list(FIND table ${name} at)
    math(EXPR at "${at} + 1")
    list(GET table ${at} value)
  endif()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

function(zr_add_tests)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  set(test_bin ${CMAKE_BINARY_DIR}/tests/bin)
  # The seams the tests use and the programs never carry live here, in a
  # library only test programs link.
  add_library(ZRTestMain STATIC ${CMAKE_SOURCE_DIR}/tests/common/ZRTestMain.cpp
                                ${CMAKE_SOURCE_DIR}/tests/common/ZRTestSupport.cpp
                                ${CMAKE_SOURCE_DIR}/tests/common/ZRGlobalPlacesForTests.cpp)
  zr_include_dirs(ZRTestMain)
  target_include_directories(ZRTestMain PUBLIC ${CMAKE_SOURCE_DIR}/tests/common)
  target_link_libraries(ZRTestMain PUBLIC GTest::gtest ${ZR_ALL_LIBS} Threads::Threads)
  # The build's own folders reach the tests through one source file, so
  # that no other compile line names a path of this clone (ccache then
  # shares every other object between clones).
  set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/common/ZRTestSupport.cpp PROPERTIES COMPILE_DEFINITIONS
    "ZR_TEST_BIN_DIR_PATH=\"${test_bin}\";ZR_SOURCE_DIR_PATH=\"${CMAKE_SOURCE_DIR}\";ZR_BUILD_DIR_PATH=\"${CMAKE_BINARY_DIR}\"")
  # The kind of build the tests run in: an allowed skip is allowed in one
  # kind only (tests/allowed-skips.txt), the other kind owns the test.
  if(ZR_SANITIZE)
    set(ZR_BUILD_KIND sanitizer)
  else()
    set(ZR_BUILD_KIND plain)
  endif()
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/tests/common/ZRTestMain.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    "ZR_BUILD_KIND=\"${ZR_BUILD_KIND}\"")

  # A test component is any folder under tests/ holding test sources
  # (tests/ZRLibrary/Files is one, tests/ZRPlatform another); helpers/ and
  # fuzz/ belong to the component above them. A component's program is named
  # after its path (test_ZRLibrary_Files) and sees the support headers of its
  # own folder and of every folder above it.
  file(GLOB_RECURSE comp_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
  set(comp_dirs)
  foreach(src ${comp_srcs})
    get_filename_component(dir ${src} DIRECTORY)
    get_filename_component(leaf ${dir} NAME)
    if(leaf STREQUAL "helpers" OR leaf STREQUAL "fuzz")
      get_filename_component(dir ${dir} DIRECTORY)
    endif()
    list(APPEND comp_dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES comp_dirs)
  list(SORT comp_dirs)
  foreach(dir ${comp_dirs})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${dir})
    # tests/build holds the results check's source, compiled by that check
    # alone.
    if(rel MATCHES "^(common|it|build)(/|$)")
      continue()
    endif()
    string(REPLACE "/" "_" comp ${rel})
    string(REPLACE "/" "." label ${rel})
    # A component under a program's folder (tests/ZRSmtp/...) also links the
    # program's class library, <program>Lib, when the program has one.
    string(REGEX REPLACE "/.*" "" top ${rel})
    set(program_libs)
    if(TARGET ${top}Lib)
      set(program_libs ${top}Lib)
    endif()
    # A component whose path, without its slashes, names a library target
    # (tests/ZRMail/Gui -> ZRMailGui) links that library too, with what the
    # library asks its tests to have: the target properties
    # ZR_TEST_LIBS (more libraries), ZR_TEST_SOURCES (sources compiled into
    # the test program, such as a main of its own kind) and
    # ZR_TEST_ENVIRONMENT (one NAME=value entry for every test's
    # environment: the test discovery passes no list through; a runner of
    # the library's own sets the rest).
    # A program library with those properties gives them to the components
    # under its program's folder that have no library of their own.
    string(REPLACE "/" "" component_lib ${rel})
    set(test_env)
    set(test_extra_sources)
    set(properties_lib)
    if(TARGET ${component_lib} AND NOT component_lib STREQUAL top)
      list(APPEND program_libs ${component_lib})
      set(properties_lib ${component_lib})
    elseif(TARGET ${top}Lib)
      set(properties_lib ${top}Lib)
    endif()
    if(properties_lib)
      get_target_property(extra_libs ${properties_lib} ZR_TEST_LIBS)
      if(extra_libs)
        list(APPEND program_libs ${extra_libs})
      endif()
      get_target_property(test_extra_sources ${properties_lib} ZR_TEST_SOURCES)
      if(NOT test_extra_sources)
        set(test_extra_sources)
      endif()
      get_target_property(test_env ${properties_lib} ZR_TEST_ENVIRONMENT)
      if(NOT test_env)
        set(test_env)
      endif()
    endif()
    set(support_dirs)
    set(up ${dir})
    while(NOT up STREQUAL ${CMAKE_SOURCE_DIR}/tests)
      list(APPEND support_dirs ${up})
      get_filename_component(up ${up} DIRECTORY)
    endwhile()
    # Helper programs that tests start as separate processes.
    file(GLOB helpers CONFIGURE_DEPENDS ${dir}/helpers/*.cpp)
    set(helper_targets)
    foreach(h ${helpers})
      get_filename_component(hname ${h} NAME_WE)
      add_executable(${hname} ${h})
      zr_include_dirs(${hname})
      target_include_directories(${hname} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common ${support_dirs})
      target_link_libraries(${hname} PRIVATE ${program_libs} ${ZR_ALL_LIBS} Threads::Threads)
      set_target_properties(${hname} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${test_bin})
      list(APPEND helper_targets ${hname})
    endforeach()
    # C helpers link the run-time library alone, as a program that uses
    # only its flat C API would.
    file(GLOB c_helpers CONFIGURE_DEPENDS ${dir}/helpers/*.c)
    foreach(h ${c_helpers})
      get_filename_component(hname ${h} NAME_WE)
      add_executable(${hname} ${h})
      target_link_libraries(${hname} PRIVATE ZRLibRtl)
      set_target_properties(${hname} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${test_bin})
      list(APPEND helper_targets ${hname})
    endforeach()
    # Plug-ins that tests load at run time: one shared module each, in
    # tests/bin/plugins, exporting what its source marks for export.
    file(GLOB plugins CONFIGURE_DEPENDS ${dir}/plugins/*.c)
    foreach(p ${plugins})
      get_filename_component(pname ${p} NAME_WE)
      add_library(${pname} MODULE ${p})
      set_target_properties(${pname} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${test_bin}/plugins)
      list(APPEND helper_targets ${pname})
    endforeach()
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT srcs)
      continue()
    endif()
    add_executable(test_${comp} ${srcs} ${test_extra_sources})
    target_include_directories(test_${comp} PRIVATE ${support_dirs})
    target_link_libraries(test_${comp} PRIVATE ${program_libs} ZRTestMain)
    zr_test_compile_options(test_${comp})
    if(helper_targets)
      add_dependencies(test_${comp} ${helper_targets})
    endif()
    set(env_property)
    if(test_env)
      set(env_property ENVIRONMENT ${test_env})
    endif()
    # A skip is shown as one when the shared main let it pass ("skipped:
    # ..."); under CI=true one the list of allowed skips does not name is
    # "skip refused: ..." and fails (tests/common/ZRTestMain.cpp).
    gtest_discover_tests(test_${comp}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 LABELS ${label} SKIP_REGULAR_EXPRESSION "skipped: " ${env_property})
  endforeach()

  # Protocol and program tests written in Python, run as `python3 -m
  # unittest` runs them, with their skips held to the list of allowed skips
  # (tests/it/skipcheck.py): a module whose every test skipped exits 77 and
  # ctest shows it skipped. Debian's own Python runs them: it has the
  # modules the tests use (python3-selenium, python3-aiosmtpd).
  file(GLOB pytests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/it/test_*.py)
  foreach(t ${pytests})
    get_filename_component(tname ${t} NAME_WE)
    add_test(NAME it.${tname}
      COMMAND /usr/bin/python3 skipcheck.py ${tname}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/it)
    zr_value_of(cost ${tname} 10 ${ZR_LONG_TESTS})
    zr_value_of(limit ${tname} 900 ${ZR_TEST_LIMITS})
    set_tests_properties(it.${tname} PROPERTIES TIMEOUT ${limit} LABELS it COST ${cost} SKIP_RETURN_CODE 77
      ENVIRONMENT "ZR_BUILD_DIR=${CMAKE_BINARY_DIR};ZR_TEST_BIN_DIR=${test_bin};ZR_BUILD_KIND=${ZR_BUILD_KIND}")
  endforeach()
  # The run script's test makes the suite's account on the machine while it
  # runs (and removes it after): no other test runs beside it.
  if(TEST it.test_run_script)
    set_tests_properties(it.test_run_script PROPERTIES RUN_SERIAL TRUE)
  endif()
  # The build refuses a dropped result of a writer whose failure means data
  # did not reach its place (tests/build): the check compiles one call per
  # family with its result taken and dropped.
  add_test(NAME build.results_check
    COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER}
      -DSOURCE=${CMAKE_SOURCE_DIR}/tests/build/ignored_result.cpp
      "-DINCLUDES=$<JOIN:$<TARGET_PROPERTY:ZRLibrary,INCLUDE_DIRECTORIES>;$<TARGET_PROPERTY:ZRSmtpLib,INCLUDE_DIRECTORIES>;$<TARGET_PROPERTY:ZRPop3Lib,INCLUDE_DIRECTORIES>,|>"
      -P ${CMAKE_SOURCE_DIR}/tests/build/results_check.cmake)
  set_tests_properties(build.results_check PROPERTIES TIMEOUT 300 LABELS build)
  # The packages of the build, made once before the tests that look at them
  # or install them (a ctest fixture), so that no one of those waits on
  # another's checks. A sanitizer build is not packaged: its package tests
  # skip themselves, with no packages to make.
  if(TEST it.test_package AND NOT ZR_SANITIZE)
    add_test(NAME it.package_make
      COMMAND /usr/bin/python3 -c "import packagefixture; packagefixture.make_packages(again=True)"
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/it)
    set_tests_properties(it.package_make PROPERTIES TIMEOUT 1800 LABELS it FIXTURES_SETUP zr_packages
      ENVIRONMENT "ZR_BUILD_DIR=${CMAKE_BINARY_DIR};ZR_TEST_BIN_DIR=${test_bin}")
    foreach(user it.test_package it.test_package_chroot it.test_package_container)
      if(TEST ${user})
        set_tests_properties(${user} PROPERTIES FIXTURES_REQUIRED zr_packages)
      endif()
    endforeach()
  endif()
endfunction()

function(zr_add_benchmarks)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    return()
  endif()
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  foreach(b ${benches})
    get_filename_component(bname ${b} NAME_WE)
    add_executable(bench_${bname} ${b})
    zr_include_dirs(bench_${bname})
    target_link_libraries(bench_${bname} PRIVATE benchmark::benchmark ${ZR_ALL_LIBS} Threads::Threads)
    set_target_properties(bench_${bname} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
endfunction()

# Fuzz targets (ZR_FUZZ builds): every tests/**/fuzz/fuzz_<name>.cpp is one
# libFuzzer program build/fuzz/fuzz_<name>, linked against the libraries
# themselves. Its seed corpus is the folder corpus/fuzz_<name>/ beside it
# (required). Any other .cpp file in a fuzz/ folder is support code linked
# into every target of that folder. A new target needs no edit here.
# A target under a program's tests (tests/ZRSmtp/fuzz/) also sees that
# program's folders on its include path; a fuzzing build holds no program
# library, so it can use the program's header-only code only.
# build/fuzz/targets.txt lists "<name> <corpus folder>", one target a line,
# for scripts/fuzz.
function(zr_add_fuzz_targets)
  set(fuzz_bin ${CMAKE_BINARY_DIR}/fuzz)
  file(GLOB_RECURSE candidates CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz_*.cpp)
  list(SORT candidates)
  set(manifest "")
  foreach(src ${candidates})
    get_filename_component(dir ${src} DIRECTORY)
    get_filename_component(leaf ${dir} NAME)
    if(NOT leaf STREQUAL "fuzz")
      continue()
    endif()
    get_filename_component(name ${src} NAME_WE)
    set(corpus ${dir}/corpus/${name})
    if(NOT IS_DIRECTORY ${corpus})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
      message(FATAL_ERROR "${rel}: its seed corpus folder corpus/${name}/ is missing beside it")
    endif()
    file(GLOB support CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(FILTER support EXCLUDE REGEX "/fuzz_[^/]*\\.cpp$")
    set(support_dirs)
    set(up ${dir})
    while(NOT up STREQUAL ${CMAKE_SOURCE_DIR}/tests)
      list(APPEND support_dirs ${up})
      get_filename_component(up ${up} DIRECTORY)
    endwhile()
    # A target under a program's tests (tests/ZRSmtp/...) sees that
    # program's folders and links its class library, when the build holds it.
    file(RELATIVE_PATH rel_dir ${CMAKE_SOURCE_DIR}/tests ${dir})
    string(REGEX REPLACE "/.*" "" top ${rel_dir})
    set(program_dirs)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${top}/CMakeLists.txt)
      file(GLOB program_children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${top}/*)
      list(APPEND program_dirs ${CMAKE_SOURCE_DIR}/${top})
      foreach(child ${program_children})
        if(IS_DIRECTORY ${child})
          list(APPEND program_dirs ${child})
        endif()
      endforeach()
    endif()
    set(program_libs)
    if(TARGET ${top}Lib)
      set(program_libs ${top}Lib)
    endif()
    add_executable(${name} ${src} ${support})
    zr_include_dirs(${name})
    target_include_directories(${name} PRIVATE ${support_dirs} ${program_dirs})
    target_link_libraries(${name} PRIVATE ${program_libs} ${ZR_ALL_LIBS} Threads::Threads)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${fuzz_bin})
    string(APPEND manifest "${name} ${corpus}\n")
  endforeach()
  file(WRITE ${fuzz_bin}/targets.txt "${manifest}")
endfunction()
