/*
 * Carries the open items of the cache from SQL rows to the scoring engine's inputs. Rows stream
 * out of one query, have their meta parsed, are noted for duplicates and collected; the duplicates
 * are erased after the stream ends, since a document may come after the activity that points at
 * it. Each row then becomes one input, and relative weights are filled in last because ranking an
 * amount needs the whole list. scoring_pass runs this chain and holds the cache lock for the reads
 * alone. Inputs keep views into their rows, so the rows must outlive them unchanged.
 */
#include "core/app/feed/inputs.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <unordered_set>
#include <utility>

#include <date/tz.h>
#include <fmt/format.h>

#include "core/odoo/item_uid.h"
#include "core/scoring/days.h"

namespace qv::feed {

namespace {

using scoring::Importance;
using scoring::ScoringInput;

// A text that does not parse gives no time at all, so a malformed date counts as an absent one.
std::optional<std::int64_t> unix_secs(std::string_view text) {
    auto parsed = parse_rfc3339(text);
    if (!parsed) return std::nullopt;
    return parsed->utc_secs;
}

template <class Text>
std::optional<std::int64_t> unix_secs(const std::optional<Text>& text) {
    // The explicit string_view picks the overload above, so the same code serves owned strings and
    // views.
    return text ? unix_secs(std::string_view(*text)) : std::nullopt;
}

// "instance:related_model:related_id" of an activity that points at a record, else none.
std::optional<std::string> related_uid(std::string_view kind, std::string_view uid, const FeedMeta& meta) {
    // An empty model counts as none, so no uid with a blank middle part is built.
    if (kind != "activity" || !meta.related_model || meta.related_model->empty() || !meta.related_id)
        return std::nullopt;
    const ItemUid parts = ItemUid::split(uid);
    // Without an instance prefix the whole uid stands for the instance. Instance "a", model
    // "sale.order" and id 42 give "a:sale.order:42", the text that a listed document's uid must
    // equal.
    const std::string_view instance = parts.has_instance ? parts.instance : uid;
    return fmt::format("{}:{}:{}", instance, *meta.related_model, *meta.related_id);
}

// Records and views carry the same fields under the same names.
template <class Row>
ScoringInput input_of(const Row& row) {
    ScoringInput in;
    in.family = scoring::kind_of(row.kind);
    in.due_day = due_day_number(row.due);
    in.last_activity = unix_secs(row.last_activity);
    in.starts_at = unix_secs(row.starts_at);
    in.ends_at = unix_secs(row.ends_at);
    // Clamped before narrowing: 300 becomes 255 instead of wrapping to 44, and -1 becomes 0.
    in.priority = static_cast<std::uint8_t>(std::clamp<std::int64_t>(row.priority, 0, 255));
    in.timer_running = row.timer_running;
    in.uid = row.uid;
    const FeedMeta& meta = row.meta;
    // Breached wins when both flags are set.
    in.sla = meta.sla_breached  ? scoring::Sla::breached
             : meta.sla_at_risk ? scoring::Sla::at_risk
                                : scoring::Sla::none;
    in.external_customer = meta.external_customer;
    if (meta.assignee_count) in.assignee_count = *meta.assignee_count;
    in.blocks_others = meta.blocks_others;
    in.mentioned = meta.mentioned_last;
    if (meta.waiting_since) in.waiting_since = unix_secs(std::string_view(*meta.waiting_since));
    in.stalled = meta.stalled;
    in.no_next_step = meta.no_next_step;
    in.missing_material = meta.missing_material;
    in.soft_due = meta.soft_due;
    return in;
}

template <class Row>
ScoringInput input_with_importance(const Row& row, const ImportanceMap& importance) {
    ScoringInput in = input_of(row);
    // An item without a mark keeps the input's default importance; an empty map spares the lookup
    // for each row.
    if (!importance.empty())
        if (auto it = importance.find(in.uid); it != importance.end()) in.importance = it->second;
    return in;
}

}  // namespace

sql::SqlStatus stream_feed_items_raw(
    sql::Connection& conn,
    const std::function<void(std::size_t, FeedRowView&&, std::optional<std::string_view>)>& sink) {
    // The inner JOIN leaves out an item whose instance has no row in instances. There is no ORDER
    // BY, so positions hold for this run of the query and must not be compared with another run's.
    auto stmt = conn.prepare(
        "SELECT i.uid, i.kind, i.title, i.subtitle, i.ref, ins.monogram, i.due, i.starts_at, i.ends_at, "
        "i.priority, i.last_activity, i.created_at, i.timer_running, i.meta, ins.color, i.instance, "
        "i.company_id, i.company_name, i.actions FROM items i JOIN instances ins ON ins.id = i.instance "
        "WHERE i.state = 'open'");
    if (!stmt) return std::unexpected(stmt.error());
    for (std::size_t position = 0;; ++position) {
        auto more = stmt->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        std::optional<std::string_view> meta_text;
        auto row = feed_item_view(*stmt, meta_text);
        // One unreadable row ends the stream with an error. The sink has already had the rows
        // before it, so callers must drop what they collected.
        if (!row) return std::unexpected(row.error());
        sink(position, std::move(*row), meta_text);
    }
}

sql::SqlStatus stream_feed_items(sql::Connection& conn,
                                 const std::function<void(std::size_t, FeedRowView&&)>& sink) {
    return stream_feed_items_raw(
        conn, [&](std::size_t position, FeedRowView&& row, std::optional<std::string_view> meta_text) {
            // Runs before the sink because its callers read row.meta. A row with no meta text
            // keeps the meta it came with.
            if (meta_text) read_feed_meta(*meta_text, row.meta);
            sink(position, std::move(row));
        });
}

void DuplicateActivities::note(std::size_t position, const FeedRowView& row) {
    // Needs the meta to be read already. A row can enter both lists; related_ stays in ascending
    // order as long as rows are noted in stream order.
    if (row.meta.has_source) documents_.push_back(position);
    if (auto uid = related_uid(row.kind, row.uid, row.meta)) related_.emplace_back(position, std::move(*uid));
}

std::vector<std::size_t> DuplicateActivities::positions(
    const std::function<std::string_view(std::size_t)>& uid_at) const {
    // Most feeds have no activity that points anywhere: then nothing else is looked at.
    if (related_.empty()) return {};
    // Both sets hold views into related_, never into what uid_at returned. If position 1 is the
    // document "a:sale.order:42" and the activity at 3 targets that uid, the result is {3}; with
    // no such document listed, the activity stays.
    std::unordered_set<std::string_view> targets;
    for (const auto& [position, uid] : related_) targets.insert(uid);
    std::unordered_set<std::string_view> listed;
    for (std::size_t position : documents_)
        if (auto it = targets.find(uid_at(position)); it != targets.end()) listed.insert(*it);
    std::vector<std::size_t> out;
    for (const auto& [position, uid] : related_)
        if (listed.contains(uid)) out.push_back(position);
    return out;
}

sql::SqlResult<std::vector<FeedRowRecord>> feed_items_query(sql::Connection& conn) {
    std::vector<FeedRowRecord> rows;
    DuplicateActivities duplicates;
    auto read = stream_feed_items(conn, [&](std::size_t position, FeedRowView&& row) {
        // Must come before the row is moved into its record, because it reads the uid and meta.
        duplicates.note(position, row);
        rows.push_back(feed_row_record(std::move(row)));
    });
    if (!read) return std::unexpected(read.error());
    // Every streamed row was pushed once, so position p is still index p here. The positions are
    // fully computed before erase_positions starts to shift rows.
    erase_positions(rows,
                    duplicates.positions([&](std::size_t p) -> std::string_view { return rows[p].uid; }));
    return rows;
}

namespace {

// uid -> value of the integer second column; a row that does not read fails the whole map.
template <class Map, class Convert>
sql::SqlResult<Map> read_marks(sql::Connection& conn, std::string_view query, Convert convert) {
    auto stmt = conn.prepare(query);
    if (!stmt) return std::unexpected(stmt.error());
    Map out;
    for (;;) {
        auto more = stmt->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto uid = stmt->text(0);
        if (!uid) return std::unexpected(uid.error());
        auto value = stmt->int64(1);
        if (!value) return std::unexpected(value.error());
        // When a uid comes twice, the later row wins.
        out[std::move(*uid)] = convert(*value);
    }
    return out;
}

}  // namespace

sql::SqlResult<ImportanceMap> classification_important(sql::Connection& conn) {
    // NULL marks are filtered out by the query and stay absent from the map; a stored value other
    // than 1 reads as notimportant.
    return read_marks<ImportanceMap>(
        conn, "SELECT uid, important FROM classification WHERE important IS NOT NULL",
        [](std::int64_t v) { return v == 1 ? Importance::important : Importance::notimportant; });
}

sql::SqlResult<UrgencyMap> classification_urgent(sql::Connection& conn) {
    return read_marks<UrgencyMap>(conn, "SELECT uid, urgent FROM classification WHERE urgent IS NOT NULL",
                                  [](std::int64_t v) { return v == 1; });
}

FeedClock unix_now_secs(std::int32_t tz_offset, const Clock& clock) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    return {std::max<std::int64_t>(0, secs), tz_offset};
}

std::int32_t local_utc_offset(std::chrono::system_clock::time_point when) {
    try {
        // The offset includes daylight saving in force at `when`, so summer and winter instants
        // can differ.
        const auto info = date::current_zone()->get_info(when);
        return static_cast<std::int32_t>(info.offset.count());
    } catch (const std::exception&) {
        return 0;  // no zone database or no local zone: UTC days
    }
}

ScoringInput item_kind_and_reasons(const FeedRowRecord& row) {
    return input_of(row);
}

ScoringInput item_kind_and_reasons(const FeedRowView& row) {
    return input_of(row);
}

ScoringInput scoring_input_of(const FeedRowRecord& row, const ImportanceMap& importance) {
    return input_with_importance(row, importance);
}

ScoringInput scoring_input_of(const FeedRowView& row, const ImportanceMap& importance) {
    return input_with_importance(row, importance);
}

std::optional<WeightKey> weight_key(const FeedMeta& meta) {
    if (!meta.source || !meta.weight_amount) return std::nullopt;
    WeightKey key{*meta.source, {}, *meta.weight_amount};
    // The probability is a percentage held within 0 to 100: an amount of 1000 at 25 weighs 250,
    // and at 140 it still weighs 1000.
    if (meta.weight_probability)
        key.amount = key.amount * std::min(100.0, std::max(0.0, *meta.weight_probability)) / 100.0;
    if (meta.weight_currency) key.currency = *meta.weight_currency;
    return key;
}

void relative_weights(const std::vector<FeedRowRecord>& rows, std::vector<ScoringInput>& inputs) {
    std::map<std::pair<std::string_view, std::string_view>, std::uint32_t> groups;
    std::vector<std::optional<Weight>> weights;
    weights.reserve(rows.size());
    for (const FeedRowRecord& row : rows) {
        auto key = weight_key(row.meta);
        if (!key) {
            // An empty slot keeps weights[i] in step with rows[i].
            weights.emplace_back();
            continue;
        }
        // A new pair takes the current map size as its number, so numbers run 0, 1, 2 without
        // gaps; a known pair keeps its own. The keys are views into the rows' meta.
        auto group =
            groups.try_emplace({key->source, key->currency}, static_cast<std::uint32_t>(groups.size()));
        weights.push_back(Weight{group.first->second, key->amount});
    }
    relative_weights(weights, inputs);
}

void relative_weights(const std::vector<std::optional<Weight>>& weights, std::vector<ScoringInput>& inputs) {
    std::vector<std::vector<double>> groups;
    for (const auto& w : weights) {
        if (!w) continue;
        if (w->group >= groups.size()) groups.resize(w->group + 1);
        groups[w->group].push_back(w->amount);
    }
    if (groups.empty()) return;
    for (auto& amounts : groups) std::sort(amounts.begin(), amounts.end());
    for (std::size_t i = 0; i < weights.size() && i < inputs.size(); ++i) {
        if (!weights[i]) continue;
        const auto& amounts = groups[weights[i]->group];
        // A lone amount has nothing to be ranked against and keeps the default; this also avoids
        // dividing by zero below.
        if (amounts.size() < 2) continue;
        // Counts the strictly smaller amounts, so equal ones share a rank. For 100, 200, 200, 500
        // the weights are 0, 1/3, 1/3 and 1.
        auto smaller = std::lower_bound(amounts.begin(), amounts.end(), weights[i]->amount) - amounts.begin();
        inputs[i].relative_weight = static_cast<double>(smaller) / static_cast<double>(amounts.size() - 1);
    }
}

NextUp scoring_pass(Cache& cache, const Clock& clock, std::int32_t tz_offset) {
    std::vector<FeedRowRecord> rows;
    ImportanceMap importance;
    {
        // The lock is released at the end of this block, so scoring does not hold up other users
        // of the cache.
        auto locked = cache.lock();
        auto read = feed_items_query(locked.conn());
        if (!read || read->empty()) return {};
        rows = std::move(*read);
        // Failing to read the marks does not stop the pass: the items are scored without them.
        importance = classification_important(locked.conn()).value_or(ImportanceMap{});
    }
    FeedClock now = unix_now_secs(tz_offset, clock);
    std::vector<ScoringInput> inputs;
    inputs.reserve(rows.size());
    // The inputs' uids point into rows, so rows must not grow or be reordered from here on.
    for (const FeedRowRecord& row : rows) inputs.push_back(scoring_input_of(row, importance));
    relative_weights(rows, inputs);
    scoring::ScoreResult result = scoring::score_items(inputs, now.now, now.tz_offset, {}, false);

    NextUp out;
    for (const scoring::ScoredItem& item : result.items) {
        // input_index leads back to the row whatever order the engine returned the items in.
        const FeedRowRecord& row = rows[item.input_index];
        auto until = minutes_until(std::span(&row, 1), now.now, item.uid);
        // Strictly less: of two items starting in the same minute, the first in result order is
        // kept.
        if (until && (!out.next || until->minutes < out.next->minutes))
            out.next = NextItem{std::move(until->title), until->minutes, row.uid, row.starts_at.value_or("")};
    }
    // Capped before narrowing, so a huge count cannot wrap to a small one.
    out.overdue = static_cast<std::uint32_t>(std::min<std::uint64_t>(result.overdue_or_dormant, UINT32_MAX));
    return out;
}

}  // namespace qv::feed
