# The demo organ's recordings are found and loaded as sntool render loads them.
target_sources(${BENCH_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tools/organ_samples.cpp)
