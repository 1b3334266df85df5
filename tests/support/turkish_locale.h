// Puts the process in a Turkish character-type locale while it lives (tests only; one at a
// time, on the test's thread). GLib picks its Turkish case rules from the locale's name alone,
// so a copy of the C.UTF-8 data under the name "tr_TR.UTF-8" is enough, and the machine needs
// no generated Turkish locale.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace qv::test {

class TurkishLocale {
  public:
    TurkishLocale() {
        const std::filesystem::path c_utf8 = "/usr/lib/locale/C.utf8";
        std::error_code ec;
        if (!std::filesystem::is_directory(c_utf8, ec)) return;
        std::filesystem::copy(c_utf8, dir_.path() / "tr_TR.UTF-8", std::filesystem::copy_options::recursive,
                              ec);
        if (ec) return;
        if (const char* old = std::getenv("LOCPATH")) old_locpath_ = old;
        ::setenv("LOCPATH", dir_.path().c_str(), 1);
        old_locale_ = std::setlocale(LC_CTYPE, nullptr);
        active_ = std::setlocale(LC_CTYPE, "tr_TR.UTF-8") != nullptr;
    }
    ~TurkishLocale() {
        std::setlocale(LC_CTYPE, old_locale_.c_str());
        if (old_locpath_)
            ::setenv("LOCPATH", old_locpath_->c_str(), 1);
        else
            ::unsetenv("LOCPATH");
    }
    TurkishLocale(const TurkishLocale&) = delete;
    TurkishLocale& operator=(const TurkishLocale&) = delete;

    // False when the machine has no C.UTF-8 data to copy; the caller skips.
    bool active() const { return active_; }

  private:
    TempDir dir_;
    std::optional<std::string> old_locpath_;
    std::string old_locale_ = "C";
    bool active_ = false;
};

}  // namespace qv::test
