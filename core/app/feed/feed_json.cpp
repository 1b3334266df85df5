/*
 * Turns the finished river and planner structures into JSON text by appending to one string passed
 * by reference through nested writers. respond_feed and respond_planner size that string first,
 * then write the outer object and hand each list to its own serializer. Both feeds share write_row
 * for the row itself, and the planner then reopens the closed object to add its own keys. Nothing
 * is sorted, filtered or folded here: rows, groups and counts come out as the caller built them.
 * Some absent values are written as null and others lose their key altogether, so a reader of the
 * text has to handle both.
 */
#include "core/app/feed/feed_json.h"

#include "core/common/json_write.h"
#include "core/odoo/detail_blocks.h"
#include "core/odoo/source.h"

namespace qv::feed {

namespace {

// What a row of one shape needs besides its fields: a river row writes an unclassified
// quadrant as null, a planner row by its name.
enum class RowShape : std::uint8_t { river, planner };

// More than a row usually takes. The text is reserved once: pages of it that are never written
// cost nothing, while growing a text of megabytes copies all of it.
constexpr std::size_t kRowBytes = 1024;

void put_string(std::string& out, std::string_view text) {
    append_json_string(out, text);
}

// Only an empty optional becomes null. A stored zero is written as 0, so a row with dueInDays 0
// stays distinct from one without a due date.
void put_optional_integer(std::string& out, const std::optional<std::int64_t>& value) {
    if (value) {
        append_json_integer(out, *value);
    } else {
        out += "null";
    }
}

void put_bool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

// Writes the brackets and the commas, while `put` appends exactly one JSON value per element. The
// comma goes before each element but the first, so an empty list gives [] and no comma trails. A
// `put` that wrote nothing for an element would leave a stray comma.
template <class List, class Put>
void put_array(std::string& out, const List& list, Put&& put) {
    out += '[';
    bool first = true;
    for (const auto& element : list) {
        if (!first) out += ',';
        first = false;
        put(element);
    }
    out += ']';
}

void put_rows(std::string& out, const std::vector<FeedRow>& rows) {
    put_array(out, rows, [&](const FeedRow& row) { serialize_feed_row(out, row); });
}

// Appends one complete object and calls itself for the folded rows. `row.item` is dereferenced
// unchecked, so it must be set on the row and on those folded under it. The closing brace must
// stay the last character written, because serialize_planner_row removes it.
void write_row(std::string& out, const FeedRow& row, RowShape shape) {
    const FeedEntry& e = *row.item;
    out += "{\"uid\":";
    put_string(out, e.uid);
    out += ",\"kind\":";
    put_string(out, row.kind);
    out += ",\"title\":";
    put_string(out, e.title);
    out += ",\"monogram\":";
    put_string(out, row.monogram);
    // An empty instance drops the key instead of writing an empty string.
    if (!row.instance.empty()) {
        out += ",\"instance\":";
        put_string(out, row.instance);
    }
    out += ",\"color\":";
    // The colour is rewrapped as a 64-bit optional to fit the helper; colour 0 is still written as
    // a number, and only a missing one as null.
    put_optional_integer(out, row.color ? std::optional<std::int64_t>(*row.color) : std::nullopt);
    out += ",\"meta\":";
    put_array(out, e.meta, [&](const std::string& text) { put_string(out, text); });
    out += ",\"daysOverdue\":";
    put_optional_integer(out, e.daysOverdue);
    out += ",\"dueInDays\":";
    put_optional_integer(out, e.dueInDays);
    out += ",\"quadrant\":";
    // The name is empty for an unclassified quadrant, and only then does the shape matter: the
    // planner gets a string, the river null.
    if (auto name = scoring::quadrant_name(row.quadrant)) {
        put_string(out, *name);
    } else if (shape == RowShape::planner) {
        out += "\"unclassified\"";
    } else {
        out += "null";
    }
    out += ",\"moved\":";
    put_bool(out, row.moved);
    out += ",\"timeMinutes\":";
    put_optional_integer(out, e.timeMinutes);
    out += ",\"createdAt\":";
    if (e.createdAt) {
        put_string(out, *e.createdAt);
    } else {
        out += "null";
    }
    if (e.customer) {
        out += ",\"customer\":";
        put_string(out, *e.customer);
    }
    out += ",\"score\":";
    append_json_number(out, row.score);
    out += ",\"why\":";
    serialize_why(out, row.why);
    out += ",\"importance\":";
    put_string(out, scoring::importance_name(row.importance));
    if (e.decideInOdoo) {
        out += ",\"decideInOdoo\":";
        put_string(out, *e.decideInOdoo);
    }
    // Icon, approval, document and actions are written only for an entry with a source; without
    // one they are left out even if set. The icon key always accompanies the source, as an empty
    // string when the entry has none.
    if (e.source) {
        out += ",\"source\":";
        put_string(out, *e.source);
        out += ",\"icon\":";
        put_string(out, e.icon.value_or(std::string()));
        if (e.approval) {
            out += ",\"approval\":";
            append_approval_json(out, *e.approval);
        }
        if (e.document) {
            out += ",\"document\":";
            append_item_detail_json(out, *e.document);
        }
        if (!e.actions.empty()) {
            out += ",\"actions\":";
            put_array(out, e.actions.view(), [&](ActionKind a) { put_string(out, action_kind_name(a)); });
        }
    }
    out += ",\"folded\":";
    // Folded rows keep the shape of the row that holds them, so an unclassified one inside a
    // planner row is also written by name. The key is present even with nothing folded, as [].
    put_array(out, row.folded, [&](const FeedRow& folded) { write_row(out, folded, shape); });
    if (!row.responsables.empty()) {
        out += ",\"responsables\":";
        serialize_responsables(out, row.responsables);
    }
    // These two flags appear only when true; a missing key means false, unlike "moved", which is
    // always written.
    if (row.unassigned) out += ",\"unassigned\":true";
    if (e.no_timer) out += ",\"noTimer\":true";
    out += '}';
}

// Counts the rows plus those folded directly under them: three rows, one of them holding two
// folded, give 5. The result only sizes the reservation, so deeper nesting would cost a
// reallocation, not lose text.
std::size_t rows_in(const std::vector<FeedRow>& rows) {
    std::size_t n = rows.size();
    for (const FeedRow& row : rows) n += row.folded.size();
    return n;
}

}  // namespace

// Each reason becomes a two-element array, name first and factor second, in the order of the list.
void serialize_why(std::string& out, const std::vector<scoring::Reason>& why) {
    put_array(out, why, [&](const scoring::Reason& reason) {
        out += '[';
        put_string(out, reason.name);
        out += ',';
        append_json_number(out, reason.factor);
        out += ']';
    });
}

void serialize_responsables(std::string& out, const std::vector<Responsable>& responsables) {
    put_array(out, responsables, [&](const Responsable& r) {
        out += "{\"instance\":";
        put_string(out, r.instance);
        out += ",\"userId\":";
        append_json_integer(out, r.user_id);
        out += ",\"name\":";
        put_string(out, r.name);
        out += '}';
    });
}

void serialize_feed_row(std::string& out, const FeedRow& row) {
    write_row(out, row, RowShape::river);
}

// Only the outer row gets "group" and "companyId"; rows folded inside it are written by write_row
// alone and lack both keys.
void serialize_planner_row(std::string& out, const PlannerRow& row) {
    write_row(out, row.row, RowShape::planner);
    // The row's object stays open for the planner's own keys.
    out.pop_back();
    out += ",\"group\":";
    put_string(out, row.group);
    out += ",\"companyId\":";
    put_optional_integer(out, row.company_id);
    out += '}';
}

void serialize_groups(std::string& out, const std::vector<FeedGroup>& groups) {
    put_array(out, groups, [&](const FeedGroup& g) {
        out += "{\"key\":";
        put_string(out, scoring::bucket_name(g.key));
        out += ",\"count\":";
        // group_feed leaves the count unset for a group with a single row, unless it is the later
        // or far bucket, so null here does not mean an empty group.
        if (g.count) {
            append_json_integer(out, static_cast<std::int64_t>(*g.count));
        } else {
            out += "null";
        }
        out += ",\"collapsed\":";
        put_bool(out, g.collapsed);
        out += ",\"rows\":";
        put_rows(out, g.rows);
        out += '}';
    });
}

void serialize_dormant(std::string& out, const std::optional<DormantBlock>& dormant) {
    if (!dormant) {
        out += "null";
        return;
    }
    out += "{\"stale_count\":";
    // Taken from the block's own field, not from the length of `rows`, so the two may differ if
    // the list was shortened after the count was set.
    append_json_integer(out, static_cast<std::int64_t>(dormant->stale_count));
    out += ",\"rows\":";
    put_rows(out, dormant->rows);
    out += '}';
}

void serialize_companies(std::string& out, const std::vector<Company>& companies) {
    put_array(out, companies, [&](const Company& c) {
        out += "{\"instance\":";
        put_string(out, c.instance);
        out += ",\"id\":";
        append_json_integer(out, c.id);
        out += ",\"name\":";
        put_string(out, c.name);
        out += '}';
    });
}

void serialize_models(std::string& out, const std::vector<ModelEntry>& models) {
    put_array(out, models, [&](const ModelEntry& m) {
        out += "{\"kind\":";
        put_string(out, m.kind);
        out += ",\"source\":";
        put_string(out, m.source);
        out += ",\"icon\":";
        put_string(out, m.icon);
        out += '}';
    });
}

std::string respond_feed(const FeedResponse& response) {
    std::size_t rows = 0;
    for (const FeedGroup& g : response.groups) rows += rows_in(g.rows);
    if (response.dormant) rows += rows_in(response.dormant->rows);
    std::string out;
    // Folded rows count too, as each is written in full: five rows in total reserve 256 + 5 * 1024
    // = 5376 bytes. A longer text still comes out whole, at the price of growing.
    out.reserve(256 + rows * kRowBytes);
    out += "{\"groups\":";
    serialize_groups(out, response.groups);
    out += ",\"configured\":";
    put_bool(out, response.configured);
    out += ",\"synced\":";
    put_bool(out, response.synced);
    out += ",\"horizon_days\":";
    append_json_integer(out, response.horizon_days);
    out += ",\"dormant\":";
    serialize_dormant(out, response.dormant);
    // An empty list drops this key, whereas companies and models are written even when empty.
    if (!response.capped.empty()) {
        out += ",\"capped\":";
        put_array(out, response.capped, [&](const CappedSource& c) {
            out += "{\"source\":";
            put_string(out, c.key);
            out += ",\"limit\":";
            append_json_integer(out, c.limit);
            out += '}';
        });
    }
    out += ",\"companies\":";
    serialize_companies(out, response.companies);
    out += ",\"models\":";
    serialize_models(out, response.models);
    if (response.partial) out += ",\"partial\":true";
    out += '}';
    return out;
}

std::string respond_planner(const PlannerFeed& feed) {
    std::string out;
    // Counts outer rows only, so many folded rows can make the text outgrow the reservation; that
    // costs a copy, not correctness.
    out.reserve(256 + feed.rows.size() * kRowBytes);
    out += "{\"companies\":";
    serialize_companies(out, feed.companies);
    out += ",\"rows\":";
    put_array(out, feed.rows, [&](const PlannerRow& row) { serialize_planner_row(out, row); });
    out += ",\"kinds\":";
    // The kinds, like each row's group, are views, so the text they point to must outlive this
    // call.
    put_array(out, feed.kinds, [&](std::string_view kind) { put_string(out, kind); });
    out += ",\"monograms\":";
    put_array(out, feed.monograms, [&](const std::string& m) { put_string(out, m); });
    out += '}';
    return out;
}

}  // namespace qv::feed
