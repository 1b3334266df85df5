// The followed colleagues' pictures: the "follow_avatars" catalog of a connection, refreshed at
// the end of a follow-up round when it is a day old or lacks someone followed.
//
// avatar_step blocks on one Odoo call: run it on the round's worker thread, without any lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/cache/cache.h"
#include "core/common/result.h"
#include "core/odoo/api.h"

namespace qv {

// Longest picture text accepted, white space removed.
inline constexpr std::size_t AVATAR_MAX_BYTES = 262144;

// The "data:" URL of an "avatar_128" text, or the reason it is refused. The whole text must be
// standard base64 and decode to a PNG, JPEG, GIF, WEBP or SVG picture.
Result<std::string> avatar_data_url(std::string_view avatar_128);

struct AvatarOutcome {
    std::uint64_t calls = 0;
    std::optional<std::string> failure;  // for the round's failures
};

// Brings the connection's "follow_avatars" in line with `personas`. Never fails the round.
// `still_current` is asked under the Cache lock before each write; when it answers false (the
// settings moved on while Odoo was read) nothing is written. Empty: always true.
AvatarOutcome avatar_step(Cache& cache, OdooApi& api, std::string_view instance, std::string_view monogram,
                          const std::vector<std::int64_t>& personas,
                          const std::function<bool()>& still_current = {});

}  // namespace qv
