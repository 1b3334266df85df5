#include "core/app/sync/round.h"

#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "core/app/cache/catalogs.h"
#include "core/app/cache/db.h"
#include "core/app/sync/apply_round.h"
#include "core/app/sync/catalog_refresh.h"
#include "core/app/sync/state.h"
#include "core/common/log.h"
#include "core/odoo/bootstrap.h"
#include "core/odoo/capabilities.h"
#include "core/odoo/read_source.h"
#include "core/odoo/server_profile.h"

namespace qv {

namespace {

struct Unavailable {};
using SourceResult = std::variant<SourceRead, OdooError, Unavailable>;

std::unexpected<Error> round_error(std::string text) {
    return std::unexpected(Error{std::move(text)});
}

// What the cache holds of one source: record id -> write_date. A row closed here without a
// write_date matches anything: the local-done guard would drop a new read of it anyway.
sql::SqlResult<CachedWriteDates> cached_write_dates(sql::Connection& conn, std::string_view instance,
                                                    std::string_view source) {
    return read_write_dates(
        conn, "SELECT record_id, write_date, state FROM items WHERE instance = ?1 AND source = ?2", instance,
        source, true);
}

// The manifest: every open record of the user's scope, as (id, write_date).
OdooResult<std::vector<Json>> fetch_manifest(OdooApi& api, const Source& source, const ScopeContext& scope,
                                             const FieldSet* fields, const ReadSettings& settings) {
    Domain domain = source.scope_domain(scope);
    if (settings.open_filter) extend_domain(domain, source.open_domain(fields));
    Json kwargs = Json::object();
    if (auto ol = source.order_and_limit()) {
        kwargs["order"] = fmt::format("{}, id", ol->second);
        kwargs["limit"] = ol->first;
    } else {
        kwargs["order"] = "id";
    }
    return api.search_read(source.model(), domain, {"id", "write_date"}, std::move(kwargs));
}

// Keeps the server's version answer for the health answer, and says once per refresh when the
// server is older than the sources can read. A failed question changes nothing.
void record_server_version(OdooClient& client, Cache& cache, std::string_view instance,
                           std::string_view mono) {
    auto version = client.post_jsonrpc(jsonrpc_request("common", "version", Json::array()), std::nullopt);
    if (!version) return;
    ServerProfiles::shared().remember_version(client.profile_key(), *version);
    if (auto notice = old_server_notice(*version)) logf("[sync] {} · {}", mono, *notice);
    auto locked = cache.lock();
    (void)db::upsert_catalog(locked.conn(), instance, CATALOG_SERVER_VERSION, dump_or(*version, "{}"));
}

// Keeps, per model a row can start a timer on, whether this server has the timesheet timer there,
// so that the panel offers it only where Odoo can run it. A probe without an answer changes nothing.
void remember_timer(Cache& cache, std::string_view instance, std::string_view mono,
                    const std::map<std::string, ModelProbe, std::less<>>& probes) {
    std::map<std::string, std::optional<bool>, std::less<>> learned;
    for (const auto& [key, probe] : probes) {
        if (probe.kind != Kind::task && probe.kind != Kind::ticket && probe.kind != Kind::event) continue;
        if (probe.status == ProbeStatus::available)
            learned[probe.model] = field_set_contains(probe.fields, TIMER_FIELD);
        else if (probe.error && probe.error->kind == ErrorKind::model_missing)
            learned[probe.model] = std::nullopt;
    }
    if (learned.empty()) return;
    auto locked = cache.lock();
    if (auto saved = db::save_timer_models(locked.conn(), instance, learned); !saved)
        log_store_line(fmt::format("[sync] {} · no se pudo guardar si Odoo tiene temporizador: {}", mono,
                                   saved.error().text()),
                       saved.error().disk_full());
}

// A source whose due Odoo computes from the user's activities (an opportunity's
// my_activity_date_deadline): an activity done, moved or added leaves its write_date alone.
bool due_follows_activities(std::string_view key) {
    const BusinessDescriptor* d = descriptor_by_key(key);
    if (!d) return false;
    const auto from_activities = [](std::string_view field) {
        return field.starts_with("my_activity_") || field.starts_with("activity_");
    };
    return from_activities(d->due_spec.field) ||
           (d->due_spec.fallback && from_activities(d->due_spec.fallback->field));
}

// The record an activity row of the cache is on: model -> ids.
using RecordsByModel = std::map<std::string, std::set<std::int64_t>, std::less<>>;

// activity id -> the record it is on, as the cache holds the user's activities.
sql::SqlResult<std::map<std::int64_t, std::pair<std::string, std::int64_t>>> cached_activity_records(
    sql::Connection& conn, std::string_view instance) {
    auto stmt = conn.prepare(
        "SELECT record_id, json_extract(meta, '$.related_model'), json_extract(meta, '$.related_id') "
        "FROM items WHERE instance = ?1 AND source = 'activity' AND json_valid(meta)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(instance); !b) return std::unexpected(b.error());
    std::map<std::int64_t, std::pair<std::string, std::int64_t>> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto id = stmt->int64(0);
        auto model = stmt->opt_text(1);
        auto res_id = stmt->opt_int64(2);
        if (id && model && *model && res_id && *res_id) out[*id] = {std::move(**model), **res_id};
    }
    return out;
}

// The records whose activities of the user appeared, changed or went in this read of the
// activity source: those read with another write_date than the cache holds, and those cached
// that its manifest no longer lists.
RecordsByModel records_with_changed_activities(
    const SourceRead& read, const CachedWriteDates& cached_dates,
    const std::map<std::int64_t, std::pair<std::string, std::int64_t>>& cached) {
    RecordsByModel out;
    for (const SourceItem& item : read.items) {
        // Read again only because its second was still open: nothing of it changed.
        if (auto was = cached_dates.find(item.record_id);
            was != cached_dates.end() && item.write_date &&
            was->second == normalize_write_date(*item.write_date))
            continue;
        const auto model = item.meta.find("related_model");
        const auto id = item.meta.find("related_id");
        if (model != item.meta.end() && model->is_string() && id != item.meta.end() &&
            id->is_number_integer())
            out[model->get<std::string>()].insert(id->get<std::int64_t>());
        // Moved to another record: the one it left changes too.
        if (auto was = cached.find(item.record_id); was != cached.end())
            out[was->second.first].insert(was->second.second);
    }
    const std::set<std::int64_t> listed(read.manifest_ids.begin(), read.manifest_ids.end());
    for (const auto& [activity, record] : cached)
        if (!listed.contains(activity)) out[record.first].insert(record.second);
    return out;
}

}  // namespace

sql::SqlResult<CachedWriteDates> read_write_dates(sql::Connection& conn, std::string_view sql,
                                                  std::string_view instance, std::string_view source,
                                                  bool done_matches_any) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(instance, source); !b) return std::unexpected(b.error());
    CachedWriteDates out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto id = stmt->int64(0);
        auto wd = stmt->opt_text(1);
        if (!id) return std::unexpected(id.error());
        if (!wd) return std::unexpected(wd.error());
        if (done_matches_any && !*wd) {
            auto state = stmt->text(2);
            if (!state) return std::unexpected(state.error());
            if (*state == "done") {
                out.emplace(*id, std::nullopt);
                continue;
            }
        }
        out.emplace(*id, wd->value_or(""));
    }
    return out;
}

sql::SqlResult<std::set<std::string, std::less<>>> sources_settled(sql::Connection& conn,
                                                                   std::string_view instance) {
    // last_ok_at is a write stamp, "YYYY-MM-DD HH:MM:SS.mmm #n"; the cache's 'now' is the clock's.
    auto stmt = conn.prepare(
        "SELECT source FROM sync_state WHERE instance = ?1 AND last_ok_at IS NOT NULL "
        "AND strftime('%s','now') - strftime('%s', substr(last_ok_at, 1, 19)) >= 2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(instance); !b) return std::unexpected(b.error());
    std::set<std::string, std::less<>> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto source = stmt->text(0);
        if (!source) return std::unexpected(source.error());
        out.insert(std::move(*source));
    }
    return out;
}

Result<std::unique_ptr<OdooClient>> connection_client(std::string_view instance, std::string base_url,
                                                      std::string db, std::string login,
                                                      const KeyFetcher& fetch_key, const Clock& clock) {
    auto client =
        open_client(instance, std::move(base_url), std::move(db), std::move(login), fetch_key, clock);
    if (client) return std::move(*client);
    const Error& e = client.error();
    // The code and its params go with the text: the pass tells a folder whose keys cannot be
    // told apart (and its file) from a keyring that refuses.
    if (e.code == ErrorCode::no_credential)
        return std::unexpected(
            Error{fmt::format("{}sin credencial guardada", CREDENTIAL_PREFIX), e.code, e.params});
    if (key_failure(e))
        return std::unexpected(Error{fmt::format("{}{}", CREDENTIAL_PREFIX, e.text()), e.code, e.params});
    return std::unexpected(e);
}

Error other_database_error(std::string_view base_url, std::string_view found, std::string_view expected,
                           std::string_view what) {
    return Error{fmt::format("la base de datos que responde en {} es {}, no {} (la de esta conexión): {}",
                             base_url, found, expected, what),
                 ErrorCode::other_database, Json{{"db", found}, {"expected", expected}}};
}

bool descriptor_enabled(const BusinessDescriptor& descriptor,
                        const std::vector<std::string>& fuentes_encendidas) {
    if (!descriptor.optional) return true;
    return std::find(fuentes_encendidas.begin(), fuentes_encendidas.end(), descriptor.key) !=
           fuentes_encendidas.end();
}

std::vector<const BusinessDescriptor*> disabled_business_descriptors(
    const std::vector<std::string>& fuentes_encendidas) {
    std::vector<const BusinessDescriptor*> out;
    for (const auto& d : business_descriptors())
        if (!descriptor_enabled(d, fuentes_encendidas)) out.push_back(&d);
    return out;
}

Result<RoundSummary> sync_instance(Cache& cache, const RoundConfig& config, bool forced,
                                   const KeyFetcher& fetch_key, const Clock& clock) {
    auto client =
        connection_client(config.instance, config.base_url, config.db, config.login, fetch_key, clock);
    if (!client) return std::unexpected(client.error());
    return sync_instance_with_client(cache, config, forced, **client, clock);
}

RoundConfig round_config(const InstanceConfig& config) {
    std::optional<std::int64_t> color;
    if (config.color) color = *config.color;
    return {config.instance, config.base_url,          config.db, config.login, config.monogram,
            color,           config.fuentes_encendidas};
}

Result<RoundSummary> sync_instance(Cache& cache, const InstanceConfig& config, bool forced,
                                   const KeyFetcher& fetch_key, const Clock& clock) {
    return sync_instance(cache, round_config(config), forced, fetch_key, clock);
}

namespace {

// With `restart` set the round runs on a kept sign-in: a failed read sets it, forgets the sign-in
// and ends the round before anything of it is stored, so that it runs again on a fresh one.
Result<RoundSummary> sync_round_once(Cache& cache, const RoundConfig& config, bool forced, bool sign_in,
                                     OdooClient& client, const Clock& clock, bool* restart) {
    RoundSummary summary;
    summary.instance = config.instance;
    const std::string_view mono = config.monogram;

    auto boot = connection_bootstrap(client, clock, sign_in);
    // The code goes with the text: the pass records a refused key apart from a server that is down.
    if (!boot) return std::unexpected(to_error(boot.error()));
    // Nothing of another database may land under this instance. The fingerprint cannot tell:
    // it follows the company's name and creation date, which change under the same database.
    if (!same_database(boot->db, config.db))
        return std::unexpected(other_database_error(boot->base_url, boot->db, config.db, "no se sincroniza"));
    if (new_fingerprint_of(config.instance, boot->huella))
        logf(
            "[sync] {} · la huella de {} cambió a {} (¿compañía renombrada?); se sigue sincronizando como {}",
            mono, config.db, boot->huella, config.instance);

    // The instance row comes first: every row written below references it. Once the connection
    // is removed its row is gone too, so nothing below can land without it.
    {
        auto locked = cache.lock();
        if (config.still_configured && !config.still_configured())
            return round_error(std::string(INSTANCE_GONE));
        db::InstanceRow row{
            config.instance, config.login,    config.base_url, config.db,
            config.login,    config.monogram, config.color,    std::string(boot->zone.name())};
        if (auto r = db::upsert_instance_row(locked.conn(), row); !r) return round_error(r.error().text());
    }

    // Catalogs: a full refresh once a day (or when forced), else only what is missing.
    bool stale;
    {
        auto locked = cache.lock();
        stale = db::catalogs_stale(locked.conn(), config.instance).value_or(true);
    }
    const CatalogTarget target{config.instance, mono, boot->uid};
    if (stale || forced) {
        // First, so that the calls of the catalogs are shaped for this server's series.
        record_server_version(client, cache, config.instance, mono);
        refresh_catalogs(client, cache, clock, target);
    } else if (roles_missing(cache, config.instance))
        refresh_manager_groups(client, cache, target);
    else if (unassigned_missing(cache, config.instance))
        poll_unassigned(client, cache, config.instance, clock);

    // Purge what the user switched off, and list what this round reads.
    std::vector<SourceHandle> sources = builtin_sources();
    {
        auto locked = cache.lock();
        for (const BusinessDescriptor* d : disabled_business_descriptors(config.fuentes_encendidas)) {
            if (auto s = purge_source(locked.conn(), config.instance, d->key); !s) {
                log_store_line(
                    fmt::format("[sync] {} · no se pudo purgar lo de Business: {}", mono, s.error().text()),
                    s.error().disk_full());
                break;
            }
        }
        const auto now = clock.now();
        for (const auto& d : business_descriptors()) {
            if (!descriptor_enabled(d, config.fuentes_encendidas)) continue;
            if (forced || db::source_due(locked.conn(), config.instance, d.key, now))
                register_source(sources, wrap_business_descriptor(d, false, clock));
        }
    }

    std::map<std::string, ModelProbe, std::less<>> probes;
    // What a probe learned serves the actions of this connection without asking again.
    const auto probe = [&](const Source& source) {
        ModelProbe p = probe_source_model(boot->uid, client, source);
        if (p.status == ProbeStatus::available || !p.fields.empty())
            ServerProfiles::shared().remember_fields(client.profile_key(), p.model, p.fields);
        else if (p.error && p.error->kind == ErrorKind::model_missing)
            ServerProfiles::shared().remember_fields(client.profile_key(), p.model, std::nullopt);
        probes.insert_or_assign(std::string(source.key()), std::move(p));
    };
    for (const auto& source : sources) probe(*source);
    remember_timer(cache, config.instance, mono, probes);

    std::map<std::string, std::string> cursors;
    std::set<std::string, std::less<>> settled;
    std::map<std::string, CachedWriteDates, std::less<>> cached;
    std::map<std::int64_t, std::pair<std::string, std::int64_t>> activity_records;
    {
        auto locked = cache.lock();
        auto c = db::sync_cursors(locked.conn(), config.instance);
        if (!c) return round_error(c.error().text());
        cursors = std::move(*c);
        settled =
            sources_settled(locked.conn(), config.instance).value_or(std::set<std::string, std::less<>>{});
        for (const auto& source : sources) {
            auto rows = cached_write_dates(locked.conn(), config.instance, source->key());
            if (!rows) return round_error(rows.error().text());
            cached.insert_or_assign(std::string(source->key()), std::move(*rows));
        }
        auto records = cached_activity_records(locked.conn(), config.instance);
        if (!records) return round_error(records.error().text());
        activity_records = std::move(*records);
    }
    const ReadSettings settings;
    const RowContext ctx{config.instance, boot->base_url, boot->zone, client.server_series()};
    const ScopeContext scope{boot->uid, boot->partner_id};

    // A failure on a kept sign-in may be the sign-in's or the whole server's, not the source's: a
    // fresh sign-in tells, and a server that stopped answering backs off as a whole.
    const auto restart_now = [&] {
        if (!restart) return false;
        ServerProfiles::shared().forget_session(client.profile_key(), client.settings().login);
        *restart = true;
        return true;
    };
    ReadRights rights(client);  // asked only after a refusal
    std::map<std::string, SourceResult, std::less<>> results;
    // Reads one source into `results`; false when the round must end at once (see restart).
    const auto run = [&](const Source& source, std::set<std::int64_t> reread) -> bool {
        const std::string key(source.key());
        auto probe = probes.find(key);
        if (probe == probes.end() || probe->second.status == ProbeStatus::unavailable) {
            results.insert_or_assign(key, Unavailable{});
            return true;
        }
        // A probe that could not be answered (time-out, server error) is a failure to retry after
        // its backoff, not a source that is not there.
        if (probe->second.status == ProbeStatus::failed) {
            if (restart_now()) return false;
            results.insert_or_assign(key, probe->second.error.value_or(
                                              odoo_error(ErrorKind::upstream_error, "sondeo sin respuesta")));
            return true;
        }
        const FieldSet* fields = &probe->second.fields;

        auto manifest = fetch_manifest(client, source, scope, fields, settings);
        if (!manifest) {
            note_answer(client, manifest.error(), source.model());
            // The model went away since its fields were learned, or the user may not read it
            // (Odoo answers its fields all the same): not there, as a probe would have found it.
            if (manifest.error().kind == ErrorKind::model_missing)
                results.insert_or_assign(key, Unavailable{});
            else if (manifest.error().kind == ErrorKind::access_error &&
                     rights.out_of_reach(source.model(), summary.calls))
                results.insert_or_assign(key, Unavailable{});
            else if (restart_now())
                return false;
            else
                results.insert_or_assign(key, std::move(manifest.error()));
            return true;
        }
        ReadInput input;
        for (const Json& row : *manifest)
            if (auto id = row.is_object() ? row_id(row) : std::nullopt) input.manifest_ids.push_back(*id);
        // Odoo never answers a row without its id: reading the others as the whole scope would
        // delete every cached record of the rows that did not read.
        if (input.manifest_ids.size() != manifest->size()) {
            if (restart_now()) return false;
            results.insert_or_assign(key, shape_error("el manifiesto trae filas sin id", source.model()));
            return true;
        }
        input.manifest_rows = std::move(*manifest);
        input.fields = fields;
        if (auto c = cursors.find(key); c != cursors.end()) input.cursor = c->second;
        input.calls = 1;
        input.cached = &cached[key];
        input.closes_second = settled.contains(key);
        input.reread = std::move(reread);

        auto read = read_source(client, source, ctx, settings, std::move(input));
        if (!read) {
            note_answer(client, read.error(), source.model());
            if (restart_now()) return false;
            results.insert_or_assign(key, std::move(read.error()));
            return true;
        }
        summary.calls += read->calls;
        results.insert_or_assign(key, std::move(*read));
        return true;
    };
    // The sources whose due follows the user's activities go last: what the activities read
    // in this round changed tells which of their records to read again.
    for (const auto& source : sources)
        if (!due_follows_activities(source->key()) && !run(*source, {})) return summary;
    RecordsByModel touched;
    if (const auto it = results.find("activity"); it != results.end())
        if (const auto* read = std::get_if<SourceRead>(&it->second))
            touched = records_with_changed_activities(*read, cached["activity"], activity_records);
    for (const auto& d : business_descriptors()) {
        if (!due_follows_activities(d.key) || !descriptor_enabled(d, config.fuentes_encendidas)) continue;
        const auto ids = touched.find(d.model);
        const bool in_round = std::ranges::any_of(sources, [&](const auto& s) { return s->key() == d.key; });
        if (!in_round) {
            // Not due this round, but a record of it changed: read those now, not in minutes.
            if (ids == touched.end() || ids->second.empty()) continue;
            auto source = wrap_business_descriptor(d, false, clock);
            probe(*source);
            {
                auto locked = cache.lock();
                auto rows = cached_write_dates(locked.conn(), config.instance, d.key);
                if (!rows) return round_error(rows.error().text());
                cached.insert_or_assign(std::string(d.key), std::move(*rows));
            }
            register_source(sources, std::move(source));
        }
        const auto& source = *std::ranges::find_if(sources, [&](const auto& s) { return s->key() == d.key; });
        if (!run(*source, ids == touched.end() ? std::set<std::int64_t>{} : ids->second)) return summary;
    }

    // Write every read in one transaction.
    std::vector<const SourceRead*> reads;
    for (const auto& [key, result] : results)
        if (const auto* read = std::get_if<SourceRead>(&result)) {
            reads.push_back(read);
            summary.items += read->items.size();
        }
    {
        auto locked = cache.lock();
        auto removed = apply_round(locked.conn(), clock, config.instance, reads);
        if (!removed) return round_error(removed.error().text());
        summary.removed += *removed;
    }

    for (const auto& [key, result] : results) {
        const auto* error = std::get_if<OdooError>(&result);
        if (!error) continue;
        const auto kind = error_kind_name(error->kind);
        {
            auto locked = cache.lock();
            (void)record_sync_failure(locked.conn(), clock, config.instance, key, kind);
        }
        // The server's own words: the kind alone does not say that, for instance, an older Odoo
        // refused an operator of the domain.
        logf("[sync] {} · {} falló: {} — {}", mono, key, kind, error->message);
        summary.failures.push_back(fmt::format("{}: {}", key, kind));
        summary.failed_sources.push_back(key);
    }
    for (const auto& [key, result] : results) {
        if (!std::holds_alternative<Unavailable>(result)) continue;
        summary.failures.push_back(fmt::format("{}: no disponible", key));
        // A business source found unusable counts as read: it is not probed again for 300 s.
        if (descriptor_by_key(key)) {
            auto locked = cache.lock();
            (void)mark_source_unavailable(locked.conn(), config.instance, key, now_timestamp(clock));
        }
    }
    return summary;
}

}  // namespace

Result<RoundSummary> sync_instance_with_client(Cache& cache, const RoundConfig& config, bool forced,
                                               OdooClient& client, const Clock& clock) {
    // Signed in once per connection: only a forced round signs in and reads the user again, and
    // a round whose answers showed the kept sign-in stale runs again on a new one.
    RoundDiskFullLines full_lines;
    const bool kept = !forced && has_kept_session(client);
    bool restart = false;
    auto summary = sync_round_once(cache, config, forced, forced, client, clock, kept ? &restart : nullptr);
    if (kept && (restart || !has_kept_session(client)))
        summary = sync_round_once(cache, config, forced, true, client, clock, nullptr);
    return summary;
}

}  // namespace qv
