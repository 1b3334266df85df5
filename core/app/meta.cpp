/*
 * Converts between stored feed data and what the front end reads. One half writes the approval and
 * document details as JSON and reads them back with strict type checks; the writers leave out
 * absent fields, and the readers accept such gaps. The other half builds a FeedEntry from a cached
 * row: day counts and start time are worked out first, then the row's own columns are taken, then
 * its meta. The overloads of feed_entry_from_row share one template, which copies from a const row
 * and moves out of the others.
 */
#include "core/app/meta.h"

#include <cmath>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/odoo/business.h"
#include "core/odoo/source.h"
#include "core/scoring/days.h"

namespace qv {

namespace {

// JSON has no NaN or infinity, so those become null, which read_number later takes as an absent
// value.
Json number_json(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

// An empty optional writes no key at all, so the front end sees a missing field and not a null. A
// double that is present but not finite still gets its key, with null.
template <class T>
void put(Json& out, const char* key, const std::optional<T>& v) {
    if (!v) return;
    if constexpr (std::is_same_v<T, double>) {
        out[key] = number_json(*v);
    } else {
        out[key] = *v;
    }
}

// Readers of one listed key: false when the value has the wrong type.
bool read_number(const Json& v, std::optional<double>& out) {
    // Null clears the field and counts as a good read. Integers pass too, since is_number accepts
    // them: 3 is read as 3.0.
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
}

bool read_text(const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// Null is refused here, unlike in the optional readers. A non-string element stops the loop with
// `out` partly filled, which is harmless because the callers drop the whole record on false.
bool read_texts(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    out.clear();
    for (const auto& e : v) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

bool read_bool(const Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

}  // namespace

Json serialize_approval(const DatosAprobacion& b) {
    Json out = Json::object();
    put(out, "requester", b.requester);
    put(out, "amount", b.amount);
    put(out, "currency", b.currency);
    put(out, "days", b.days);
    put(out, "dateFrom", b.dateFrom);
    put(out, "dateTo", b.dateTo);
    put(out, "waitingSince", b.waitingSince);
    out["canRefuse"] = b.canRefuse;
    return out;
}

Json serialize_item_detail(const DatosDocumento& b) {
    Json out = Json::object();
    put(out, "amount", b.amount);
    put(out, "currency", b.currency);
    put(out, "probability", b.probability);
    put(out, "stage", b.stage);
    put(out, "status", b.status);
    put(out, "validUntil", b.validUntil);
    // An empty list is left out; read_item_detail then keeps its default empty list, so the round
    // trip gives the same value.
    if (!b.inOdoo.empty()) out["inOdoo"] = b.inOdoo;
    put(out, "waitingSince", b.waitingSince);
    return out;
}

// Unknown keys leave `ok` true and are skipped, and missing keys keep their defaults. One known
// key of the wrong type rejects the whole object, so a caller never gets a half-read record.
std::optional<DatosAprobacion> read_approval(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    DatosAprobacion b;
    for (const auto& [key, v] : value.items()) {
        bool ok = true;
        if (key == "requester")
            ok = read_text(v, b.requester);
        else if (key == "amount")
            ok = read_number(v, b.amount);
        else if (key == "currency")
            ok = read_text(v, b.currency);
        else if (key == "days")
            ok = read_number(v, b.days);
        else if (key == "dateFrom")
            ok = read_text(v, b.dateFrom);
        else if (key == "dateTo")
            ok = read_text(v, b.dateTo);
        else if (key == "waitingSince")
            ok = read_text(v, b.waitingSince);
        else if (key == "canRefuse")
            ok = read_bool(v, b.canRefuse);
        if (!ok) return std::nullopt;
    }
    return b;
}

std::optional<DatosDocumento> read_item_detail(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    DatosDocumento b;
    for (const auto& [key, v] : value.items()) {
        bool ok = true;
        if (key == "amount")
            ok = read_number(v, b.amount);
        else if (key == "currency")
            ok = read_text(v, b.currency);
        else if (key == "probability")
            ok = read_number(v, b.probability);
        else if (key == "stage")
            ok = read_text(v, b.stage);
        else if (key == "status")
            ok = read_text(v, b.status);
        else if (key == "validUntil")
            ok = read_text(v, b.validUntil);
        else if (key == "inOdoo")
            ok = read_texts(v, b.inOdoo);
        else if (key == "waitingSince")
            ok = read_text(v, b.waitingSince);
        if (!ok) return std::nullopt;
    }
    return b;
}

namespace {

// Row may be a const or a movable record: its texts are copied or moved accordingly.
template <class Row>
FeedEntry entry_of(Row&& row, std::int64_t now_secs, std::int32_t tz_offset_secs) {
    // A const lvalue argument deduces a const Row and copies; an rvalue deduces a plain Row and
    // moves.
    constexpr bool movable = !std::is_const_v<std::remove_reference_t<Row>>;
    // decltype(auto) keeps the reference, so nothing is copied or moved until the result is
    // assigned.
    auto take = [](auto& v) -> decltype(auto) {
        if constexpr (movable)
            return std::move(v);
        else
            return static_cast<const std::remove_reference_t<decltype(v)>&>(v);
    };
    FeedEntry e;
    if (auto due = due_day_number(row.due)) {
        // Both days are counted in the user's local time. With today 100, a due day of 97 gives
        // daysOverdue 3 and no dueInDays; 100 gives dueInDays 0 only; 102 gives dueInDays 2.
        // Without a due day both stay unset.
        const std::int64_t today = local_day_number(now_secs, tz_offset_secs);
        if (today - *due > 0) e.daysOverdue = today - *due;
        if (*due - today >= 0) e.dueInDays = *due - today;
    }
    if (row.starts_at) {
        // Minutes from midnight, so 09:30 gives 570; tz_offset_secs is not applied to it here.
        if (auto start = parse_rfc3339(*row.starts_at)) e.timeMinutes = start->hour * 60 + start->minute;
    }
    e.uid = take(row.uid);
    e.title = take(row.title);
    e.monogram = take(row.monogram);
    e.meta.reserve(static_cast<std::size_t>(row.ref.has_value()) + row.subtitle.has_value());
    if (row.ref) e.meta.emplace_back(take(*row.ref));
    if (row.subtitle) e.meta.emplace_back(take(*row.subtitle));
    e.createdAt = take(row.created_at);
    // A colour outside 0..255 stays unset, since the cast would wrap it: 256 would become 0.
    if (row.color && *row.color >= 0 && *row.color <= 255) e.color = static_cast<std::uint8_t>(*row.color);

    auto& meta = row.meta;
    if (!meta.object) return e;
    e.customer = take(meta.customer_name);
    e.decideInOdoo = take(meta.decide_in_odoo);
    // Without a source the entry keeps its customer and decideInOdoo, but gets no icon, details or
    // actions from here.
    if (!meta.source) return e;
    e.icon = meta.icon ? take(*meta.icon) : std::string();
    e.approval = take(meta.approval);
    e.document = take(meta.document);
    // The descriptor is looked up before the next line takes the source, which may move the key's
    // text away. An unknown key leaves the actions at their default.
    if (const auto* d = descriptor_by_key(*meta.source)) e.actions = d->actions;
    e.source = take(meta.source);
    return e;
}

}  // namespace

FeedEntry feed_entry_from_row(const FeedRowRecord& row, std::int64_t now_secs, std::int32_t tz_offset_secs) {
    return entry_of(row, now_secs, tz_offset_secs);
}

// The row's texts are moved out, so the caller must not read them from it afterwards.
FeedEntry feed_entry_from_row(FeedRowRecord&& row, std::int64_t now_secs, std::int32_t tz_offset_secs) {
    return entry_of(std::move(row), now_secs, tz_offset_secs);
}

FeedEntry feed_entry_from_row(FeedRowView&& row, std::int64_t now_secs, std::int32_t tz_offset_secs) {
    return entry_of(std::move(row), now_secs, tz_offset_secs);
}

}  // namespace qv
