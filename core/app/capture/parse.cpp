#include "core/app/capture/parse.h"

#include <fmt/format.h>
#include <glib.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "core/common/utf8.h"

namespace qv::capture {
namespace {

using namespace std::chrono;

// Each ill-formed byte stands as U+FFFD and everything else decodes as it is, so that no input
// is refused, one stray byte costs no other character, and positions stay in range.
std::u32string decode_lossy(std::string_view text) {
    if (auto cps = utf8::decode(text)) return std::move(*cps);
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t len = b < 0x80                 ? 1
                                : b >= 0xC2 && b <= 0xDF ? 2
                                : b >= 0xE0 && b <= 0xEF ? 3
                                : b >= 0xF0 && b <= 0xF4 ? 4
                                                         : 0;
        if (len && i + len <= text.size())
            if (auto one = utf8::decode(text.substr(i, len)); one && one->size() == 1) {
                out.push_back(one->front());
                i += len;
                continue;
            }
        out.push_back(char32_t{0xFFFD});
        ++i;
    }
    return out;
}

char32_t strip_accent(char32_t c) {
    switch (c) {
        case U'à':
        case U'á':
        case U'â':
        case U'ä':
            return U'a';
        case U'è':
        case U'é':
        case U'ê':
        case U'ë':
            return U'e';
        case U'ì':
        case U'í':
        case U'î':
        case U'ï':
            return U'i';
        case U'ñ':
            return U'n';
        case U'ò':
        case U'ó':
        case U'ô':
        case U'ö':
            return U'o';
        case U'ù':
        case U'ú':
        case U'û':
        case U'ü':
            return U'u';
        default:
            return c;
    }
}

// Folded text and, for each of its characters, the position of the character of the line it
// came from: lower-casing may lengthen the text ("İ" gives two characters), so positions found
// in the folded text are mapped back through `origin`, never used as they are.
struct Folded {
    std::u32string text;
    std::vector<std::size_t> origin;

    // The span of the line that folded characters [begin, end) came from.
    std::pair<std::size_t, std::size_t> line_span(std::size_t begin, std::size_t end) const {
        return {origin[begin], origin[end - 1] + 1};
    }
};

Folded fold(std::u32string_view line) {
    Folded out;
    out.text.reserve(line.size());
    out.origin.reserve(line.size());
    // Lower-cased first, with the app's own mapping, so that "MAÑANA" meets "manana" too.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const std::size_t from = out.text.size();
        utf8::append_lower(line, i, out.text);
        for (std::size_t k = from; k < out.text.size(); ++k) {
            out.text[k] = strip_accent(out.text[k]);
            out.origin.push_back(i);
        }
    }
    return out;
}

std::u32string fold_word(std::u32string_view word) {
    return fold(word).text;
}

bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

void erase(std::u32string& line, std::pair<std::size_t, std::size_t> span) {
    line.erase(span.first, span.second - span.first);
}

// Removes the first match of `folded_word` from `line`; false when there is none.
bool remove_match(std::u32string& line, std::u32string_view folded_word) {
    if (folded_word.empty()) return false;
    const Folded f = fold(line);
    const auto at = f.text.find(folded_word);
    if (at == std::u32string::npos) return false;
    erase(line, f.line_span(at, at + folded_word.size()));
    return true;
}

std::optional<std::string> take_hint(std::u32string& line, char32_t marker) {
    // Only a marker that starts a word: the "@" of an e-mail address names no account.
    std::size_t at = line.find(marker);
    while (at != std::u32string::npos && at > 0 && !utf8::is_space(line[at - 1]))
        at = line.find(marker, at + 1);
    if (at == std::u32string::npos) return std::nullopt;
    std::size_t end = at + 1;
    while (end < line.size() && !utf8::is_space(line[end])) ++end;
    if (end == at + 1) return std::nullopt;
    std::string word = utf8::encode(std::u32string_view(line).substr(at + 1, end - at - 1));
    line.erase(at, end - at);
    return word;
}

// Reads the first number of the line that is a time of day and removes it, with its am or pm,
// from where it was found.
std::optional<std::int32_t> take_time(std::u32string& line) {
    const Folded f = fold(line);
    const std::u32string& s = f.text;
    const std::size_t n = s.size();
    // Values past this are no time at all; reading stops growing there, so no digit run overflows.
    constexpr std::int64_t cap = 1'000'000;
    std::size_t i = 0;
    while (i < n) {
        if (!is_digit(s[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::int64_t hours = 0;
        while (i < n && is_digit(s[i]) && hours <= 99) hours = hours * 10 + (s[i++] - U'0');
        std::int64_t minutes = 0;
        if (i < n && s[i] == U':') {
            ++i;
            while (i < n && is_digit(s[i])) {
                minutes = std::min(cap, minutes * 10 + (s[i++] - U'0'));
            }
        }
        const std::size_t number_end = i;
        std::size_t token_end = number_end;
        std::size_t j = number_end;
        while (j < n && utf8::is_space(s[j])) ++j;
        // "am" or "pm" counts only as a word of its own: "3 amigos" is no morning.
        if (j + 1 < n && (s[j] == U'a' || s[j] == U'p') && s[j + 1] == U'm' &&
            (j + 2 == n || !g_unichar_isalpha(s[j + 2]))) {
            if (s[j] == U'p' && hours < 12) hours += 12;
            if (s[j] == U'a' && hours == 12) hours = 0;
            token_end = j + 2;
        }
        if (hours <= 23 && minutes < 60) {
            erase(line, f.line_span(start, token_end));
            return static_cast<std::int32_t>(hours * 60 + minutes);
        }
        // The rest of a long digit run is not a number of its own.
        i = number_end;
        while (i < n && is_digit(s[i])) ++i;
    }
    return std::nullopt;
}

struct DayWord {
    std::u32string_view word;
    int value;
};

constexpr std::array<DayWord, 6> DAY_WORDS{{
    {U"pasado mañana", 2},
    {U"pasado manana", 2},
    {U"mañana", 1},
    {U"manana", 1},
    {U"hoy", 0},
    {U"ayer", -1},
}};

constexpr std::array<DayWord, 9> WEEKDAYS{{
    {U"lunes", 0},
    {U"martes", 1},
    {U"miercoles", 2},
    {U"miércoles", 2},
    {U"jueves", 3},
    {U"viernes", 4},
    {U"sabado", 5},
    {U"sábado", 5},
    {U"domingo", 6},
}};

struct KindWord {
    std::u32string_view word;
    std::string_view kind;
};

constexpr std::array<KindWord, 8> KIND_WORDS{{
    {U"llamar", "activity"},
    {U"llamada", "activity"},
    {U"reunion", "event"},
    {U"reunión", "event"},
    {U"demo", "event"},
    {U"cita", "event"},
    {U"ticket", "ticket"},
    {U"incidencia", "ticket"},
}};

constexpr std::array<std::u32string_view, 7> FILLERS{U"a las", U"a la", U"el", U"la", U"para", U"de", U"a"};

std::optional<int> take_day_offset(std::u32string& line, std::chrono::year_month_day today) {
    for (const auto& d : DAY_WORDS)
        if (remove_match(line, fold_word(d.word))) return d.value;
    const int today_wd = static_cast<int>(weekday(sys_days(today)).iso_encoding()) - 1;
    for (const auto& d : WEEKDAYS) {
        if (!remove_match(line, fold_word(d.word))) continue;
        const int offset = ((d.value - today_wd) % 7 + 7) % 7;
        return offset == 0 ? 7 : offset;
    }
    return std::nullopt;
}

std::string kind_of(std::u32string_view line) {
    const std::u32string folded = fold(line).text;
    for (const auto& k : KIND_WORDS)
        if (folded.find(fold_word(k.word)) != std::u32string::npos) return std::string(k.kind);
    return "task";
}

std::string title_of(std::u32string_view line) {
    std::vector<std::u32string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && utf8::is_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !utf8::is_space(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    bool dropped = true;
    while (dropped && !words.empty()) {
        dropped = false;
        const std::u32string last = fold_word(words.back());
        const std::u32string last_two =
            words.size() >= 2 ? fold_word(words[words.size() - 2]) + U" " + last : std::u32string();
        for (std::u32string_view filler : FILLERS) {
            const std::u32string f = fold_word(filler);
            const bool two = f.find(U' ') != std::u32string::npos;
            if (two && words.size() >= 2 && last_two == f) {
                words.resize(words.size() - 2);
                dropped = true;
                break;
            }
            if (!two && last == f) {
                words.pop_back();
                dropped = true;
                break;
            }
        }
    }
    std::u32string out;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k) out.push_back(U' ');
        out.append(words[k]);
    }
    return utf8::encode(out);
}

std::u32string trim32(std::u32string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && utf8::is_space(s[b])) ++b;
    while (e > b && utf8::is_space(s[e - 1])) --e;
    return std::u32string(s.substr(b, e - b));
}

// "%Y-%m-%d"; the parser needs nothing else of the Odoo layer, which keeps its fuzz build small.
std::string day_text(year_month_day d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

}  // namespace

Json capture_parse_json(const CaptureParse& p) {
    Json out = Json::object();
    out["title"] = p.title;
    out["kind"] = p.kind;
    out["due_date"] = p.due_date ? Json(day_text(*p.due_date)) : Json(nullptr);
    out["due_time_minutes"] = p.due_time_minutes ? Json(*p.due_time_minutes) : Json(nullptr);
    out["instance_hint"] = p.instance_hint ? Json(*p.instance_hint) : Json(nullptr);
    out["project_hint"] = p.project_hint ? Json(*p.project_hint) : Json(nullptr);
    return out;
}

CaptureParse parse_capture(std::string_view text, std::chrono::year_month_day today) {
    CaptureParse out;
    std::u32string line = trim32(decode_lossy(text));
    out.instance_hint = take_hint(line, U'@');
    out.project_hint = take_hint(line, U'#');
    out.due_time_minutes = take_time(line);
    if (auto offset = take_day_offset(line, today))
        out.due_date = year_month_day(sys_days(today) + days(*offset));
    out.kind = kind_of(line);
    out.title = title_of(line);
    return out;
}

CaptureParse parse_capture(std::string_view text, const Clock& clock) {
    const auto now = floor<seconds>(clock.now());
    // GLib's local zone follows TZ (a zone name or a POSIX rule) and falls back to the system's
    // setting; a zone that cannot be read counts as UTC.
    struct ZoneUnref {
        void operator()(GTimeZone* z) const noexcept { g_time_zone_unref(z); }
    };
    const std::unique_ptr<GTimeZone, ZoneUnref> zone(g_time_zone_new_local());
    seconds offset{0};
    if (zone) {
        const gint interval =
            g_time_zone_find_interval(zone.get(), G_TIME_TYPE_UNIVERSAL, now.time_since_epoch().count());
        if (interval >= 0) offset = seconds{g_time_zone_get_offset(zone.get(), interval)};
    }
    return parse_capture(text, year_month_day(floor<days>(now + offset)));
}

std::string fold_for_match(std::string_view text) {
    return utf8::encode(fold(decode_lossy(text)).text);
}

std::optional<std::string> take_hint_word(std::string& line, char marker) {
    std::u32string cps = decode_lossy(line);
    auto word = take_hint(cps, static_cast<unsigned char>(marker));
    if (word) line = utf8::encode(cps);
    return word;
}

std::string remove_first_match(std::string_view line, std::string_view folded_word) {
    std::u32string cps = decode_lossy(line);
    if (!remove_match(cps, decode_lossy(folded_word))) return std::string(line);
    return utf8::encode(cps);
}

}  // namespace qv::capture
