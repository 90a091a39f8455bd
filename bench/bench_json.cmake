# nlohmann::json is the reference the JSON readers are measured against; only the benchmark uses it.
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(${BENCH_TARGET} PRIVATE nlohmann_json::nlohmann_json)
