# The generated data pack is the benchmark's input.
sonnarius_build_paths(${BENCH_TARGET} perftestPack ${SONNARIUS_PERFTEST_PACK})
add_dependencies(${BENCH_TARGET} perftest_data)
