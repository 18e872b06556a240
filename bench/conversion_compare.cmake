# conversion_compare: our t2s converter against OpenCC's library (Debian's
# libopencc-dev), built only where that library is installed.
pkg_check_modules(OPENCC QUIET IMPORTED_TARGET opencc)
if(OPENCC_FOUND)
  add_executable(conversion_compare ${CMAKE_CURRENT_SOURCE_DIR}/conversion_compare.cpp)
  target_link_libraries(conversion_compare PRIVATE suggest_text PkgConfig::OPENCC)
  target_compile_definitions(conversion_compare PRIVATE
    SUGGEST_CONVERSION_DATA_DIR="${SUGGEST_SOURCE_DATA_DIR}")
endif()
