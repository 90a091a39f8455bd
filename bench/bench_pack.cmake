# The generated data pack is the benchmark's input.
target_compile_definitions(${BENCH_TARGET} PRIVATE SONNARIUS_PERFTEST_PACK="${SONNARIUS_PERFTEST_PACK}")
add_dependencies(${BENCH_TARGET} perftest_data)
