# sonnarius_engine_library(<target> DEPS <libraries>...): a sub-library of the engine, with the
# engine's floating-point rules.
function(sonnarius_engine_library target)
  sonnarius_library(${target} ${ARGN})
  # Multiply-adds are fused only where a kernel says so, so that the narrow and the wide forms and
  # the lane-by-lane and the gathered filter paths compute the same operations.
  target_compile_options(${target} PRIVATE -ffp-contract=off)
  # The block loops (gains, copies, bus adds) are vectorised with the cost model that allows a
  # remainder loop; element-wise vector code computes the same values as the scalar loop. The flag
  # is GCC's; clang (the fuzzing tree) vectorises such loops by its own cost model.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fvect-cost-model=dynamic)
  endif()
endfunction()
