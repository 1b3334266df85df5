// AppHost: how the core logic reaches the desktop shell without knowing it.
//
// Any thread may call every operation; each reads the settings under their lock for one read and
// releases it at once. Nothing is cached.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/settings/instance_config.h"
#include "core/common/result.h"

namespace qv {

class ConfigState;

namespace platform {
class Events;
class UrlOpener;
}  // namespace platform

class AppHost {
  public:
    virtual ~AppHost() = default;
    // A copy of the connection whose id is exactly `instance`.
    virtual std::optional<InstanceConfig> instance(std::string_view instance) = 0;
    virtual bool has_instances() = 0;
    // Web links only (http, https), handed to the desktop as one argument.
    virtual Status<> open_url(std::string_view url) = 0;
    // "sync:hint" to every window; a failure to emit is dropped.
    virtual void emit_sync_hint() = 0;
    // "en" or "es".
    virtual std::string language() = 0;
};

// The application's AppHost over the settings and the shell's services. The opener and the
// events take the work to the main thread themselves.
class ShellAppHost final : public AppHost {
  public:
    using Languages = std::function<std::vector<std::string>()>;

    ShellAppHost(ConfigState& config, platform::UrlOpener& opener, platform::Events& events,
                 Languages languages)
        : config_(config), opener_(opener), events_(events), languages_(std::move(languages)) {}

    std::optional<InstanceConfig> instance(std::string_view instance) override;
    bool has_instances() override;
    Status<> open_url(std::string_view url) override;
    void emit_sync_hint() override;
    std::string language() override;

  private:
    ConfigState& config_;
    platform::UrlOpener& opener_;
    platform::Events& events_;
    Languages languages_;
};

}  // namespace qv
