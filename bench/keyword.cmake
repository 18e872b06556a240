# keyword_bench: per-keyword cost of every step a statistics row goes through,
# on one core, with the real t2s conversion data of the source tree.
add_executable(keyword_bench ${CMAKE_CURRENT_SOURCE_DIR}/keyword_bench.cpp)
target_link_libraries(keyword_bench PRIVATE suggest_pipeline suggest_text benchmark::benchmark)
target_compile_definitions(keyword_bench PRIVATE
  SUGGEST_CONVERSION_DATA_DIR="${SUGGEST_SOURCE_DATA_DIR}")
