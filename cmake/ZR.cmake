# Helpers of the top-level build. Folders are globbed non-recursively: a
# sub-folder belongs to its own target.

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
    ${CMAKE_SOURCE_DIR}/ZRLibrary/ZRLibRtl
    ${CMAKE_SOURCE_DIR}/ZRLibTrace
    ${CMAKE_SOURCE_DIR}/ZRLibrary/ZRShare
    ${CMAKE_SOURCE_DIR}/ZRLibPrf
    ${CMAKE_SOURCE_DIR}/ZRLibrary)
endfunction()

# zr_shared_library(name DIRS d... EXPORTS mapfile LIBS l...)
# Only the names the version script lists leave the library.
function(zr_shared_library name)
  cmake_parse_arguments(A "" "EXPORTS" "DIRS;LIBS" ${ARGN})
  zr_collect_sources(srcs ${A_DIRS})
  if(NOT srcs)
    return()
  endif()
  add_library(${name} SHARED ${srcs})
  zr_include_dirs(${name})
  set(libs)
  foreach(l ${A_LIBS})
    if(TARGET ${l} OR NOT l MATCHES "^ZR")
      list(APPEND libs ${l})
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC ${libs})
  if(A_EXPORTS AND EXISTS ${A_EXPORTS})
    target_link_options(${name} PRIVATE "LINKER:--version-script=${A_EXPORTS}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${A_EXPORTS})
  endif()
  target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  set(ZR_ALL_LIBS ${ZR_ALL_LIBS} ${name} CACHE INTERNAL "")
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

function(zr_add_tests)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  set(test_bin ${CMAKE_BINARY_DIR}/tests/bin)
  add_library(ZRTestMain STATIC ${CMAKE_SOURCE_DIR}/tests/common/ZRTestMain.cpp
                                ${CMAKE_SOURCE_DIR}/tests/common/ZRTestSupport.cpp)
  zr_include_dirs(ZRTestMain)
  target_include_directories(ZRTestMain PUBLIC ${CMAKE_SOURCE_DIR}/tests/common)
  target_link_libraries(ZRTestMain PUBLIC GTest::gtest ${ZR_ALL_LIBS} Threads::Threads)
  target_compile_definitions(ZRTestMain PUBLIC
    ZR_TEST_BIN_DIR="${test_bin}"
    ZR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZR_BUILD_DIR="${CMAKE_BINARY_DIR}")

  file(GLOB comps LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
  foreach(dir ${comps})
    get_filename_component(comp ${dir} NAME)
    if(NOT IS_DIRECTORY ${dir} OR comp STREQUAL "common" OR comp STREQUAL "it")
      continue()
    endif()
    # Helper programs that tests start as separate processes.
    file(GLOB helpers CONFIGURE_DEPENDS ${dir}/helpers/*.cpp)
    set(helper_targets)
    foreach(h ${helpers})
      get_filename_component(hname ${h} NAME_WE)
      add_executable(${hname} ${h})
      zr_include_dirs(${hname})
      target_include_directories(${hname} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
      target_link_libraries(${hname} PRIVATE ${ZR_ALL_LIBS} Threads::Threads)
      set_target_properties(${hname} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${test_bin})
      list(APPEND helper_targets ${hname})
    endforeach()
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT srcs)
      continue()
    endif()
    add_executable(test_${comp} ${srcs})
    target_link_libraries(test_${comp} PRIVATE ZRTestMain)
    if(helper_targets)
      add_dependencies(test_${comp} ${helper_targets})
    endif()
    gtest_discover_tests(test_${comp}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 LABELS ${comp})
  endforeach()

  # Protocol and program tests written in Python.
  file(GLOB pytests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/it/test_*.py)
  foreach(t ${pytests})
    get_filename_component(tname ${t} NAME_WE)
    add_test(NAME it.${tname}
      COMMAND /usr/bin/python3 -m unittest -v ${tname}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/it)
    set_tests_properties(it.${tname} PROPERTIES TIMEOUT 300 LABELS it
      ENVIRONMENT "ZR_BUILD_DIR=${CMAKE_BINARY_DIR};ZR_TEST_BIN_DIR=${test_bin}")
  endforeach()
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
