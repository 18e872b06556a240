# indexer_bench: how fast the bulk indexer takes requests from many senders,
# and how many documents per second reach a stand-in node through it, beside
# the reference design it replaced (bench/reference/).
add_executable(indexer_bench
  ${CMAKE_CURRENT_LIST_DIR}/indexer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reference/mailbox_indexer.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/standin_process.cpp)
target_link_libraries(indexer_bench PRIVATE suggest_index suggest_support CURL::libcurl Threads::Threads)
target_compile_definitions(indexer_bench PRIVATE SUGGEST_STANDIN_PATH="$<TARGET_FILE:es-standin>")
add_dependencies(indexer_bench es-standin)
