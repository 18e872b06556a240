# The private MariaDB server of the database tests (tests/support/mariadb_server.h).
add_library(suggest_test_mariadb STATIC ${CMAKE_CURRENT_LIST_DIR}/mariadb_server.cpp)
target_link_libraries(suggest_test_mariadb PUBLIC suggest_pipeline)
target_compile_definitions(suggest_test_mariadb PRIVATE
  SUGGEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  SUGGEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
