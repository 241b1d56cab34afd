# Project-wide helpers: every library, test, fuzzer and benchmark is declared through these so that
# warnings, sanitizers and test data paths are the same everywhere.

set(VELMIR_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
                    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
                    -Wimplicit-fallthrough -Werror)

# The default linker spends most of a sanitized build's link steps on debug information; lld
# links the same programs in a quarter of the time, and links stand between a change and its test.
find_program(VELMIR_LLD ld.lld)
if(VELMIR_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(VELMIR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMIR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMIR_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(_velmir_common target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VELMIR_WARNINGS}>)
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(VELMIR_DEVELOPMENT_BUILD)
    target_compile_definitions(${target} PUBLIC VELMIR_DEVELOPMENT_BUILD=1)
  endif()
  if(VELMIR_SHARED_JSON_CODE)
    target_link_libraries(${target} PRIVATE velmir_json_code)
  endif()
endfunction()

# velmir_system_libs(<var> <library>...): the system's shared libraries as a library of ours
# names them. A program linked wholly static (VELMIR_WHOLLY_STATIC on it) leaves them out: a
# static link cannot take a shared library, and such a program calls none of them (its link keeps
# only the code it calls, and fails if it ever needs one).
function(velmir_system_libs var)
  set(libs)
  foreach(lib IN LISTS ARGN)
    list(APPEND libs "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:VELMIR_WHOLLY_STATIC>>>:${lib}>")
  endforeach()
  set(${var} ${libs} PARENT_SCOPE)
endfunction()

# velmir_library(<target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose public headers live in <folder>/include.
function(velmir_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  # base/ is the vocabulary every library speaks.
  if(NOT target STREQUAL "velmir_base")
    target_link_libraries(${target} PUBLIC velmir_base)
  endif()
  _velmir_common(${target})
endfunction()

# The development PKI that the scripts in cmake/build-values/ make at configure time. Private keys
# stay in this build folder.
set(VELMIR_PKI_DIR "${CMAKE_BINARY_DIR}/pki")

# velmir_openssl(<arguments>...): runs the openssl program in the PKI folder; a failure stops the
# configuration with what openssl said.
function(velmir_openssl)
  find_program(VELMIR_OPENSSL_CLI openssl REQUIRED)
  file(MAKE_DIRECTORY "${VELMIR_PKI_DIR}")
  execute_process(COMMAND "${VELMIR_OPENSSL_CLI}" ${ARGN} WORKING_DIRECTORY "${VELMIR_PKI_DIR}"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${error}")
  endif()
endfunction()

# velmir_p256_private_key(<file>): a new P-256 private key in the PKI folder, for its owner alone.
function(velmir_p256_private_key file)
  velmir_openssl(genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ${file})
  file(CHMOD "${VELMIR_PKI_DIR}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()

# velmir_self_signed(<name> <subject> [req arguments...]): a P-256 key <name>.key with a
# self-signed certificate <name>.crt and its public key <name>.spki.der, made once.
function(velmir_self_signed name subject)
  if(EXISTS "${VELMIR_PKI_DIR}/${name}.crt")
    return()
  endif()
  velmir_p256_private_key(${name}.key)
  velmir_openssl(req -new -x509 -key ${name}.key -subj ${subject} -days 3650 -sha256
                 ${ARGN} -out ${name}.crt)
  velmir_openssl(pkey -in ${name}.key -pubout -outform DER -out ${name}.spki.der)
endfunction()

# No test reaches the machine's own TPM: the TCTI points at a closed loopback port unless a test
# hands its own simulator's TCTI to what it runs.
set(VELMIR_NO_TPM_ENVIRONMENT "TPM2TOOLS_TCTI=swtpm:host=127.0.0.1,port=1")

# What every test program is compiled with, in one place: the precompiled test headers are only
# used by a compilation whose language options and macros match the one that made them.
function(_velmir_test_flags target)
  target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    VELMIR_TESTDATA_DIR="${VELMIR_TESTDATA_DIR}"
    VELMIR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELMIR_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VELMIR_NODE="${VELMIR_NODE}")
  # The desktop libraries bring -pthread, a language option, to some test programs and not to
  # others; given to all, one precompiled header serves them all.
  target_compile_options(${target} PRIVATE -pthread)
  _velmir_common(${target})
  # The fuzz targets share the test build: only what they reach needs coverage counters, and the
  # test programs, the heaviest compilations, build a third faster without them.
  if(VELMIR_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# GoogleTest and the standard headers nearly every test file includes took close to half of each
# test file's compilation, parsed again in each of about two hundred files. They are parsed once,
# into a header that every test program reuses. Only third-party headers go in: a change to one of
# ours must not rebuild every test. Macros a test program adds beyond these flags (a library's
# own definitions) are accepted by the compiler; a differing language option is refused at once,
# never used silently.
function(_velmir_test_headers)
  if(TARGET velmir_test_headers)
    return()
  endif()
  set(source "${CMAKE_BINARY_DIR}/velmir_test_headers.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Compiles the precompiled test headers.\n")
  add_library(velmir_test_headers OBJECT "${source}")
  _velmir_test_flags(velmir_test_headers)
  # Without the source files' times inside it, a precompiled header built from the same headers
  # is the same file, which a compiler cache can reuse.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(velmir_test_headers PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  target_precompile_headers(velmir_test_headers PRIVATE
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <array> <atomic> <charconv> <chrono> <condition_variable> <cstddef> <cstdint>
    <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <future> <map> <memory>
    <mutex> <optional> <set> <span> <sstream> <string> <string_view> <thread> <utility>
    <variant> <vector>)
endfunction()

# velmir_test(<target> SOURCES ... [LIBS ...] [LABELS ...] [ONE_PROCESS] [RELEASE_TOO])
# A GoogleTest program registered test by test with CTest. Tests sit beside their library and may
# reach its private headers in src/. The target exists only when tests are built, so never name
# it in target_* calls: pass what it needs through these arguments. ONE_PROCESS registers the
# program as one CTest test instead, so that its tests share a fixture that takes seconds to set
# up (a whole desktop) rather than each starting its own. RELEASE_TOO builds the program in the
# release build as well, where the benchmarks are built (into <build>/tests/, run by hand), for
# tests whose outcome the release programs' own speed can change.
function(velmir_test target)
  cmake_parse_arguments(ARG "ONE_PROCESS;RELEASE_TOO" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT VELMIR_BUILD_TESTS)
    if(ARG_RELEASE_TOO AND VELMIR_BUILD_BENCH)
      find_package(GTest REQUIRED)
      add_executable(${target} ${ARG_SOURCES})
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_link_libraries(${target} PRIVATE ${ARG_LIBS})
      _velmir_test_flags(${target})
      set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    endif()
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  _velmir_test_flags(${target})
  _velmir_test_headers()
  target_precompile_headers(${target} REUSE_FROM velmir_test_headers)
  if(ARG_ONE_PROCESS)
    add_test(NAME ${target} COMMAND ${target})
    # A whole program of tests is among the longest: CTest starts the costliest first, so that a
    # fresh run without timings does not end on one of these alone.
    set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600 COST 100
                         ENVIRONMENT "${VELMIR_NO_TPM_ENVIRONMENT}")
    return()
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300
                                  ENVIRONMENT "${VELMIR_NO_TPM_ENVIRONMENT}")
endfunction()

# velmir_test_as_ordinary_user(<test target> <gtest filter>): the filtered tests of a test program
# once more as an ordinary account ("nobody" when CTest runs as root), for the tests whose path
# depends on who runs them.
function(velmir_test_as_ordinary_user target filter)
  if(NOT VELMIR_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${target}_as_ordinary_user
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-as-ordinary-user.sh $<TARGET_FILE:${target}>
                   --gtest_filter=${filter})
  set_tests_properties(${target}_as_ordinary_user PROPERTIES LABELS "ordinary-user" TIMEOUT 300
                       ENVIRONMENT "${VELMIR_NO_TPM_ENVIRONMENT}")
endfunction()

# velmir_node_test(<name> <script> [TIMEOUT <seconds>] [LABELS ...]): a node:test file run by
# Node.js 26, within 600 s unless it names its own time limit.
function(velmir_node_test name script)
  if(NOT VELMIR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME ${name} COMMAND ${VELMIR_NODE} --test ${script}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  # A whole file of tests, as a program of tests in one process: started among the first.
  set_tests_properties(${name} PROPERTIES LABELS "node;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} COST 100
    ENVIRONMENT "VELMIR_BINARY_DIR=${CMAKE_BINARY_DIR};VELMIR_SOURCE_DIR=${CMAKE_SOURCE_DIR};VELMIR_TESTDATA_DIR=${VELMIR_TESTDATA_DIR};${VELMIR_NO_TPM_ENVIRONMENT}")
endfunction()

# What the fuzz and bench presets build (their build presets name these): their own programs and
# what those need, not again every program the release build and every test the development build
# already compile. `cmake --build build/<preset>` with no target still builds everything.
add_custom_target(velmir_fuzz_targets)
add_custom_target(velmir_bench_targets)

# velmir_fuzzer(<target> SOURCES ... [LIBS ...]): a libFuzzer target, built only in fuzz builds.
# Like a test it may reach its library's private headers in src/. Every target lands in
# <build>/fuzzers/ where scripts/run-fuzzers.sh finds it.
function(velmir_fuzzer target)
  if(NOT VELMIR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  _velmir_common(${target})
  add_dependencies(velmir_fuzz_targets ${target})
endfunction()

# Where fuzz targets start (scripts/run-fuzzers.sh reads all three):
# - hand-made seeds in the source tree, <folder>/fuzz/corpus/<target>/;
# - a dictionary of the format's keywords, <folder>/fuzz/<target>.dict;
# - seeds made during the build from the development PKI and the libraries' own encoders,
#   <build>/fuzz-seeds/<target>/, written by a seed maker declared here.
# velmir_fuzz_seeds(<maker> SOURCES ... [LIBS ...]): the maker is run by every fuzz build as
# "<maker> <build>/fuzz-seeds <PKI folder>" (base/fuzz/seed_writer.hpp).
function(velmir_fuzz_seeds maker)
  if(NOT VELMIR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${maker} ${ARG_SOURCES})
  target_link_libraries(${maker} PRIVATE ${ARG_LIBS})
  target_include_directories(${maker} PRIVATE ${CMAKE_SOURCE_DIR}/base/fuzz)
  _velmir_common(${maker})
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${maker}.done")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:${maker}> "${CMAKE_BINARY_DIR}/fuzz-seeds" "${VELMIR_PKI_DIR}"
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${maker}
    COMMENT "Making fuzz seeds with ${maker}" VERBATIM)
  add_custom_target(${maker}_seeds ALL DEPENDS "${stamp}")
  add_dependencies(velmir_fuzz_targets ${maker}_seeds)
endfunction()

# velmir_fuzz_seed_files(<target> <file>...): build-time files (such as values of the development
# PKI) copied as they are into the target's seeds.
function(velmir_fuzz_seed_files target)
  if(NOT VELMIR_FUZZ)
    return()
  endif()
  file(COPY ${ARGN} DESTINATION "${CMAKE_BINARY_DIR}/fuzz-seeds/${target}")
endfunction()

# velmir_benchmark(<target> SOURCES ... [LIBS ...]): a Google Benchmark program.
function(velmir_benchmark target)
  if(NOT VELMIR_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_definitions(${target} PRIVATE VELMIR_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                               VELMIR_NODE="${VELMIR_NODE}")
  _velmir_common(${target})
  add_dependencies(velmir_bench_targets ${target})
endfunction()
