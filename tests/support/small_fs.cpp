/*
 * Mounts a small file system on a folder inside a temporary one and lets a test use up its space
 * and free it again. A refused mount leaves a reason instead of throwing, so the caller checks
 * mounted() before fill().
 */
#include "tests/support/small_fs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv::test {

SmallFs::SmallFs(bool loop_ext4) : mnt_(outer_.path() / "mnt") {
    std::filesystem::create_directory(mnt_);
    if (!loop_ext4) {
        mounted_ = ::mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=2m,mode=0700") == 0;
        if (!mounted_) why_ = std::string("tmpfs: ") + std::strerror(errno);
        return;
    }
    // 1 KiB blocks: SQLite's one byte per 4 KiB page of the WAL index leaves holes there.
    const auto image = outer_.path() / "fs.img";
    const std::string mkfs = "mkfs.ext4 -q -F -b 1024 -m 0 " + image.string() + " 6M >/dev/null 2>&1";
    const std::string mnt = "mount -o loop " + image.string() + " " + mnt_.string() + " >/dev/null 2>&1";
    if (std::system(mkfs.c_str()) != 0) {
        why_ = "mkfs.ext4 unavailable";
        return;
    }
    mounted_ = std::system(mnt.c_str()) == 0;
    if (!mounted_) why_ = "loop mount not permitted";
}

// Runs before outer_ is destroyed, so the mount is gone when the folder is removed; MNT_DETACH
// works even with files still open there.
SmallFs::~SmallFs() {
    if (mounted_) ::umount2(mnt_.c_str(), MNT_DETACH);
}

void SmallFs::fill() {
    // The number advances on every call, so repeated fills add files and drain() can rebuild each
    // name.
    const auto path = mnt_ / ("filler" + std::to_string(fillers_++));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(65536, 'x');
    // A short or refused write halves the size, from 65536 down to 1 byte, so the last gaps fill
    // too.
    for (std::size_t size = chunk.size(); size > 0; size /= 2)
        while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
    ::fsync(fd);
    ::close(fd);
}

void SmallFs::drain() {
    for (int i = 0; i < fillers_; ++i) std::filesystem::remove(mnt_ / ("filler" + std::to_string(i)));
    fillers_ = 0;
}

}  // namespace qv::test
