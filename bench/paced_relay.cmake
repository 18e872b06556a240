# paced_relay: a link of limited speed on 127.0.0.1, for scripts/bench-e2e.sh's
# run against a cluster far away.
add_executable(paced_relay ${CMAKE_CURRENT_LIST_DIR}/paced_relay.cpp)
target_link_libraries(paced_relay PRIVATE Threads::Threads)
