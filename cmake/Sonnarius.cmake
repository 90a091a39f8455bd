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

# sonnarius_library(<target> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...])
# One static library per folder, made of the folder's own .cpp files.
function(sonnarius_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${SONNARIUS_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# sonnarius_test(<target> DEPS <libraries>...)
# One GoogleTest binary per library, made of the test folder's .cpp files.
function(sonnarius_test target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${srcs})
  target_compile_options(${target} PRIVATE ${SONNARIUS_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "SONNARIUS_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# sonnarius_bench(<target> DEPS <libraries>...) : one Google Benchmark binary per .cpp name.
function(sonnarius_bench target source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${target} ${source})
  target_compile_options(${target} PRIVATE ${SONNARIUS_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
endfunction()
