# Build conventions shared by every folder.

set(SONNARIUS_WARNINGS -Wall -Wextra)
if(SONNARIUS_WERROR)
  list(APPEND SONNARIUS_WARNINGS -Werror)
endif()

if(SONNARIUS_SANITIZE)
  add_compile_options(-fsanitize=${SONNARIUS_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SONNARIUS_SANITIZE})
  if(SONNARIUS_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

if(SONNARIUS_REALTIME_GUARD)
  add_compile_definitions(SONNARIUS_REALTIME_GUARD)
endif()

# Each library sees only its own folder's headers and those of the libraries it links: its folder
# is exposed through a directory of its own under the build tree (a link named after the folder's
# path), so "#include "player/engine/…"" fails to compile in a library that does not link the engine.
set(SONNARIUS_STAGE_DIR ${CMAKE_BINARY_DIR}/include)

# sonnarius_stage_folder(<stage name> <folder>): the include directory that exposes <folder>
# (a source folder, relative to the project) under its own path; sets SONNARIUS_STAGED.
function(sonnarius_stage_folder name folder)
  set(root ${SONNARIUS_STAGE_DIR}/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(SONNARIUS_STAGED ${root} PARENT_SCOPE)
endfunction()

# sonnarius_library(<target> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...])
# One static library per folder, made of the folder's own .cpp files, linking only what it names.
function(sonnarius_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  sonnarius_stage_folder(${target} ${folder})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${SONNARIUS_STAGED})
    target_compile_options(${target} PRIVATE ${SONNARIUS_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # Headers only (test fixtures).
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${SONNARIUS_STAGED})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# sonnarius_test(<target> [MAIN <library>] DEPS <libraries>...)
# One GoogleTest binary per library, made of the test folder's .cpp files; it sees its own folder,
# the library under test and the fixture libraries it names. MAIN replaces GoogleTest's main (a
# main that gives every test fresh owners of the layers under test).
# LOCK <name> runs the binary's tests one at a time with every other test holding that lock (tests
# that start their own servers, which share the system's registries).
function(sonnarius_test target)
  cmake_parse_arguments(ARG "" "MAIN;LOCK" "DEPS" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  sonnarius_stage_folder(${target} ${folder})
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${SONNARIUS_STAGED})
  target_compile_options(${target} PRIVATE ${SONNARIUS_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock ${ARG_MAIN} Threads::Threads)
  target_link_libraries(${target} PRIVATE sn_realtime_guard)
  set(lock_property)
  if(ARG_LOCK)
    set(lock_property RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "SONNARIUS_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" ${lock_property})
endfunction()

# The library target of each source folder, in layering order. The toolkit libraries (sn_gui, the
# player's sn_windows and the launcher's sn_app) are left out: only the programs that open windows
# link them.
set(SONNARIUS_LIBRARIES
  sn_common sn_platform sn_base sn_midifile sn_organ sn_settings sn_logic sn_registration sn_designer sn_samples
  sn_pages sn_loading sn_engine sn_audio sn_measure sn_program sn_texts sn_pack sn_procedure)

# Links every library that exists so far: only programs at the top (tools, benchmarks) use this.
function(sonnarius_link_all_libraries target)
  set(libs)
  foreach(lib IN LISTS SONNARIUS_LIBRARIES)
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  list(REVERSE libs)
  target_link_libraries(${target} PRIVATE ${libs} Threads::Threads)
endfunction()

# sonnarius_program(<target>): a program or benchmark that the `programs` target builds (the
# Release stage of scripts/test.sh compiles these; the test binaries are compiled, with warnings
# as errors, in the sanitizer tree).
function(sonnarius_program target)
  set_property(GLOBAL APPEND PROPERTY SONNARIUS_PROGRAMS ${target})
endfunction()

# sonnarius_window_test(<target> DEPS <libraries>...)
# The window tests of a library: one GoogleTest program whose main starts the toolkit, run as one
# ctest test under its own virtual X server (xvfb-run -a), so the other test programs need no display.
function(sonnarius_window_test target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  sonnarius_stage_folder(${target} ${folder})
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${SONNARIUS_STAGED})
  target_compile_options(${target} PRIVATE ${SONNARIUS_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} sn_test_gui_main GTest::gtest GTest::gmock Threads::Threads
    sn_realtime_guard)
  find_program(SONNARIUS_XVFB_RUN xvfb-run REQUIRED)
  add_test(NAME ${target} COMMAND ${SONNARIUS_XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${target}>)
  # The toolkit's libraries keep caches for the life of the process: their leaks are not ours.
  set_tests_properties(${target} PROPERTIES
    ENVIRONMENT "SONNARIUS_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/gui/toolkit.supp")
endfunction()
