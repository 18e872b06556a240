# word_map_bench: what a look-up and an insert of the word map cost, for new
# keywords, for keywords it holds, and for rows from several chunk threads.
add_executable(word_map_bench ${CMAKE_CURRENT_LIST_DIR}/word_map_bench.cpp)
target_link_libraries(word_map_bench PRIVATE suggest_pipeline benchmark::benchmark Threads::Threads)
