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


# The library target of each source folder, in layering order.
set(SONNARIUS_LIBRARIES
  sn_common sn_platform sn_foundation sn_logic sn_designer sn_samples sn_stream sn_engine sn_host
  sn_registration sn_windows sn_measure sn_pack sn_procedure sn_app)

# Links every library that exists so far (tools and benchmarks see the whole system).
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
