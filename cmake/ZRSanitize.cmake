# Sanitizer and fuzzing flags of the whole build.
#
# ZR_SANITIZE is a comma list: "address", "undefined", "address,undefined"
# or "thread" (ThreadSanitizer cannot share a process with AddressSanitizer).
# UndefinedBehaviorSanitizer does not recover: its first report ends the
# process, so a test that meets one fails. ZR_SANITIZER_BUILD tells the tests
# of deliberate faults to stand aside (the crash reporter and the sanitizers
# both want the fault signals).
#
# ZR_FUZZ compiles every library with AddressSanitizer, UndefinedBehavior-
# Sanitizer and libFuzzer's coverage (fuzzer-no-link); only the fuzz targets
# link libFuzzer's driver.

set(zr_sanitizers "${ZR_SANITIZE}")
if(ZR_FUZZ)
  set(zr_sanitizers "address,undefined")
endif()

# Clang links the sanitizer run-times into programs only, so a shared
# library built with them has undefined references until it is loaded.
set(ZR_LINK_NO_UNDEFINED ON)

if(zr_sanitizers)
  string(REPLACE "," ";" zr_sanitizer_list "${zr_sanitizers}")
  foreach(zr_one ${zr_sanitizer_list})
    if(NOT zr_one MATCHES "^(address|undefined|thread)$")
      message(FATAL_ERROR "ZR_SANITIZE: unknown sanitizer '${zr_one}' (address, undefined, thread)")
    endif()
  endforeach()
  if("thread" IN_LIST zr_sanitizer_list AND "address" IN_LIST zr_sanitizer_list)
    message(FATAL_ERROR "ZR_SANITIZE: thread and address cannot be combined; build them in two folders")
  endif()
  list(JOIN zr_sanitizer_list "," zr_sanitize_flag)
  add_compile_options(-fsanitize=${zr_sanitize_flag} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${zr_sanitize_flag})
  if("undefined" IN_LIST zr_sanitizer_list)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  add_compile_definitions(ZR_SANITIZER_BUILD)
  # A sanitizer build also checks that no thread waits on the network while
  # it holds a suite lock (ZRPlatform/ZRLockWaitCheck.h): such a wait aborts.
  if(NOT ZR_FUZZ)
    add_compile_definitions(ZR_LOCK_WAIT_CHECK)
  endif()
  # GCC's sanitizer code paths make -Wmaybe-uninitialized report the
  # standard library's own headers (std::regex); the plain build keeps the
  # warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(ZR_LINK_NO_UNDEFINED OFF)
  endif()
  # Instrumented code is compiled at -O1, as the sanitizers' authors advise:
  # it finds the same faults with clearer stacks, and the instrumented
  # compile at -O2 takes half as long again.
  if(NOT ZR_FUZZ)
    add_compile_options(-O1)
  endif()
endif()

if(ZR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
