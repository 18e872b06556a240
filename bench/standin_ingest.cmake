# standin_ingest_bench: how many documents per second the es-standin takes in.
add_executable(standin_ingest_bench
  ${CMAKE_CURRENT_LIST_DIR}/standin_ingest.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/standin_process.cpp)
target_link_libraries(standin_ingest_bench PRIVATE suggest_support CURL::libcurl Threads::Threads)
target_compile_definitions(standin_ingest_bench PRIVATE SUGGEST_STANDIN_PATH="$<TARGET_FILE:es-standin>")
add_dependencies(standin_ingest_bench es-standin)
