// The quick-capture line read into what it will create: title, kind, day, time and the account and
// project hints. Pure functions over the text and the given date: safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/clock.h"
#include "core/common/json.h"

namespace qv::capture {

struct CaptureParse {
    std::string title;
    std::string kind = "task";  // "task", "ticket", "event" or "activity"
    std::optional<std::chrono::year_month_day> due_date;
    std::optional<std::int32_t> due_time_minutes;  // 0..1439
    std::optional<std::string> instance_hint;
    std::optional<std::string> project_hint;

    friend bool operator==(const CaptureParse&, const CaptureParse&) = default;
};

// {title, kind, due_date, due_time_minutes, instance_hint, project_hint} in this order.
Json capture_parse_json(const CaptureParse& parse);

// Reads one typed line with `today` as the local date. Never fails; ill-formed UTF-8 reads each
// stray byte as U+FFFD.
CaptureParse parse_capture(std::string_view text, std::chrono::year_month_day today);
// The same with today taken from `clock` in the system's time zone (TZ when it is set, as every
// other program of the session reads it).
CaptureParse parse_capture(std::string_view text, const Clock& clock);

// The text compared with the table words: lower-cased by the app's full Unicode mapping (the
// same whatever the process locale), then the Spanish accents replaced by their base letter.
std::string fold_for_match(std::string_view text);

// The word after the first `marker` that starts a word (up to white space), removed from `line` together with
// the marker; none, and `line` unchanged, when the marker is missing or has no word.
std::optional<std::string> take_hint_word(std::string& line, char marker);

// `line` without the first match of the already folded `folded_word` in its folded form.
std::string remove_first_match(std::string_view line, std::string_view folded_word);

}  // namespace qv::capture
