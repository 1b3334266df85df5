// The link opener of the application. Any thread.
#pragma once

#include <string_view>
#include <thread>

#include "platform/opener.h"
#include "platform/shell.h"

namespace qv::client {

// Opens links on the main thread: a call from another thread is posted there and waited for.
// Build it on the main thread; then any thread may call it.
class MainThreadOpener final : public platform::UrlOpener {
  public:
    MainThreadOpener(platform::AppShell& shell, platform::UrlOpener& inner)
        : shell_(shell), inner_(inner), main_(std::this_thread::get_id()) {}
    Status<> open_url(std::string_view url) override;

  private:
    platform::AppShell& shell_;
    platform::UrlOpener& inner_;
    std::thread::id main_;
};

}  // namespace qv::client
