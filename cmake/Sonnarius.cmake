# Build conventions shared by every folder.

set(SONNARIUS_WARNINGS -Wall -Wextra)
# GCC 12 at -O3 reports impossible overlaps inside std::string's own copies (a compiler fault fixed in
# GCC 13); which batch trips it changes whenever a unity batch gains a file. Real overlaps are still
# caught at run time by AddressSanitizer's memcpy check.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND SONNARIUS_WARNINGS -Wno-restrict)
endif()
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

# Debug information limited to line tables: the sanitizers' reports still name every frame's
# function, file and line (inlined frames too), and the compiler's debug passes, a good part of an
# optimised build's time, are left out. CI's trees use it; a tree for a debugger keeps full -g.
option(SONNARIUS_LINE_TABLES_ONLY "Debug information: line tables only (-g1)" OFF)
if(SONNARIUS_LINE_TABLES_ONLY)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gline-tables-only>)
  else()
    add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
  endif()
endif()

# A tree that only checks (CI's sanitizer and fuzz trees) trades speed of the built code for speed
# of the build and of each test's start:
# - -O1: most of an optimised sanitizer build's time is the optimiser's; -O1 takes about 40 % off
#   a test batch's compile, and the sanitizers find the same faults (their own advice is -O1).
#   The test programs' own code takes -Og (sonnarius_test_program), a quarter less again.
# - AddressSanitizer programs linked position-dependent: a position-independent one relocates some
#   800,000 pointers (the sanitizer's descriptions of every global among them) each time it starts,
#   a third of the start of a command a test runs. ThreadSanitizer needs position-independent ones.
# The Release tree, whose figures are quoted and whose programs are shipped, keeps both.
option(SONNARIUS_CHECK_TREE "A checking tree: -O1 (test code -Og), and AddressSanitizer programs position-dependent" OFF)
if(SONNARIUS_CHECK_TREE)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-O1>)
  if(SONNARIUS_SANITIZE MATCHES "address")
    add_link_options(-no-pie)
  endif()
endif()

if(SONNARIUS_REALTIME_GUARD)
  add_compile_definitions(SONNARIUS_REALTIME_GUARD)
endif()

# Unity builds: each library and test program is compiled in batches of its sources, one
# translation unit per batch. Most of a test file's compile time is the standard library's and
# GoogleTest's headers and the templates every file instantiates again (printers, comparison
# helpers, containers); a batch parses and generates them once. A source that defines a macro or
# changes a pragma is compiled on its own, so that nothing it sets leaks into the files batched after
# it. Names at namespace scope must therefore differ between the files of one target, anonymous
# namespaces included: a clash shows as a redefinition or an ambiguous call. For a quick edit loop
# on one file, a tree of one's own may turn batching off (-DSONNARIUS_UNITY=OFF).
option(SONNARIUS_UNITY "Compile each target's sources in batches (unity build)" ON)
# 16 rather than 8: a cold sanitizer build takes 8 % less processor time (a test batch of 16 about a
# sixth less than two of 8); a one-file edit recompiles its batch of 16.
set(SONNARIUS_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch")

# Precompiled headers, for a target whose files all include one heavy set of outside headers (the
# window toolkit's): PRECOMPILE <header>... on sonnarius_library or sonnarius_test compiles them
# once per target. The standard library and GoogleTest are not worth one: a unity batch parses them
# once already. ccache caches the target's compiles given the sloppiness it documents for them.
function(sonnarius_precompile target)
  if(NOT ARGN)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# sonnarius_unity(<target>): batches <target>'s sources as SONNARIUS_UNITY says.
function(sonnarius_unity target)
  if(NOT SONNARIUS_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SONNARIUS_UNITY_BATCH_SIZE})
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(src IN LISTS srcs)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${dir}/${src})
    endif()
    if(src MATCHES "\\.(cpp|cc|cxx)$" AND EXISTS ${src})
      file(STRINGS ${src} directives REGEX "^[ \t]*#[ \t]*(define|undef|pragma)[ \t]" LIMIT_COUNT 1)
      if(directives)
        set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# sonnarius_build_paths(<target> <name> <path> [<name> <path>]...): paths into this build tree
# (programs, generated data) that <target>'s code reads as `sonnarius::build_tree::<name>`
# (const char*, declared in tests/support/common/build_tree.h and tools/build_tree.h). They are
# defined in one small generated source compiled on its own, not in compile definitions: a path in
# a command line or in a batch's text makes that compile miss the compiler cache in a clone in
# another folder, and the costliest test batches would be compiled again on every such clone.
function(sonnarius_build_paths target)
  set(content "// Generated by CMake: where this build tree keeps what ${target} runs or reads.\n")
  string(APPEND content "namespace sonnarius::build_tree {\n")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name path)
    string(APPEND content "extern const char* const ${name};\nconst char* const ${name} = \"${path}\";\n")
  endwhile()
  string(APPEND content "}  // namespace sonnarius::build_tree\n")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_build_paths.cpp)
  file(GENERATE OUTPUT ${out} CONTENT "${content}")
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} TARGET_DIRECTORY ${target} PROPERTIES GENERATED ON SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# sonnarius_test_uses(<target> <targets>...): the programs and generated data <target>'s tests run
# or read, built before it. A ThreadSanitizer tree runs only the "Concurrency" suites, which use
# none of them, so there they are left out (the launcher alone would bring the player, the window
# toolkit and the generated pack into that tree).
function(sonnarius_test_uses target)
  if(NOT SONNARIUS_SANITIZE MATCHES "thread")
    add_dependencies(${target} ${ARGN})
  endif()
endfunction()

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

# sonnarius_library(<target> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...] [PRECOMPILE <headers>...])
# One static library per folder, made of the folder's own .cpp files, linking only what it names.
function(sonnarius_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;PRECOMPILE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  sonnarius_stage_folder(${target} ${folder})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${SONNARIUS_STAGED})
    target_compile_options(${target} PRIVATE ${SONNARIUS_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    sonnarius_precompile(${target} ${ARG_PRECOMPILE})
    sonnarius_unity(${target})
  else()
    # Headers only (test fixtures).
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${SONNARIUS_STAGED})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# sonnarius_test_program(<target> MAIN <main> SOURCES <files>... DEPS <libraries>... [PRECOMPILE <headers>...])
# What every test program shares: it sees its own folder, links GoogleTest, the real-time guard, the
# one way tests wait (tests/support/polling), a fresh and empty current folder for each test that
# fails the test naming what it left there (tests/support/current_folder) and the libraries it
# names, and is batched and precompiled like the libraries.
function(sonnarius_test_program target)
  cmake_parse_arguments(ARG "" "MAIN" "SOURCES;DEPS;PRECOMPILE" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  sonnarius_stage_folder(${target} ${folder})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${SONNARIUS_STAGED})
  target_compile_options(${target} PRIVATE ${SONNARIUS_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} ${ARG_MAIN} GTest::gtest GTest::gmock Threads::Threads
    sn_realtime_guard sn_test_polling sn_test_current_folder)
  sonnarius_precompile(${target} ${ARG_PRECOMPILE})
  sonnarius_unity(${target})
  # A checking tree compiles the test code itself with -Og: a quarter less compile time than -O1
  # for the test batches, most of the tree's compiles, while the code under test keeps -O1 and the
  # flow-based warnings (uninitialised values) still run on the tests.
  if(SONNARIUS_CHECK_TREE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og>)
  endif()
  # GoogleTest's TEST_F derives the test from its fixture: with the fixture in an anonymous namespace
  # and the test after it, a batched file is no longer the main file and GCC warns of a linkage
  # mismatch that cannot arise in a program of one translation unit per batch.
  if(SONNARIUS_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# CI runs every test pinned to one processor, with the programs it starts: a test that needs two
# processors to pass (one thread spinning until another runs) then fails in CI rather than on a
# user's machine. In a tree configured with SONNARIUS_TEST_ONE_PROCESSOR, every ctest test is
# started through scripts/one-processor.sh and asks for one slot of a processor
# (RESOURCE_GROUPS processors:1); ctest hands the slots out from the resource file that
# scripts/test.sh writes for the processors the run may use, so the tests running at once spread
# evenly over them, and the script pins the test to its processor.
option(SONNARIUS_TEST_ONE_PROCESSOR "Run each ctest test pinned to one processor (scripts/one-processor.sh)" OFF)

# ctest's limit of one ctest test, in every tree however ctest is run: a backstop for a hang that the
# tests' own waits (the poll helper's patience, runProgram's limit) did not end, never a measure of
# speed. A ctest test of one test or of a share of a program's tests gets SONNARIUS_TEST_LIMIT (a
# share that passes in a few minutes on an idle machine took 905 s on 8 cores at load 45); a window
# program run whole in one process (a tree without SONNARIUS_TEST_SHARDS) gets it once for every
# SONNARIUS_TESTS_PER_LIMIT of its tests: 61 of test_player_windows's tests took 1,790 s on one
# loaded processor, 29 s each, where 16 to a limit give each 112 s.
set(SONNARIUS_TEST_LIMIT 1800 CACHE STRING "ctest's limit of a ctest test of one test or a share of a program's, in seconds")
set(SONNARIUS_TESTS_PER_LIMIT 16)

# sonnarius_add_test(<name> <command>...): add_test as every test of the tree is added, under ctest's
# limit. The command names a program by its path ($<TARGET_FILE:...>), not by its target.
function(sonnarius_add_test name)
  if(SONNARIUS_TEST_ONE_PROCESSOR)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/one-processor.sh ${ARGN})
    set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS processors:1)
  else()
    add_test(NAME ${name} COMMAND ${ARGN})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${SONNARIUS_TEST_LIMIT})
endfunction()

# sonnarius_whole_program_limit(<variable> <sources>...): ctest's limit of a ctest test that runs every
# test the sources define in one process: SONNARIUS_TEST_LIMIT for every SONNARIUS_TESTS_PER_LIMIT of
# them (TEST, TEST_F and TEST_P), at least once.
function(sonnarius_whole_program_limit variable)
  set(count 0)
  foreach(src IN LISTS ARGN)
    file(STRINGS ${src} defined REGEX "^TEST(_F|_P)?\\(")
    list(LENGTH defined n)
    math(EXPR count "${count} + ${n}")
  endforeach()
  math(EXPR limits "(${count} + ${SONNARIUS_TESTS_PER_LIMIT} - 1) / ${SONNARIUS_TESTS_PER_LIMIT}")
  if(limits LESS 1)
    set(limits 1)
  endif()
  math(EXPR limit "${limits} * ${SONNARIUS_TEST_LIMIT}")
  set(${variable} ${limit} PARENT_SCOPE)
endfunction()

# sonnarius_test(<target> [MAIN <library>] [FOLDERS <sub-folders>...] DEPS <libraries>... [PRECOMPILE <headers>...])
# One GoogleTest binary per library, made of the test folder's .cpp files; it sees its own folder,
# the library under test and the fixture libraries it names. MAIN replaces GoogleTest's main (a
# main that gives every test fresh owners of the layers under test). FOLDERS: a folder cut into
# sub-libraries keeps one program, made of the .cpp files of the sub-folders that mirror them (a
# program per sub-library would add its link and its process starts to every sanitizer run).
# A ThreadSanitizer tree runs only the suites whose name ends in "Concurrency" (rings, queues and
# state shared between threads): there the binary is made of the files that hold such a suite, runs
# them as one test labelled "concurrency", and the `concurrency_tests` target builds every such
# binary. A folder without one still gets its target (outside `all`), so that its own CMake lines
# apply; it builds but registers nothing.
# How ctest runs a test program's tests. 0 (the default): each test in a process of its own, as its
# own ctest test, so that `ctest -R <suite>` picks single tests. N > 0: the program runs N times,
# each run taking its share of the tests; a process start of a sanitizer-built program costs more
# than most tests, so CI's sanitizer tree runs this way.
set(SONNARIUS_TEST_SHARDS 0 CACHE STRING "Processes per test program under ctest (0: one per test)")

# COST <seconds>: about how long the program's tests take in CI's tree. ctest starts the costliest
# tests first; without it, a fresh tree (no timings of its own yet) starts them in the order they
# were added, and a slow program added last runs alone at the end on one core of two.
# ALONE <Suite.Test>...: tests that take minutes, mostly waiting on other programs, each run as a
# ctest test of its own, started first, beside the program's shares instead of inside one.
# SHARDS <n>: where CI runs the programs in shares (SONNARIUS_TEST_SHARDS), a program whose tests
# take many minutes runs in n shares instead, so that no share holds one of ctest's slots for long
# and the last ones to end pack well beside each other.
function(sonnarius_test target)
  cmake_parse_arguments(ARG "" "MAIN;COST;SHARDS" "DEPS;PRECOMPILE;ALONE;FOLDERS" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_FOLDERS)
    file(GLOB sub_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND srcs ${sub_srcs})
  endforeach()
  set(thread_tree OFF)
  if(SONNARIUS_SANITIZE MATCHES "thread")
    set(thread_tree ON)
    set(concurrent)
    set(support)
    foreach(src IN LISTS srcs)
      file(STRINGS ${src} suites REGEX "TEST(_F|_P)?\\([A-Za-z0-9_]*Concurrency," LIMIT_COUNT 1)
      file(STRINGS ${src} anyTest REGEX "^TEST(_F|_P)?\\(" LIMIT_COUNT 1)
      if(suites)
        list(APPEND concurrent ${src})
      elseif(NOT anyTest)
        # A file without tests is the folder's own fixture code, which the suites may use.
        list(APPEND support ${src})
      endif()
    endforeach()
    if(concurrent)
      set(srcs ${concurrent} ${support})
    endif()
  endif()
  sonnarius_test_program(${target} MAIN ${ARG_MAIN} SOURCES ${srcs} DEPS ${ARG_DEPS} PRECOMPILE ${ARG_PRECOMPILE})
  set(test_properties)
  if(ARG_COST)
    list(APPEND test_properties COST ${ARG_COST})
  endif()
  if(thread_tree)
    if(NOT concurrent)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
    set_property(GLOBAL APPEND PROPERTY SONNARIUS_CONCURRENCY_TESTS ${target})
    sonnarius_add_test(${target}.Concurrency $<TARGET_FILE:${target}> --gtest_filter=*Concurrency.* --gtest_brief=1)
    set_tests_properties(${target}.Concurrency PROPERTIES LABELS concurrency
      ENVIRONMENT "SONNARIUS_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" ${test_properties})
  elseif(SONNARIUS_TEST_SHARDS GREATER 0)
    # CI: the program's tests in its shares of processes (GoogleTest's own sharding), each
    # one ctest test named <target>.shard<i>.
    set(filter)
    foreach(test IN LISTS ARG_ALONE)
      set(name ${target}.${test})
      sonnarius_add_test(${name} $<TARGET_FILE:${target}> --gtest_brief=1 --gtest_filter=${test})
      # A name that no longer matches a test must not pass by running nothing.
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "SONNARIUS_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}"
        FAIL_REGULAR_EXPRESSION "\\] 0 tests from" ${test_properties} COST 100000)
      string(APPEND filter ":${test}")
    endforeach()
    set(shard_filter)
    if(filter)
      string(SUBSTRING "${filter}" 1 -1 filter)
      set(shard_filter --gtest_filter=-${filter})
    endif()
    set(shards ${SONNARIUS_TEST_SHARDS})
    if(ARG_SHARDS)
      set(shards ${ARG_SHARDS})
    endif()
    math(EXPR last "${shards} - 1")
    foreach(shard RANGE ${last})
      set(name ${target}.shard${shard})
      sonnarius_add_test(${name} $<TARGET_FILE:${target}> --gtest_brief=1 ${shard_filter})
      set_tests_properties(${name} PROPERTIES ENVIRONMENT
        "SONNARIUS_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}"
        ${test_properties})
    endforeach()
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "SONNARIUS_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" TIMEOUT ${SONNARIUS_TEST_LIMIT}
      ${test_properties})
  endif()
endfunction()

# The library target of each source folder, in layering order. The toolkit libraries (sn_gui, the
# player's sn_windows and the launcher's sn_app) are left out: only the programs that open windows
# link them.
set(SONNARIUS_LIBRARIES
  sn_common sn_platform sn_base sn_midifile sn_organ sn_settings sn_logic sn_registration sn_designer sn_samples
  sn_pages sn_loading sn_engine_kernels sn_engine_voice sn_engine_polyphony sn_engine_living sn_engine_render sn_engine_block
  sn_audio sn_measure sn_program sn_texts sn_pack sn_procedure)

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

# sonnarius_window_test(<target> DEPS <libraries>... [PRECOMPILE <headers>...] [SMALL_SCREEN <suite>]
#                       [ON_SCREEN <suite>] [DIALOGS <suite>] [SHRINKING <suite>] [LARGE_FONT <suite>]
#                       [COST <seconds>])
# The window tests of a library: one GoogleTest program whose main starts a window manager and the
# toolkit, run as one ctest test under its own virtual X server (xvfb-run -a), so the other test
# programs need no display; where CI runs the programs in shares (SONNARIUS_TEST_SHARDS), as that
# many, <target>.shard<i>, each under an X server of its own.
# SMALL_SCREEN: that suite runs apart, as <target>.small_screen, on a virtual screen of 800 x 600
# (its tests skip on a larger screen, which that run counts as a failure).
# ON_SCREEN: that suite (the table of every window as the screen shows it) runs apart three times,
# as <target>.on_screen_800x600, <target>.on_screen_1280x1024 and <target>.on_screen_scale2 (1280 x
# 1024 at GDK_SCALE=2).
# DIALOGS: that suite (every box and dialog judged against the screen's work area) runs apart three
# times, as <target>.dialogs_800x600, <target>.dialogs_800x600_scale2 and
# <target>.dialogs_1366x768_scale2 (the last two at GDK_SCALE=2: at 800 x 600 the desktop's file
# dialog asks for more than the screen holds).
# SHRINKING: that suite runs apart as <target>.shrinking_screen on a nested X server of 1600 x 1200
# whose screen its tests make smaller through RandR (tests/support/gui/nested_screen.sh, Xephyr:
# Xvfb's screen cannot be resized); its tests skip where it cannot, which that run counts as a failure.
# TWO_MONITORS: that suite runs apart as <target>.two_monitors on a nested X server of two screens of
# 640 x 1024 side by side, joined as one desktop of two monitors (nested_screen.sh 640x1024+640x1024).
# LARGE_FONT: that suite runs apart as <target>.large_font on a virtual screen of 1024 x 768 whose
# desktop gives a font of 16 points (SONNARIUS_TEST_DESKTOP_FONT: the window tests' main writes it
# into the desktop's settings.ini, as a person's choice of a large font does).
# COST: as for sonnarius_test, for the program's main run (the runs apart are short), so that a
# fresh tree starts it among the first rather than last, alone at the end.
# It has no "Concurrency" suite, so a ThreadSanitizer tree leaves it out of `all`.
# One suite of a window test program run apart, as ctest test <target>.<name>: under xvfb-run with a
# screen of `screen` (WxHxD), through the command ARGN gives before the program (the nested X server's
# script), the suite alone; `fail` fails the run besides its exit code, `env` is its environment.
function(sonnarius_window_run_apart target name screen suite fail env)
  sonnarius_add_test(${target}.${name} ${SONNARIUS_XVFB_RUN} -a -s "-screen 0 ${screen}" ${ARGN}
    $<TARGET_FILE:${target}> --gtest_filter=${suite}.*)
  set_tests_properties(${target}.${name} PROPERTIES FAIL_REGULAR_EXPRESSION "${fail}" ENVIRONMENT "${env}")
endfunction()

function(sonnarius_window_test target)
  cmake_parse_arguments(ARG "" "SMALL_SCREEN;ON_SCREEN;DIALOGS;SHRINKING;TWO_MONITORS;LARGE_FONT;COST" "DEPS;PRECOMPILE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  sonnarius_test_program(${target} MAIN sn_test_gui_main SOURCES ${srcs} DEPS ${ARG_DEPS} PRECOMPILE ${ARG_PRECOMPILE})
  if(SONNARIUS_SANITIZE MATCHES "thread")
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  find_program(SONNARIUS_XVFB_RUN xvfb-run REQUIRED)
  set(environment "SONNARIUS_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/gui/toolkit.supp:print_suppressions=0")
  # What fails a run apart whose tests must run: none ran, or one skipped. No bracket in it: CMake does
  # not split a list at a ";" that lies between brackets, and "\\] 0 tests from;\\[  SKIPPED \\]"
  # was one pattern that never matched, so skipped runs passed.
  set(ran_none_or_skipped " 0 tests from ;  SKIPPED ")
  set(apart)
  if(ARG_SMALL_SCREEN)
    list(APPEND apart ${ARG_SMALL_SCREEN}.*)
    sonnarius_window_run_apart(${target} small_screen 800x600x24 ${ARG_SMALL_SCREEN} "${ran_none_or_skipped}"
      "${environment}")
  endif()
  if(ARG_ON_SCREEN)
    list(APPEND apart ${ARG_ON_SCREEN}.*)
    foreach(screen 800x600 1280x1024 scale2)
      set(size ${screen})
      set(scale "")
      if(screen STREQUAL "scale2")
        set(size 1280x1024)
        set(scale ";GDK_SCALE=2")
      endif()
      sonnarius_window_run_apart(${target} on_screen_${screen} ${size}x24 ${ARG_ON_SCREEN} "\\] 0 tests from"
        "${environment}${scale}")
    endforeach()
  endif()
  if(ARG_DIALOGS)
    list(APPEND apart ${ARG_DIALOGS}.*)
    foreach(screen 800x600 800x600_scale2 1366x768_scale2)
      set(size ${screen})
      set(scale "")
      if(screen MATCHES "_scale2$")
        string(REPLACE "_scale2" "" size ${screen})
        set(scale ";GDK_SCALE=2")
      endif()
      sonnarius_window_run_apart(${target} dialogs_${screen} ${size}x24 ${ARG_DIALOGS} "\\] 0 tests from"
        "${environment}${scale}")
    endforeach()
  endif()
  if(ARG_TWO_MONITORS)
    find_program(SONNARIUS_XEPHYR Xephyr REQUIRED)
    list(APPEND apart ${ARG_TWO_MONITORS}.*)
    sonnarius_window_run_apart(${target} two_monitors 1600x1200x24 ${ARG_TWO_MONITORS} "${ran_none_or_skipped}"
      "${environment}" bash ${PROJECT_SOURCE_DIR}/tests/support/gui/nested_screen.sh 640x1024+640x1024)
  endif()
  if(ARG_LARGE_FONT)
    list(APPEND apart ${ARG_LARGE_FONT}.*)
    sonnarius_window_run_apart(${target} large_font 1024x768x24 ${ARG_LARGE_FONT} "${ran_none_or_skipped}"
      "${environment};SONNARIUS_TEST_DESKTOP_FONT=DejaVu Sans 16")
  endif()
  if(ARG_SHRINKING)
    find_program(SONNARIUS_XEPHYR Xephyr REQUIRED)
    list(APPEND apart ${ARG_SHRINKING}.*)
    sonnarius_window_run_apart(${target} shrinking_screen 1600x1200x24 ${ARG_SHRINKING} "${ran_none_or_skipped}"
      "${environment}" bash ${PROJECT_SOURCE_DIR}/tests/support/gui/nested_screen.sh 1600x1200)
  endif()
  set(filter)
  if(apart)
    list(JOIN apart ":" excluded)
    set(filter --gtest_filter=-${excluded})
  endif()
  # Where CI runs the programs in shares (SONNARIUS_TEST_SHARDS), the main run too, each share under
  # a virtual X server of its own: on one processor shared with another test, the player's window
  # tests in one process took longer than ctest's limit of a share. Elsewhere the main run is the
  # whole program in one process, under a limit for its number of tests.
  set(runs ${target})
  set(shard_environment)
  sonnarius_whole_program_limit(whole_limit ${srcs})
  if(SONNARIUS_TEST_SHARDS GREATER 0)
    set(runs)
    math(EXPR last "${SONNARIUS_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      list(APPEND runs ${target}.shard${shard})
    endforeach()
  endif()
  set(shard 0)
  foreach(run IN LISTS runs)
    sonnarius_add_test(${run} ${SONNARIUS_XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${target}> ${filter})
    if(SONNARIUS_TEST_SHARDS GREATER 0)
      set(shard_environment ";GTEST_TOTAL_SHARDS=${SONNARIUS_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
      math(EXPR shard "${shard} + 1")
    endif()
    # The toolkit's libraries keep caches for the life of the process: their leaks are not ours.
    set_tests_properties(${run} PROPERTIES ENVIRONMENT "${environment}${shard_environment}")
    if(NOT SONNARIUS_TEST_SHARDS GREATER 0)
      set_tests_properties(${run} PROPERTIES TIMEOUT ${whole_limit})
    endif()
    if(ARG_COST)
      set_tests_properties(${run} PROPERTIES COST ${ARG_COST})
    endif()
  endforeach()
endfunction()
