/*
 * Turns the picture texts Odoo returns for followed people into data URLs and keeps them in a
 * catalog of the connection. avatar_step first looks at the stored catalog under the cache lock,
 * lets the lock go for the Odoo read, and takes it again to write the result. Each text loses its
 * white space, then passes a size limit, a strict base64 decode and a look at the leading bytes.
 * The decoded bytes serve only to find the picture type, because the URL carries the cleaned
 * base64 text itself.
 */
#include "core/app/follow/avatars.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app/cache/catalogs.h"
#include "core/app/follow/cache.h"
#include "core/common/log.h"
#include "core/common/utf8.h"
#include "core/odoo/readers.h"

namespace qv {

namespace {

// The comparison with it is strict, so a catalog of exactly 86400 seconds is read again.
constexpr std::int64_t AVATAR_MAX_AGE_SECONDS = 86400;

// Gives the 6-bit value of a character, or -1 for one outside the alphabet. '=' gives -1 too, so
// decode_base64 has to deal with padding before it calls this.
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64 with padding, the whole text: a picture that is valid only at its start
// would reach the page broken or as something else.
Result<std::string> decode_base64(std::string_view text) {
    // Lets the loop below read four characters at a time without a bounds check.
    if (text.size() % 4 != 0) return fail(fmt::format("longitud {} no es múltiplo de 4", text.size()));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::array<int, 4> v{};
        int pad = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const unsigned char c = static_cast<unsigned char>(text[i + j]);
            // Padding counts only in the third and fourth place of the last group. An '=' anywhere
            // else goes on to base64_value and is refused there.
            if (c == '=' && last && j >= 2) {
                ++pad;
                v[j] = 0;
                continue;
            }
            // After a first '=' the group may hold only more '=': "TQ=A" fails at position 3.
            if (pad > 0 || (v[j] = base64_value(c)) < 0)
                return fail(fmt::format("carácter no válido en la posición {}", i + j));
        }
        // Four 6-bit values form one 24-bit number, emitted from its top byte down: "TWFu" gives
        // 19, 22, 5 and 46, hence the bytes 77, 97 and 110.
        const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) |
                                (static_cast<std::uint32_t>(v[1]) << 12) |
                                (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        // Each '=' takes one byte off the end, so "TQ==" yields the single byte 77.
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The binary signatures are tried first; bytes that match none of them are then read as text that
// may be SVG. None makes avatar_data_url refuse the picture.
std::optional<std::string_view> media_type(std::string_view bytes) {
    auto starts = [&](std::string_view sig) { return bytes.starts_with(sig); };
    if (bytes.size() > 3) {
        if (starts("\x89PNG")) return "image/png";
        if (starts("\xFF\xD8\xFF")) return "image/jpeg";
        if (starts("GIF8")) return "image/gif";
        // RIFF is a container that other formats share, so the name at offset 8 decides. The size
        // test comes first because substr throws when its start lies past the end.
        if (bytes.size() >= 12 && starts("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    } else if (bytes == "\xFF\xD8\xFF") {
        return "image/jpeg";
    }
    std::string_view text = bytes;
    // A byte order mark and leading white space may stand before the markup, so both are skipped
    // before the comparison.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (text.starts_with("<svg") || text.starts_with("<?xml")) return "image/svg+xml";
    return std::nullopt;
}

}  // namespace

Result<std::string> avatar_data_url(std::string_view avatar_128) {
    std::string clean;
    clean.reserve(avatar_128.size());
    if (auto code_points = utf8::decode(avatar_128)) {
        // Any Unicode white space, not only ASCII: a no-break space or a line separator pasted into
        // the picture's text is still only layout.
        std::erase_if(*code_points, utf8::is_space);
        clean = utf8::encode(*code_points);
    } else {
        // Ill-formed text cannot be base64; only ASCII space is taken out before the check says so.
        for (char c : avatar_128)
            if (!is_space(static_cast<unsigned char>(c))) clean.push_back(c);
    }
    if (clean.empty()) return fail("avatar vacío");
    // The limit applies to the base64 text, not to the picture: 262144 characters decode to at
    // most 196608 bytes.
    if (clean.size() > AVATAR_MAX_BYTES)
        return fail(fmt::format("avatar demasiado grande ({} bytes)", clean.size()));
    auto bytes = decode_base64(clean);
    if (!bytes) return fail(fmt::format("avatar con base64 inválido: {}", bytes.error().text()));
    auto type = media_type(*bytes);
    if (!type) {
        // Up to four leading bytes go into the message as numbers, since they need not be
        // printable.
        std::vector<int> first;
        for (std::size_t i = 0; i < std::min<std::size_t>(4, bytes->size()); ++i)
            first.push_back(static_cast<unsigned char>((*bytes)[i]));
        return fail(fmt::format("avatar de tipo desconocido (empieza por [{}])", fmt::join(first, ", ")));
    }
    return fmt::format("data:{};base64,{}", *type, clean);
}

AvatarOutcome avatar_step(Cache& cache, OdooApi& api, std::string_view instance, std::string_view monogram,
                          const std::vector<std::int64_t>& personas,
                          const std::function<bool()>& still_current) {
    AvatarOutcome out;
    const auto stale = [&] { return still_current && !still_current(); };
    if (personas.empty()) {
        auto locked = cache.lock();
        if (stale()) return out;
        // With nobody followed the catalog is removed and Odoo is not asked, so calls stays 0. A
        // failed delete is not reported.
        if (auto stmt = locked->prepare("DELETE FROM catalogs WHERE instance = ?1 AND name = ?2"))
            if (stmt->bind_all(instance, CATALOG_FOLLOW_AVATARS)) (void)stmt->run();
        return out;
    }
    std::optional<std::pair<FollowAvatars, std::int64_t>> stored;
    {
        auto locked = cache.lock();
        stored = catalog_fresh(locked.conn(), instance);
    }
    // A person stored as null still counts as contained, so a colleague without a picture does not
    // cause a new read in each round.
    if (stored && stored->second < AVATAR_MAX_AGE_SECONDS &&
        std::all_of(personas.begin(), personas.end(), [&](auto id) { return stored->first.contains(id); }))
        return out;

    FollowAvatars avatars;
    std::optional<std::string> failure;
    // No lock is held during this call, so the settings may change meanwhile; that is why stale()
    // is asked before the write below.
    auto rows = api.read("res.users", personas, {"id", "avatar_128"});
    if (rows) {
        for (const Json& row : *rows) {
            auto id = row.is_object() ? row_id(row) : std::nullopt;
            if (!id) continue;
            auto it = row.find("avatar_128");
            if (it == row.end() || !it->is_string()) {
                // Odoo sends false for an empty field, so anything but a string means there is no
                // picture.
                avatars[*id] = std::nullopt;
                continue;
            }
            auto url = avatar_data_url(it->get<std::string>());
            if (!url)
                logf("[seguimiento] avatar de {} en {} descartado: {}", *id, instance, url.error().text());
            avatars[*id] = url ? std::optional<std::string>(std::move(*url)) : std::nullopt;
        }
    } else {
        // A failed read keeps the pictures already stored, but only those of people still
        // followed.
        if (stored)
            for (auto& [id, url] : stored->first)
                if (std::find(personas.begin(), personas.end(), id) != personas.end())
                    avatars[id] = std::move(url);
        failure = fmt::format("avatares: {}", error_kind_name(rows.error().kind));
    }
    // Gives every followed person an entry without touching those already set. The completeness
    // check above relies on it: a person Odoo did not return would otherwise look missing each
    // time.
    for (std::int64_t id : personas) avatars.try_emplace(id, std::nullopt);
    {
        auto locked = cache.lock();
        // An unfollowed colleague's picture, or a switched-off connection's catalog, must not
        // come back with an answer to the old settings.
        if (stale()) {
            // The read took place, so it is counted although its answer is dropped.
            out.calls = 1;
            return out;
        }
        if (auto s = db::upsert_catalog(locked.conn(), instance, CATALOG_FOLLOW_AVATARS,
                                        dump_or(avatars_payload(avatars), "{}"));
            !s)
            failure = s.error().text();
    }
    if (!failure) {
        out.calls = 1;
        return out;
    }
    if (failure->starts_with("avatares:")) out.calls = 1;
    logf("[seguimiento] {} sin avatares: {}", monogram, *failure);
    out.failure = std::move(failure);
    return out;
}

}  // namespace qv
