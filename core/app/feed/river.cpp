/*
 * Builds the feed answer for one request from the cached rows. Rows are copied into PackedRows
 * under the cache lock, then turned outside it into four lists that share one index: scoring
 * inputs, entries, places and weights. Interned gives repeated texts and companies small numbers,
 * so that places and weights stay light. Duplicates leave all four lists together, what remains is
 * scored as a whole, and only then do the connection and company filters thin the scored items
 * before grouping. When no entry is left, a demo feed can take the place of the real one.
 */
#include "core/app/feed/river.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/app/cache/catalogs.h"
#include "core/odoo/business.h"

namespace qv::feed {

namespace {

using scoring::Kind;
using scoring::ScoringInput;

// Any failure to prepare, step or read counts as not synced. EXISTS yields exactly one row, so a
// step without a row is treated as a failure too.
bool synced_any(sql::Connection& conn) {
    auto stmt = conn.prepare("SELECT EXISTS(SELECT 1 FROM sync_state WHERE last_ok_at IS NOT NULL)");
    if (!stmt) return false;
    auto row = stmt->step();
    if (!row || !*row) return false;
    auto value = stmt->int64(0);
    return value && *value == 1;
}

// The highest 32-bit value, which no real index reaches: ids are handed out from 0 upwards.
constexpr std::uint32_t kNoCompany = static_cast<std::uint32_t>(-1);

constexpr std::uint32_t kNoSource = static_cast<std::uint32_t>(-1);

// Where a row belongs: its connection (an index into Interned::instances), company (an index
// into Interned::company_list, or kNoCompany) and business source (a text id, or kNoSource).
struct RowPlace {
    std::uint32_t instance = 0;
    std::uint32_t company = kNoCompany;
    std::uint32_t source = kNoSource;
    // The raw id is kept beside the index because the company filter compares ids, while the index
    // tells apart the labels of one id.
    std::optional<std::int64_t> company_id;
};

// The few distinct connections, companies, sources and currencies of a feed, each kept once.
struct Interned {
    std::vector<std::string> instances;  // in order of first appearance
    // Each distinct (instance, company id, label) of the rows, and its index in company_list.
    std::map<std::tuple<std::uint32_t, std::int64_t, std::string>, std::uint32_t, std::less<>> company_keys;
    // Points at the map's own keys. Map nodes don't move on insertion, so the pointers hold as
    // long as company_keys does; copying an Interned would leave the copy pointing into the
    // original.
    std::vector<const std::tuple<std::uint32_t, std::int64_t, std::string>*> company_list;
    // Sources and currencies as numbers, and the (source, currency) pairs weighed together.
    std::map<std::string, std::uint32_t, std::less<>> text_ids;
    // Views of the keys of text_ids, valid for the same reason as company_list. Sources and
    // currencies share this numbering.
    std::vector<std::string_view> texts;  // by id
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> weight_groups;

    // A row without a company id keeps kNoCompany even if it has a name. An id without a name gets
    // a label made from it, so company 7 is listed as "#7".
    RowPlace place_of(std::string_view instance, std::optional<std::int64_t> company_id,
                      std::optional<std::string_view> company_name,
                      const std::optional<std::string>& source) {
        RowPlace place;
        place.instance = instance_id(instance);
        place.company_id = company_id;
        if (source) place.source = text_id(*source);
        if (company_id) {
            if (company_name) {
                place.company = company_index(place.instance, *company_id, *company_name);
            } else {
                place.company = company_index(place.instance, *company_id, fmt::format("#{}", *company_id));
            }
        }
        return place;
    }

    std::uint32_t instance_id(std::string_view instance) {
        // A handful of connections: a scan beats any lookup.
        auto it = std::find(instances.begin(), instances.end(), instance);
        // Insertion at the end keeps earlier indices unchanged, and insert returns the iterator of
        // the new element, so the subtraction below works for both cases.
        if (it == instances.end()) it = instances.insert(it, std::string(instance));
        return static_cast<std::uint32_t>(it - instances.begin());
    }

    std::uint32_t company_index(std::uint32_t instance, std::int64_t id, std::string_view label) {
        // The probe holds a view, and the transparent std::less<> compares it with the stored
        // strings, so a string is only built for a company seen for the first time. The label is
        // part of the key: one id under two names gets two indices.
        auto key = std::tuple<std::uint32_t, std::int64_t, std::string_view>(instance, id, label);
        auto it = company_keys.find(key);
        if (it == company_keys.end()) {
            it = company_keys
                     .emplace(std::tuple(instance, id, std::string(label)),
                              static_cast<std::uint32_t>(company_list.size()))
                     .first;
            company_list.push_back(&it->first);
        }
        return it->second;
    }

    std::uint32_t text_id(std::string_view text) {
        auto it = text_ids.find(text);
        if (it == text_ids.end()) {
            it = text_ids.emplace(std::string(text), static_cast<std::uint32_t>(texts.size())).first;
            texts.push_back(it->first);
        }
        return it->second;
    }

    // The new id is the map's size before the insertion, and try_emplace ignores it when the pair
    // is known. Pairs A, B, A therefore get 0, 1, 0. The order inside the pair matters, since a
    // source and a currency may share a text id.
    std::uint32_t group_id(std::uint32_t source, std::uint32_t currency) {
        return weight_groups.try_emplace({source, currency}, static_cast<std::uint32_t>(weight_groups.size()))
            .first->second;
    }

    Weight weight_of(std::string_view source, std::string_view currency, double amount) {
        // The two text_id calls may run in either order, so which text gets the lower id is not
        // fixed; nothing here may depend on it.
        return Weight{group_id(text_id(source), text_id(currency)), amount};
    }

    // The companies of the rows still placed, by name, then connection, then id.
    std::vector<Company> companies(const std::vector<RowPlace>& places) const {
        // Usage is worked out from the places given, not from company_list, which still holds
        // companies whose rows have since been dropped as duplicates.
        std::vector<bool> used(company_list.size(), false);
        for (const RowPlace& place : places)
            if (place.company != kNoCompany) used[place.company] = true;
        std::vector<Company> out;
        for (std::size_t i = 0; i < company_list.size(); ++i) {
            if (!used[i]) continue;
            const auto& [instance, id, label] = *company_list[i];
            out.push_back({label, instances[instance], id});
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Rows copied out of the statement, to be read once it has moved on and the lock is released:
// per row a fixed header and then its texts, end to end in large blocks. SQLite texts are
// shorter than 2 GiB, so their lengths fit the header.
class PackedRows {
  public:
    void reserve(std::size_t rows) { rows_.reserve(rows); }
    std::size_t size() const { return rows_.size(); }

    // Missing numbers are stored as 0 with a flag beside them, so that view can tell a real 0 from
    // no value.
    void add(const FeedRowView& row, std::optional<std::string_view> meta_text) {
        Header h;
        h.priority = row.priority;
        h.color = row.color.value_or(0);
        h.company_id = row.company_id.value_or(0);
        h.timer_running = row.timer_running;
        h.has_color = row.color.has_value();
        h.has_company_id = row.company_id.has_value();
        // The order here is the storage format: view reads the texts back by these positions. A
        // new text needs a larger kTexts and a matching line in view.
        const std::optional<std::string_view> texts[kTexts] = {
            row.uid,           row.instance,   row.kind,         row.title,     row.monogram,
            row.subtitle,      row.ref,        row.due,          row.starts_at, row.ends_at,
            row.last_activity, row.created_at, row.company_name, meta_text,     row.actions,
        };
        std::size_t size = sizeof h;
        for (std::size_t t = 0; t < kTexts; ++t) {
            // Absent and empty stay distinct: kAbsent comes back as no value, length 0 as an empty
            // text. Neither takes space after the header.
            h.lengths[t] = texts[t] ? static_cast<std::uint32_t>(texts[t]->size()) : kAbsent;
            if (texts[t]) size += texts[t]->size();
        }
        char* p = allocate(size);
        rows_.push_back(p);
        std::memcpy(p, &h, sizeof h);
        p += sizeof h;
        for (const auto& text : texts) {
            // An empty view may carry a null pointer, which memcpy must not be given even for zero
            // bytes.
            if (!text || text->empty()) continue;
            std::memcpy(p, text->data(), text->size());
            p += text->size();
        }
    }

    // Row i with its texts pointing into this store; its meta is left unread, its text put in
    // `meta_text`.
    FeedRowView view(std::size_t i, std::optional<std::string_view>& meta_text) const {
        const char* p = rows_[i];
        Header h;
        // Rows are laid end to end without padding, so a header can start at any address. Copying
        // it out avoids reading through a misaligned pointer.
        std::memcpy(&h, p, sizeof h);
        p += sizeof h;
        std::optional<std::string_view> texts[kTexts];
        for (std::size_t t = 0; t < kTexts; ++t) {
            if (h.lengths[t] == kAbsent) continue;
            texts[t] = std::string_view(p, h.lengths[t]);
            p += h.lengths[t];
        }
        FeedRowView row;
        // The first five texts are read without a check, so add must always store a value for
        // them; the others may be absent.
        row.uid = *texts[0];
        row.instance = *texts[1];
        row.kind = *texts[2];
        row.title = *texts[3];
        row.monogram = *texts[4];
        row.subtitle = texts[5];
        row.ref = texts[6];
        row.due = texts[7];
        row.starts_at = texts[8];
        row.ends_at = texts[9];
        row.last_activity = texts[10];
        row.created_at = texts[11];
        row.company_name = texts[12];
        // Assigned even when absent, so a value left in the caller's variable from another row
        // cannot survive.
        meta_text = texts[13];
        row.actions = texts[14];
        row.priority = h.priority;
        if (h.has_color) row.color = h.color;
        if (h.has_company_id) row.company_id = h.company_id;
        row.timer_running = h.timer_running;
        return row;
    }

  private:
    static constexpr std::size_t kTexts = 15;
    static constexpr std::uint32_t kAbsent = static_cast<std::uint32_t>(-1);
    // Blocks small enough for the allocator to serve from memory it already holds; a row
    // larger than a block gets a block of its own.
    static constexpr std::size_t kBlock = 64 * 1024;
    // Copied to and from the blocks as raw bytes, so it must stay trivially copyable: no strings
    // or other owning members.
    struct Header {
        std::int64_t priority = 0;
        std::int64_t color = 0;
        std::int64_t company_id = 0;
        std::uint32_t lengths[kTexts] = {};
        bool timer_running = false;
        bool has_color = false;
        bool has_company_id = false;
    };

    // Blocks are never resized or moved; only the vector of their owners grows, so pointers in
    // rows_ stay good.
    char* allocate(std::size_t size) {
        // The block being filled stays current after an oversized row, and later small rows go on
        // using its free space.
        if (size > kBlock) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            return blocks_.back().get();
        }
        // used_ never exceeds kBlock, so the subtraction can't wrap. With 40000 bytes used, 25536
        // remain: a row of 30000 opens a new block and leaves that rest unused.
        if (!current_ || size > kBlock - used_) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
            current_ = blocks_.back().get();
            used_ = 0;
        }
        char* p = current_ + used_;
        used_ += size;
        return p;
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* current_ = nullptr;  // the block being filled
    std::size_t used_ = 0;
    std::vector<const char*> rows_;
};

template <class T>
void release(std::vector<T>& list) {
    // clear() would keep the capacity. Swapping with an empty temporary hands it the memory, which
    // is freed at the end of the statement.
    std::vector<T>().swap(list);
}

// Sources read up to their limit by some kept connection, in the descriptors' order.
std::vector<CappedSource> capped_sources(const std::vector<RowPlace>& places, const Interned& interned,
                                         const std::vector<bool>& instance_kept) {
    // Counted per connection, as the limit is compared with one connection's rows. With a limit of
    // 500, two connections of 300 rows each don't report the source, but a single one with 500
    // does.
    std::map<std::pair<std::uint32_t, std::string_view>, std::uint64_t> counts;
    {
        // Rows are counted by number first, so the text comparisons happen once per distinct pair
        // and not once per row.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> by_id;
        for (const RowPlace& place : places)
            if (place.source != kNoSource && instance_kept[place.instance])
                ++by_id[{place.instance, place.source}];
        for (const auto& [key, count] : by_id) counts[{key.first, interned.texts[key.second]}] = count;
    }
    std::vector<CappedSource> out;
    for (const BusinessDescriptor& d : business_descriptors()) {
        if (!d.limit) continue;
        for (const auto& [key, count] : counts) {
            if (key.second == d.key && count >= *d.limit) {
                out.push_back({std::string(d.key), *d.limit});
                // One connection at the limit is enough; going on would list the same source again
                // for the next one.
                break;
            }
        }
    }
    return out;
}

}  // namespace

// Keeps the filter's own order and drops entries whose connection and company have no row. If none
// is left the result is empty, which the query takes as no company filter, so an outdated choice
// shows everything and not an empty feed.
std::vector<FiltroCompania> effective_company_filter(const std::vector<FiltroCompania>& filter,
                                                     const std::vector<Company>& companies) {
    std::set<std::pair<std::string_view, std::int64_t>> present;
    for (const Company& c : companies) present.emplace(c.instance, c.id);
    std::vector<FiltroCompania> out;
    for (const FiltroCompania& f : filter)
        if (present.contains({f.instance, f.company_id})) out.push_back(f);
    return out;
}

// An explicit connection filter wins unchanged. Otherwise the connections of the chosen companies
// are used, each once and sorted; companies 1 and 2 of connection "a" give just "a". Two empty
// filters give an empty list, meaning no restriction.
std::vector<std::string> effective_instance_filter(const std::vector<std::string>& instance_filter,
                                                   const std::vector<FiltroCompania>& company_filter) {
    if (!instance_filter.empty()) return instance_filter;
    std::set<std::string> instances;
    for (const FiltroCompania& f : company_filter) instances.insert(f.instance);
    return {instances.begin(), instances.end()};
}

// Fails only when the rows themselves can't be read. The order of steps matters: companies are
// collected after duplicates go, scoring comes before filtering, and each list is released after
// its last reader.
Result<FeedResponse> rio_feed_query(Cache& cache, const RiverRequest& request, const EnvLookup& env) {
    const FeedClock& clock = request.clock;
    ImportanceMap importance;
    UrgencyMap urgency;
    // One slot per row in query order.
    std::vector<ScoringInput> inputs;
    std::vector<FeedItem> entries;
    std::vector<RowPlace> places;
    std::vector<std::optional<Weight>> weights;
    Interned interned;
    DuplicateActivities duplicates;
    PackedRows packed;
    TimerlessModels timerless;
    FeedResponse out;
    out.configured = request.configured;
    {
        // Under the lock the rows are only copied out; reading their meta and building their
        // entries is most of the work, and is done after, so that a sync waits for the copy only.
        auto locked = cache.lock();
        // A classification that can't be read becomes an empty map, and the feed is still built
        // without it.
        importance = classification_important(locked.conn()).value_or(ImportanceMap{});
        urgency = classification_urgent(locked.conn()).value_or(UrgencyMap{});
        // Sized up front from the whole table, which a count reads without decoding rows.
        if (auto count = locked->prepare("SELECT count(*) FROM items");
            count && count->step().value_or(false))
            packed.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, count->int64(0).value_or(0))));
        auto read = stream_feed_items_raw(
            locked.conn(), [&](std::size_t, FeedRowView&& row, std::optional<std::string_view> meta_text) {
                packed.add(row, meta_text);
            });
        if (!read) return std::unexpected(to_error(read.error()));
        // Read under the same lock as the rows, so the flag belongs to the state that was copied.
        out.synced = synced_any(locked.conn());
        timerless = db::read_timerless_models(locked.conn());
    }

    const std::size_t n = packed.size();
    inputs.resize(n);
    entries.resize(n);
    places.resize(n);
    weights.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::optional<std::string_view> meta_text;
        FeedRowView row = packed.view(i, meta_text);
        if (meta_text) read_feed_meta(*meta_text, row.meta);
        // Whatever reads the row has to come before it is moved into serialize_feed_item below;
        // the timer check is taken into a local for that reason.
        duplicates.note(i, row);
        places[i] = interned.place_of(row.instance, row.company_id, row.company_name, row.meta.source);
        if (auto key = weight_key(row.meta))
            weights[i] = interned.weight_of(key->source, key->currency, key->amount);
        inputs[i] = scoring_input_of(row, importance);
        const bool no_timer = lacks_timer(timerless, row.instance, row.uid);
        FeedEntry built = serialize_feed_item(std::move(row), clock.now, clock.tz_offset);
        built.no_timer = no_timer;
        // The entry is const from here on, so no_timer had to be set before. On the heap it keeps
        // its address, and the uid view in the input stays valid when the pointers are moved about
        // or erased.
        auto entry = std::make_shared<const FeedEntry>(std::move(built));
        // The packed rows go once every row is built: the input points into the entry, which
        // outlives them.
        inputs[i].uid = entry->uid;
        entries[i] = std::move(entry);
    }

    // Each list goes as soon as it is no longer read: the later steps reuse its memory.
    packed = PackedRows();
    // Positions refer to the full lists, so they are worked out before any list shrinks, and the
    // same ones must leave all four or index i would mix different rows. The uids come from the
    // entries because the packed rows are already gone.
    auto drop = duplicates.positions([&](std::size_t p) -> std::string_view { return entries[p]->uid; });
    erase_positions(inputs, drop);
    erase_positions(entries, drop);
    erase_positions(places, drop);
    erase_positions(weights, drop);

    // The early return still carries configured and synced, but leaves companies and capped as
    // they were created.
    if (entries.empty()) {
        if (env("QUORVALEN_MOCK") == "1") {
            // The demo takes only the clock from the request; its filters, kinds and date order
            // have no effect here.
            GroupedFeed demo = demo_rio(clock.now, clock.tz_offset, scoring::default_scoring_params());
            out.groups = std::move(demo.groups);
            out.dormant = std::move(demo.dormant);
            out.models = std::move(demo.models);
            out.horizon_days = demo.horizon_days;
        }
        return out;
    }

    std::vector<Company> companies = interned.companies(places);
    std::vector<FiltroCompania> company_filter = effective_company_filter(request.company_filter, companies);
    std::vector<std::string> instance_filter =
        effective_instance_filter(request.instance_filter, company_filter);

    // Has to run before scoring, which reads the inputs, and while weights and inputs still line
    // up row by row.
    relative_weights(weights, inputs);
    release(weights);
    scoring::ScoreResult scored = scoring::score_items(inputs, clock.now, clock.tz_offset,
                                                       scoring::default_scoring_params(), request.date_order);
    release(inputs);

    // The horizon stays the one of all rows; the filters only choose what is shown.
    std::vector<bool> instance_kept(interned.instances.size(), true);
    if (!instance_filter.empty())
        for (std::size_t i = 0; i < interned.instances.size(); ++i)
            instance_kept[i] = std::find(instance_filter.begin(), instance_filter.end(),
                                         interned.instances[i]) != instance_filter.end();
    // Needs the places, so it runs before their release. The company filter affects it only
    // through the connections it implies.
    out.capped = capped_sources(places, interned, instance_kept);
    if (!instance_filter.empty() || !company_filter.empty()) {
        // Only the scored items shrink. places and entries keep all their rows, because
        // input_index is a position in the full lists.
        std::erase_if(scored.items, [&](const scoring::ScoredItem& item) {
            const RowPlace& place = places[item.input_index];
            return !instance_kept[place.instance] ||
                   !pasa_companias(company_filter, interned.instances[place.instance], place.company_id);
        });
    }

    release(places);
    GroupedFeed grouped = group_feed(scored, entries, importance, urgency, request.kinds, request.multi);
    out.groups = std::move(grouped.groups);
    out.dormant = std::move(grouped.dormant);
    out.models = std::move(grouped.models);
    out.horizon_days = grouped.horizon_days;
    // Collected before the filters were applied, so it also names companies whose items are now
    // hidden.
    out.companies = std::move(companies);
    return out;
}

// All days and times are offsets from the given clock, so the demo looks equally fresh whenever it
// is shown. Common fields come from the table; the special cases are set afterwards by position.
std::vector<DemoItem> demo_feed(std::int64_t now, std::int32_t tz_offset) {
    const std::int64_t today = scoring::local_day(now, tz_offset);
    constexpr std::int64_t kHour = 3600;
    constexpr std::int64_t kDay = 86400;
    struct Spec {
        Kind family;
        const char* uid;
        const char* monogram;
        const char* title;
        std::vector<std::string> meta;
        std::int64_t due_days;  // from today
        // Seconds without activity, subtracted from now: 2 * kDay puts the last activity 172800
        // seconds back.
        std::int64_t idle_secs;
        // Written by hand and not derived from due_days, so both must change together: -2 goes
        // with 2, -200 with 200. Items due today or later leave it empty.
        std::optional<std::int64_t> days_overdue;
        std::optional<std::int64_t> time_minutes;
    };
    const std::vector<Spec> specs = {
        {Kind::ticket,
         "demo-norte:helpdesk.ticket:1042",
         "NOR",
         "La factura de marzo no cuadra",
         {"SUP-1042", "Ferretería Ruiz"},
         -2,
         2 * kDay,
         2,
         std::nullopt},
        {Kind::task,
         "demo-norte:project.task:311",
         "NOR",
         "Preparar la propuesta de renovación",
         {"Renovaciones"},
         -1,
         kDay,
         1,
         std::nullopt},
        {Kind::event,
         "demo-norte:calendar.event:88",
         "NOR",
         "Reunión diaria del equipo",
         {"Sala Jacarandá"},
         0,
         kHour,
         std::nullopt,
         570},
        {Kind::activity,
         "demo-sur:mail.activity:207",
         "SUR",
         "Llamar a Marta por el presupuesto",
         {"P0087", "Llamada"},
         0,
         5 * kDay,
         std::nullopt,
         std::nullopt},
        {Kind::ticket,
         "demo-sur:helpdesk.ticket:2210",
         "SUR",
         "No llegan los correos de confirmación",
         {"SUP-2210", "Urgente"},
         0,
         kHour,
         std::nullopt,
         std::nullopt},
        {Kind::event,
         "demo-norte:calendar.event:91",
         "NOR",
         "Revisión trimestral con dirección",
         {"Videollamada"},
         0,
         3 * kHour,
         std::nullopt,
         840},
        {Kind::task,
         "demo-sur:project.task:512",
         "SUR",
         "Migrar los informes al nuevo tablero",
         {"Datos"},
         0,
         kDay,
         std::nullopt,
         std::nullopt},
        {Kind::task,
         "demo-norte:project.task:318",
         "NOR",
         "Actualizar la política de devoluciones",
         {"Calidad"},
         2,
         10 * kDay,
         std::nullopt,
         std::nullopt},
        {Kind::ticket,
         "demo-sur:helpdesk.ticket:1877",
         "SUR",
         "Consulta sobre la garantía ampliada",
         {"SUP-1877"},
         -45,
         45 * kDay,
         45,
         std::nullopt},
        {Kind::ticket,
         "demo-norte:helpdesk.ticket:955",
         "NOR",
         "Reclamación del envío de diciembre",
         {"SUP-0955", "Textiles Lara"},
         -200,
         kDay,
         200,
         std::nullopt},
    };

    std::vector<DemoItem> out;
    out.reserve(specs.size());
    for (const Spec& s : specs) {
        DemoItem item;
        // The uid is a string literal, so a view of it outlives specs and this function.
        item.input.uid = s.uid;
        item.input.family = s.family;
        item.input.priority = 1;
        item.input.due_day = today + s.due_days;
        item.input.last_activity = now - s.idle_secs;
        FeedEntry entry;
        entry.uid = s.uid;
        entry.title = s.title;
        entry.monogram = s.monogram;
        entry.meta = s.meta;
        entry.daysOverdue = s.days_overdue;
        entry.timeMinutes = s.time_minutes;
        item.entry = std::make_shared<const FeedEntry>(std::move(entry));
        out.push_back(std::move(item));
    }
    // Counts from 1 in the order of specs: in(1) is the first entry and in(10) the last. Inserting
    // or moving an entry shifts the numbers below, and 0 is not a valid argument.
    auto in = [&](std::size_t n) -> ScoringInput& { return out[n - 1].input; };
    in(1).external_customer = true;
    in(1).sla = scoring::Sla::breached;
    in(1).priority = 3;
    // The first event starts in five minutes and lasts fifteen; the one at in(6) starts in five
    // hours and lasts one.
    in(3).starts_at = now + 5 * 60;
    in(3).ends_at = now + 20 * 60;
    in(5).external_customer = true;
    in(5).sla = scoring::Sla::at_risk;
    in(5).priority = 3;
    in(6).starts_at = now + 5 * kHour;
    in(6).ends_at = now + 6 * kHour;
    in(7).assignee_count = 3;
    in(8).importance = scoring::Importance::important;
    in(10).external_customer = true;
    return out;
}

// Splits the demo pairs into two lists with the same index, as scoring refers to entries by
// position. Both lists must be filled in one pass and in the same order.
GroupedFeed demo_rio(std::int64_t now, std::int32_t tz_offset, const scoring::ScoringParams& params) {
    std::vector<DemoItem> demo = demo_feed(now, tz_offset);
    std::vector<ScoringInput> inputs;
    std::vector<FeedItem> entries;
    for (DemoItem& d : demo) {
        inputs.push_back(std::move(d.input));
        entries.push_back(std::move(d.entry));
    }
    return group_feed_default(scoring::score_items(inputs, now, tz_offset, params, false), entries);
}

}  // namespace qv::feed
