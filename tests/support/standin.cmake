# suggest_test_standin: starts the es-standin binary for tests and talks to it.
add_library(suggest_test_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/standin_process.cpp)
target_link_libraries(suggest_test_standin PUBLIC suggest_support CURL::libcurl Threads::Threads)
target_compile_definitions(suggest_test_standin PRIVATE SUGGEST_STANDIN_PATH="$<TARGET_FILE:es-standin>")
add_dependencies(suggest_test_standin es-standin)
