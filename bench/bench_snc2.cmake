# FLAC is only the yardstick of the snc2 benchmark; nothing else links it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SN_FLAC REQUIRED IMPORTED_TARGET flac)
target_link_libraries(${BENCH_TARGET} PRIVATE PkgConfig::SN_FLAC)
