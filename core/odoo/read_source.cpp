#include "core/odoo/read_source.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/common/log.h"
#include "core/odoo/datetime.h"

namespace qv {

namespace {

// Related models (base URL "|" model) known to have no company_id. Never emptied.
std::mutex g_no_company_mutex;
std::set<std::string, std::less<>> g_models_without_company;

bool model_without_company(const std::string& key) {
    std::lock_guard lock(g_no_company_mutex);
    return g_models_without_company.contains(key);
}

void add_model_without_company(std::string key) {
    std::lock_guard lock(g_no_company_mutex);
    g_models_without_company.insert(std::move(key));
}

bool cached_as_is(const CachedWriteDates& cached, std::int64_t id, const std::string& write_date) {
    auto it = cached.find(id);
    if (it == cached.end()) return false;
    if (!it->second) return true;
    return *it->second == normalize_write_date(write_date);
}

// A stored cursor: the write_date read up to and, when a read stopped inside that second, the
// last id of it read ("<write_date>#<id>"). Without the id the second was read to its end; with
// "!" after it ("<write_date>!") it was read again once it had ended, and no write can join it.
struct Cursor {
    std::string write_date;
    std::optional<std::int64_t> after_id;
    bool closed = false;

    std::string text() const { return closed ? write_date + "!" : write_date; }
};

Cursor parse_cursor(const std::string& text) {
    if (text.ends_with('!')) return {text.substr(0, text.size() - 1), std::nullopt, true};
    auto hash = text.rfind('#');
    if (hash == std::string::npos) return {text, std::nullopt};
    std::int64_t id = 0;
    const char* first = text.data() + hash + 1;
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(first, last, id);
    if (ec != std::errc() || end != last || first == last) return {text, std::nullopt};
    return {text.substr(0, hash), id};
}

struct Selection {
    std::vector<std::pair<std::string, std::int64_t>> picked;  // (write_date, id), oldest first
    bool truncated = false;                                    // more rows waited than one read takes
};

// The (id, write_date) pairs of the manifest that need reading, oldest change first, then by id.
// The cursor's own second is read again (a second write in that second keeps its write_date),
// except when a read stopped inside it: then it resumes after the last id read, so that a second
// holding more rows than one read takes is still read to its end. A second that holds that many
// rows is not read again once it was read to its end: that read alone would fill every pass.
Selection delta_selection(const ReadInput& in, std::uint32_t limit) {
    struct Row {
        std::string write_date;
        std::int64_t id;
        bool changed;  // not cached as it is: read whatever the cursor says
    };
    std::vector<Row> rows;
    rows.reserve(in.manifest_rows.size());
    for (const Json& row : in.manifest_rows) {
        if (!row.is_object()) continue;
        auto id_it = row.find("id");
        auto wd_it = row.find("write_date");
        if (id_it == row.end() || wd_it == row.end() || !wd_it->is_string()) continue;
        auto id = json_int(*id_it);
        if (!id) continue;
        const auto& wd = wd_it->get_ref<const std::string&>();
        rows.push_back(
            {wd, *id, (in.cached && !cached_as_is(*in.cached, *id, wd)) || in.reread.contains(*id)});
    }

    std::optional<Cursor> cursor;
    if (in.cursor) cursor = parse_cursor(*in.cursor);
    bool reread_second = true;
    if (cursor && !cursor->after_id && limit != 0) {
        std::size_t in_second = 0;
        for (const Row& r : rows) in_second += r.write_date == cursor->write_date;
        reread_second = in_second < limit;
    }

    Selection out;
    for (Row& r : rows) {
        bool counts;
        if (!cursor || r.changed || r.write_date > cursor->write_date) {
            counts = true;
        } else if (r.write_date == cursor->write_date) {
            counts = cursor->after_id ? r.id > *cursor->after_id : reread_second && !cursor->closed;
        } else {
            counts = false;
        }
        if (counts) out.picked.emplace_back(std::move(r.write_date), r.id);
    }
    std::sort(out.picked.begin(), out.picked.end());
    if (limit != 0 && out.picked.size() > limit) {
        out.picked.resize(limit);
        out.truncated = true;
    }
    return out;
}

void fill_related_companies(OdooApi& api, const RowContext& ctx, const std::vector<Json>& rows,
                            std::vector<SourceItem>& items, std::uint64_t& calls) {
    // record id -> (related model, related id)
    std::map<std::int64_t, std::pair<std::string, std::int64_t>> related;
    for (const Json& row : rows) {
        auto id = row_id(row);
        if (!id || !row.is_object()) continue;
        auto model_it = row.find("res_model");
        auto res_id = row_int(row, "res_id");
        if (model_it == row.end() || !model_it->is_string() || !res_id || *res_id < 1) continue;
        related[*id] = {model_it->get<std::string>(), *res_id};
    }
    std::map<std::string, std::vector<std::int64_t>> by_model;  // ascending model names
    for (const auto& item : items)
        if (auto it = related.find(item.record_id); it != related.end())
            by_model[it->second.first].push_back(it->second.second);

    std::map<std::pair<std::string, std::int64_t>, Many2one> companies;
    for (const auto& [model, ids] : by_model) {
        std::string key = std::string(trim_base_url(ctx.base_url)) + "|" + model;
        if (model_without_company(key)) continue;
        // Fields learned already (the model's own source was probed) answer without asking.
        if (auto known = api.known_fields(model); known && !field_set_contains(*known, "company_id")) {
            logf("[sync] {} no tiene company_id: sus actividades van sin compañía", model);
            add_model_without_company(std::move(key));
            continue;
        }
        ++calls;
        Domain domain;
        push_in_ids_term(domain, "id", "in", ids);
        Json kwargs = {{"context", {{"active_test", false}}}};
        auto answer = api.search_read(model, domain, {"company_id"}, std::move(kwargs));
        if (!answer) {
            const auto& e = answer.error();
            if (e.message.find("company_id") != std::string::npos) {
                logf("[sync] {} no tiene company_id: sus actividades van sin compañía", model);
                add_model_without_company(std::move(key));
            } else {
                logf("[sync] no se pudo leer la compañía de {} ({} documentos): {} — {}", model, ids.size(),
                     error_kind_name(e.kind), e.message);
            }
            continue;
        }
        for (const Json& row : *answer) {
            auto id = row_id(row);
            auto company = row_many2one(row, "company_id");
            if (id && company) companies[{model, *id}] = *company;
        }
    }
    for (auto& item : items) {
        auto it = related.find(item.record_id);
        if (it == related.end()) continue;
        auto c = companies.find(it->second);
        item.company = c == companies.end() ? std::nullopt : std::optional<Many2one>(c->second);
    }
}

OdooResult<void> fill_last_activity(OdooApi& api, const Source& source, const RowContext& ctx,
                                    const ReadSettings& settings, std::vector<SourceItem>& items,
                                    std::uint64_t& calls) {
    const std::size_t batch = std::max<std::uint64_t>(settings.activity_batch, 1);
    std::map<std::int64_t, std::chrono::sys_seconds> latest;
    for (std::size_t start = 0; start < items.size(); start += batch) {
        std::vector<std::int64_t> ids;
        for (std::size_t i = start; i < std::min(items.size(), start + batch); ++i)
            ids.push_back(items[i].record_id);
        Domain domain;
        push_term_str(domain, "model", "=", source.model());
        push_in_ids_term(domain, "res_id", "in", ids);
        push_term_str(domain, "message_type", "!=", "notification");
        ++calls;
        auto answer =
            api.execute_kw("mail.message", "read_group",
                           {domain_to_value(domain), Json::array({"date:max"}), Json::array({"res_id"})},
                           Json{{"lazy", false}});
        if (!answer) return std::unexpected(answer.error());
        if (!answer->is_array())
            return std::unexpected(shape_error("read_group no devolvio una lista", "mail.message"));
        for (const Json& group : *answer) {
            if (!group.is_object()) continue;
            std::optional<std::int64_t> res_id;
            if (auto it = group.find("res_id"); it != group.end()) {
                res_id = json_int(*it);
                if (!res_id && it->is_array() && !it->empty()) res_id = json_int((*it)[0]);
            }
            auto date_it = group.find("date");
            if (date_it == group.end()) date_it = group.find("date:max");
            if (!res_id || date_it == group.end() || !date_it->is_string()) continue;
            auto date = parse_odoo_datetime(date_it->get_ref<const std::string&>());
            if (!date) continue;
            auto [it, inserted] = latest.emplace(*res_id, *date);
            if (!inserted && *date > it->second) it->second = *date;
        }
    }
    for (auto& item : items) {
        auto it = latest.find(item.record_id);
        if (it == latest.end()) continue;
        if (item.write_date) {
            auto written = parse_odoo_datetime(*item.write_date);
            if (written && *written >= it->second) continue;
        }
        item.last_activity = format_rfc3339(it->second, ctx.zone);
    }
    return {};
}

}  // namespace

std::string normalize_write_date(std::string_view text) {
    auto t = parse_odoo_datetime(text);
    if (!t) return std::string(text);
    return format_odoo_utc(*t);
}

OdooResult<SourceRead> read_source(OdooApi& api, const Source& source, const RowContext& ctx,
                                   const ReadSettings& settings, ReadInput input) {
    SourceRead out;
    out.model = std::string(source.model());
    out.kind = source.kind();
    out.cursor = input.cursor;
    out.calls = input.calls;
    out.manifest_ids = std::move(input.manifest_ids);
    if (out.manifest_ids.empty()) return out;

    std::optional<Cursor> before;
    if (input.cursor) before = parse_cursor(*input.cursor);
    // The cursor's second, read to its end by this read, after it ended.
    const bool closing = before && !before->after_id && (before->closed || input.closes_second);

    auto [picked, truncated] = delta_selection(input, settings.delta_limit);
    if (picked.empty()) {
        // Nothing left after the id a read stopped at: that second has been read to its end.
        if (before) out.cursor = Cursor{before->write_date, std::nullopt, closing}.text();
        return out;
    }

    std::vector<std::string> fields = source.read_fields(input.fields);
    std::optional<std::string> company_field;
    if (auto cf = source.company_field()) {
        if (input.fields && field_set_contains(*input.fields, *cf)) {
            company_field = std::string(*cf);
            if (std::find(fields.begin(), fields.end(), *company_field) == fields.end())
                fields.push_back(*company_field);
        } else if (input.fields) {
            logf("[sync] {} no tiene `{}` en esta base: sus filas van sin compañía", out.model, *cf);
        }
    }

    std::vector<std::int64_t> ids;
    ids.reserve(picked.size());
    for (const auto& [wd, id] : picked) ids.push_back(id);
    Domain domain;
    push_in_ids_term(domain, "id", "in", ids);
    ++out.calls;
    auto rows = api.search_read(out.model, domain, fields, Json{{"order", "write_date asc"}});
    if (!rows) return std::unexpected(rows.error());

    std::optional<std::string> latest;
    if (input.cursor) latest = parse_cursor(*input.cursor).write_date;
    for (const Json& row : *rows) {
        auto item = source.parse_row(row, ctx);
        if (!item) {
            out.row_errors.push_back(std::move(item.error()));
            continue;
        }
        if (auto wd = row.find("write_date"); wd != row.end() && wd->is_string()) {
            const auto& text = wd->get_ref<const std::string&>();
            if (!latest || text > *latest) latest = text;
        }
        if (company_field) item->company = row_many2one(row, *company_field);
        out.items.push_back(std::move(*item));
    }

    out.cursor = latest;
    if (closing && !truncated && latest == before->write_date) out.cursor = *latest + "!";
    // A read that left rows behind stops the cursor at the last row it asked for, even when a row
    // came back newer than its manifest entry: what is left waits at or after that point.
    if (truncated && latest) {
        const auto& [last_wd, last_id] = picked.back();
        if (*latest >= last_wd) out.cursor = fmt::format("{}#{}", last_wd, last_id);
    }

    if (source.company_via_related() && !out.items.empty())
        fill_related_companies(api, ctx, *rows, out.items, out.calls);

    if (settings.last_activity && !source.skips_last_activity() && !out.items.empty())
        if (auto r = fill_last_activity(api, source, ctx, settings, out.items, out.calls); !r)
            return std::unexpected(r.error());
    return out;
}

}  // namespace qv
