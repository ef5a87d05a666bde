# Shared build rules: warnings as errors, strict float semantics, sanitizers, and the two helpers
# every component uses to declare a library with its tests.

add_compile_options(-Wall -Wextra -Wpedantic -Werror -ffp-contract=off)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports std::variant and std::optional members as maybe-uninitialized at -O2/-O3 where
  # they are not, and coroutine frames (and replaced global operators) as freed by a mismatched
  # operator delete; the sanitizer build checks real uses of uninitialised memory and real
  # allocation mismatches.
  add_compile_options(-Wno-maybe-uninitialized -Wno-mismatched-new-delete)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 gates <expected> on the C++20 concepts level, which clang reports one step lower
  # although it compiles the header fine.
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
endif()

# Asio chooses how it allocates coroutine frames by a libstdc++ macro that exists only once a
# standard header was read, so a file that includes Asio first would allocate one way and free
# the other. The C library's aligned_alloc exists here: one way in every file.
add_compile_definitions(ASIO_HAS_STD_ALIGNED_ALLOC=1)

# lld links the many test programs several times faster than the default linker.
find_program(BV_LLD ld.lld)
if(BV_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(BV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(BV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Test programs are compiled at -O0 in the optimised and the sanitizer build: they compile in
# about half the time of an optimised level, and the libraries they test keep the build's own
# (-O2, or -Og with the sanitizers), as do tools and benchmarks.
set(BV_TEST_OPTIMIZATION "-O0" CACHE STRING
    "Optimisation of test programs in optimised and sanitizer builds (empty: the build's own)")

option(BV_UNITY_TESTS "Compile each test program as one translation unit" ON)

# What makes a target a test program: BV_TEST_OPTIMIZATION, and a fixed-address link. A test
# program is started once for each of its test cases, so its start-up counts many times: linked
# as a fixed-address executable it has no relative relocations to apply at each start (about 40 %
# of a sanitizer test program's start). Shipped programs stay position independent.
function(bv_test_program target)
  target_link_options(${target} PRIVATE -no-pie)
  if(BV_TEST_OPTIMIZATION AND (BV_SANITIZE OR CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$"))
    target_compile_options(${target} PRIVATE ${BV_TEST_OPTIMIZATION})
  endif()
endfunction()

# bv_library(<target> [SOURCE_DIR dir] [TEST_DIR dir] [HEADER_ONLY] [EXCLUDE dir...]
#            [DEPS ...] [TEST_DEPS ...])
# Builds every .cpp below SOURCE_DIR (default src) into <target> and every .cpp below TEST_DIR
# (default tests) into <target>_tests, a GoogleTest program registered with CTest. EXCLUDE names
# sub-folders of both that belong to another library of the same component. A HEADER_ONLY library
# (headers and tests, no sources) is an interface library; a SOURCE_DIR that does not exist is an
# error, so no library points at a folder that is not there.
function(bv_library name)
  cmake_parse_arguments(A "HEADER_ONLY" "SOURCE_DIR;TEST_DIR" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  if(NOT A_SOURCE_DIR)
    set(A_SOURCE_DIR src)
  endif()
  if(NOT A_TEST_DIR)
    set(A_TEST_DIR tests)
  endif()
  set(sources "")
  if(NOT A_HEADER_ONLY)
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${A_SOURCE_DIR})
      message(FATAL_ERROR "${name}: there is no source folder ${A_SOURCE_DIR} in "
                          "${CMAKE_CURRENT_SOURCE_DIR} (a library without sources is HEADER_ONLY)")
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_SOURCE_DIR}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/fuzz/")
    foreach(excluded IN LISTS A_EXCLUDE)
      list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${A_SOURCE_DIR}/${excluded}/")
    endforeach()
    if(NOT sources)
      message(FATAL_ERROR "${name}: no sources below ${A_SOURCE_DIR} (a library without sources is HEADER_ONLY)")
    endif()
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${A_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  if(BV_FUZZ)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_TEST_DIR}/*.cpp)
  foreach(excluded IN LISTS A_EXCLUDE)
    list(FILTER tests EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${A_TEST_DIR}/${excluded}/")
  endforeach()
  if(tests)
    if(BV_UNITY_TESTS)
      # One translation unit per test program: its files share the heavy headers (GoogleTest,
      # Asio, the Daemon), which are then parsed and instantiated once. A fixture in an
      # anonymous namespace of an included file is no fault there. The unit names its files
      # relative to the test folder (on the include path), so that the compiler cache knows it
      # again in another clone; CMake's own unity files name them by their absolute paths.
      set(unit "")
      foreach(test IN LISTS tests)
        file(RELATIVE_PATH included ${CMAKE_CURRENT_SOURCE_DIR}/${A_TEST_DIR} ${test})
        string(APPEND unit "#include \"${included}\"\n")
      endforeach()
      set(unit_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_unit.cpp)
      file(CONFIGURE OUTPUT ${unit_file} CONTENT "${unit}" @ONLY)
      set_source_files_properties(${tests} PROPERTIES HEADER_FILE_ONLY ON)
      add_executable(${name}_tests ${unit_file} ${tests})
      target_compile_options(${name}_tests PRIVATE -Wno-subobject-linkage)
    else()
      add_executable(${name}_tests ${tests})
    endif()
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${A_TEST_DIR})
    target_link_libraries(${name}_tests PRIVATE ${name} ${A_TEST_DEPS} GTest::gmock GTest::gtest_main)
    bv_test_program(${name}_tests)
    # No test reaches beyond the machine through the HTTPS client, whatever it is pointed at.
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT BORVANE_LOOPBACK_ONLY=1)
  endif()
endfunction()

# bv_fuzzer(<target> SOURCES ... DEPS ... [CORPUS dir]): a libFuzzer program, built only with
# BV_FUZZ (clang). CORPUS is a folder of seed inputs (default: fuzz/corpus/<target> when it
# exists). Every fuzzer joins the
# `bv_fuzzers` target, and build-dir/fuzzers.txt lists "<program> <seed folder>" for the runner.
function(bv_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT BV_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set(seeds "")
  if(NOT A_CORPUS AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
    set(A_CORPUS fuzz/corpus/${name})
  endif()
  if(A_CORPUS)
    cmake_path(ABSOLUTE_PATH A_CORPUS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE seeds)
  endif()
  set_property(GLOBAL APPEND PROPERTY BV_FUZZERS ${name})
  set_property(GLOBAL APPEND PROPERTY BV_FUZZER_LINES "$<TARGET_FILE:${name}> ${seeds}")
endfunction()

# Runs once every directory is added: the umbrella target and the list for the runner.
function(bv_finish_fuzzers)
  get_property(fuzzers GLOBAL PROPERTY BV_FUZZERS)
  get_property(lines GLOBAL PROPERTY BV_FUZZER_LINES)
  add_custom_target(bv_fuzzers)
  if(fuzzers)
    add_dependencies(bv_fuzzers ${fuzzers})
  endif()
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${content}\n")
endfunction()
if(BV_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL bv_finish_fuzzers)
endif()

# The layering rule: the sub-folders of a folder are added in dependency order (the top-level
# BV_COMPONENTS list, app/'s list of add_subdirectory calls), and a target below one of them may
# link only targets below itself or below a sub-folder added before it. Checked once every folder
# is added, over LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES of every target, at every level.
function(bv_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    bv_targets_below(${child} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(bv_target_links target out)
  get_target_property(type ${target} TYPE)
  set(links "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND links ${direct})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND links ${interface})
  endif()
  list(TRANSFORM links REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
  list(REMOVE_DUPLICATES links)
  set(${out} ${links} PARENT_SCOPE)
endfunction()

# Checks the order of `dir`'s sub-folders, then each sub-folder's own. `depth` keeps the names of
# one level apart from those of the levels above (a function sees its caller's variables).
function(bv_check_layering_in dir depth)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(index 0)
  foreach(child IN LISTS children)
    bv_targets_below(${child} targets)
    foreach(target IN LISTS targets)
      set(owner_${depth}_${target} ${index})
    endforeach()
    set(targets_${depth}_${index} ${targets})
    math(EXPR index "${index} + 1")
  endforeach()
  set(index 0)
  foreach(child IN LISTS children)
    cmake_path(RELATIVE_PATH child BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE name)
    foreach(target IN LISTS targets_${depth}_${index})
      bv_target_links(${target} links)
      foreach(link IN LISTS links)
        if(DEFINED owner_${depth}_${link} AND owner_${depth}_${link} GREATER index)
          list(GET children ${owner_${depth}_${link}} later)
          cmake_path(RELATIVE_PATH later BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE later)
          set_property(GLOBAL APPEND_STRING PROPERTY BV_LAYERING_PROBLEMS
                       "\n  ${target} (${name}) links ${link} (${later}), which is added after ${name}")
        endif()
      endforeach()
    endforeach()
    math(EXPR next "${depth} + 1")
    bv_check_layering_in(${child} ${next})
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

function(bv_check_layering)
  set_property(GLOBAL PROPERTY BV_LAYERING_PROBLEMS "")
  bv_check_layering_in(${CMAKE_SOURCE_DIR} 0)
  get_property(problems GLOBAL PROPERTY BV_LAYERING_PROBLEMS)
  if(problems)
    message(FATAL_ERROR "Layering rule broken: a folder may use only the folders added before it "
                        "(BV_COMPONENTS in CMakeLists.txt, and the order of add_subdirectory in a "
                        "component):${problems}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL bv_check_layering)

# bv_embed_text(<target> <qualified name> <file>)
# Compiles the text of <file> into <target> as `extern const char <qualified name>[]`, made again
# when the file changes.
set(BV_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake)
function(bv_embed_text target qualified_name input)
  string(REGEX MATCH "[^:]+$" name "${qualified_name}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${qualified_name} -P ${BV_EMBED_TEXT_SCRIPT}
    DEPENDS ${input} ${BV_EMBED_TEXT_SCRIPT}
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
