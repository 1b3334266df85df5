// The user's own marks on items: the one table that cannot be rebuilt from Odoo.
#include <charconv>

#include <fmt/format.h>

#include "core/app/cache/db.h"
#include "core/common/sha256.h"

namespace qv::db {

namespace {

// A signed 64-bit decimal: optional sign, then digits only; anything else reads as 0.
std::int64_t parse_id(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    size_t digits_from = s.front() == '-' ? 1 : 0;
    if (digits_from == s.size()) return 0;
    for (size_t i = digits_from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return 0;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return 0;
    return value;
}

std::string_view instance_part(std::string_view uid) {
    auto colon = uid.find(':');
    return colon == std::string_view::npos ? std::string_view{} : uid.substr(0, colon);
}

}  // namespace

std::string sync_key_of(std::string_view uid) {
    std::string_view instance;
    std::string_view rest = uid;
    if (auto first = uid.find(':'); first != std::string_view::npos) {
        instance = uid.substr(0, first);
        rest = uid.substr(first + 1);
    }
    std::string_view model = rest;
    std::string_view id_text = "0";
    if (auto last = rest.rfind(':'); last != std::string_view::npos) {
        model = rest.substr(0, last);
        id_text = rest.substr(last + 1);
    }
    return sha256_hex(fmt::format("{}|{}|{}", instance, model, parse_id(id_text)));
}

SqlStatus set_important(Connection& conn, std::string_view uid, bool important) {
    if (important) {
        auto stmt = conn.prepare(
            "INSERT INTO classification (uid, instance, sync_key, important, updated_at, synced_at)\n"
            "         VALUES (?1, ?2, ?3, ?4, datetime('now'), NULL)\n"
            "         ON CONFLICT(uid) DO UPDATE SET\n"
            "             important  = excluded.important,\n"
            "             updated_at = excluded.updated_at,\n"
            "             synced_at  = NULL");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto s = stmt->bind_all(uid, instance_part(uid), sync_key_of(uid), std::int64_t{1}); !s) return s;
        return stmt->run();
    }

    // A row with a hand-set urgency stays (the matrix still needs it); otherwise it goes. A failed
    // read answers its error: deleting on a guess could lose the user's urgency.
    bool keep = false;
    {
        auto read = conn.prepare("SELECT urgent FROM classification WHERE uid = ?1");
        if (!read) return std::unexpected(read.error());
        if (auto s = read->bind(1, uid); !s) return s;
        auto row = read->step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
            auto urgent = read->opt_int64(0);
            if (!urgent) return std::unexpected(urgent.error());
            keep = urgent->has_value();
        }
    }
    if (keep) {
        auto stmt = conn.prepare(
            "UPDATE classification\n"
            "                    SET important = 0, updated_at = datetime('now'), synced_at = NULL\n"
            "                  WHERE uid = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto s = stmt->bind(1, uid); !s) return s;
        return stmt->run();
    }
    auto stmt = conn.prepare("DELETE FROM classification WHERE uid = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto s = stmt->bind(1, uid); !s) return s;
    return stmt->run();
}

}  // namespace qv::db
