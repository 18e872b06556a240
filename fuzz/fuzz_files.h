// Writing the small data files that fuzz targets build their fixtures from.
#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

inline void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), std::streamsize(text.size()));
}
