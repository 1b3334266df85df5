// A small file system (a 2 MB tmpfs, or a 6 MB ext4 with 1 KiB blocks on a loop device) mounted on
// a fresh folder and unmounted on destruction, for data folders that fill up. Mounting needs root:
// mounted() is false elsewhere, and why() says what was refused. The test's thread only.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace qv::test {

class SmallFs {
  public:
    explicit SmallFs(bool loop_ext4);
    ~SmallFs();
    SmallFs(const SmallFs&) = delete;
    SmallFs& operator=(const SmallFs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& dir() const { return mnt_; }

    // Writes a filler file until the file system refuses another byte.
    void fill();
    // Removes the fillers.
    void drain();

  private:
    TempDir outer_;
    std::filesystem::path mnt_;
    bool mounted_ = false;
    std::string why_;
    int fillers_ = 0;
};

}  // namespace qv::test
