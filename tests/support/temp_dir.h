// A fresh folder under the system temp folder, removed with everything in it on destruction,
// and two small file helpers for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace qv::test
