/*
 * Connects the core's requests to the settings and the desktop services. The settings are read
 * afresh on each call, so a change shows in the next answer, while links and events are passed on
 * to the opener and the event channel.
 */
#include "core/app/commands/app_host.h"

#include <fmt/format.h>

#include "core/app/commands/language.h"
#include "core/app/settings/settings.h"
#include "platform/events.h"
#include "platform/opener.h"

namespace qv {

std::optional<InstanceConfig> ShellAppHost::instance(std::string_view instance) {
    auto settings = config_.lock();
    // Copied while `settings` still holds the lock, so the caller's connection does not depend on
    // the list staying unchanged.
    if (const InstanceConfig* found = settings->find_instance(instance)) return *found;
    return std::nullopt;
}

bool ShellAppHost::has_instances() {
    return !config_.lock()->instances.empty();
}

Status<> ShellAppHost::open_url(std::string_view url) {
    if (!platform::is_web_url(url)) return std::unexpected(platform::link_refused(url));
    return opener_.open_url(url);
}

void ShellAppHost::emit_sync_hint() {
    (void)events_.emit("sync:hint", Json());
}

std::string ShellAppHost::language() {
    const auto preference = commands::stored_language(config_);
    // An empty `languages_` would throw if called; it counts as an empty list instead.
    const auto languages = languages_ ? languages_() : std::vector<std::string>{};
    return std::string(commands::language_name(commands::resolve_language(preference, languages)));
}

}  // namespace qv
