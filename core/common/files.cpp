/*
 * Replaces a file by filling a temporary sibling and renaming it over the target, and reads a file
 * whole in 16 KiB pieces. Descriptors are held by a small owner that closes them on every return
 * path, and errno values become result errors in one function.
 */
#include "core/common/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace qv {

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, reporting the error that close() may carry for buffered writes.
    bool close() {
        const int fd = fd_;
        // Given up before closing, so that the destructor does not close the same number again
        // after another thread may have received it.
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

std::unexpected<Error> system_error(int err) {
    if (err == ENOSPC || err == EDQUOT) return fail(std::string(DISK_FULL_TEXT));
    return fail(std::error_code(err, std::system_category()).message());
}

}  // namespace

Status<> write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                               const std::function<void()>& before_rename) {
    // In the target's own folder, because a rename is atomic only within one file system.
    std::string temp = (path.parent_path() / (path.filename().string() + ".tmp-XXXXXX")).string();
    // mkstemp creates the file with mode 0600.
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return system_error(errno);

    // Takes the error by value: errno is read at the call, before unlink can change it.
    auto abandon = [&](int err) {
        ::unlink(temp.c_str());
        return system_error(err);
    };

    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd.get(), contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        // A write may take only part: if 4,096 of 10,000 bytes go, the next turn starts at offset
        // 4,096 with 5,904 left.
        written += static_cast<std::size_t>(n);
    }
    // Flushed before the rename; otherwise a crash could leave the final name on data that never
    // reached the disk.
    if (::fsync(fd.get()) != 0) return abandon(errno);
    if (!fd.close()) return abandon(errno);

    if (before_rename) before_rename();

    if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);

    // Make the rename itself durable; a failure here leaves a complete file either way.
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only a missing file is none; an empty file gives an empty string.
        if (errno == ENOENT) return std::nullopt;
        return system_error(errno);
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace qv
