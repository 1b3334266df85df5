#include "core/app/sync/round.h"

#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "core/app/cache/catalogs.h"
#include "core/app/cache/db.h"
#include "core/app/sync/activity_dues.h"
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
// server is older than the sources can read. A failed question changes nothing. A series other
// than the one kept (the same database upgraded) makes every source of the connection, the
// follow-up's too, read all its records again once: what a row offers and shows follows the
// series it was read on.
void record_server_version(OdooClient& client, Cache& cache, std::string_view instance,
                           std::string_view mono) {
    auto version = client.post_jsonrpc(jsonrpc_request("common", "version", Json::array()), std::nullopt);
    if (!version) return;
    ServerProfiles::shared().remember_version(client.profile_key(), *version);
    if (auto notice = old_server_notice(*version)) logf("[sync] {} · {}", mono, *notice);
    auto locked = cache.lock();
    const std::optional<Json> kept = db::read_server_version(locked.conn(), instance);
    const std::optional<int> was = kept ? odoo_major_version(*kept) : std::nullopt;
    const std::optional<int> now = odoo_major_version(*version);
    auto tx = sql::Transaction::begin(locked.conn());
    if (!tx) return;
    if (was && now && *was != *now) {
        logf("[sync] {} · Odoo pasó de la serie {} a la {}: se vuelve a leer todo una vez", mono, *was, *now);
        auto forget = locked->prepare("UPDATE sync_state SET cursor = NULL WHERE instance = ?1");
        if (!forget || !forget->bind_all(instance) || !forget->run()) return;
    }
    if (!db::upsert_catalog(locked.conn(), instance, CATALOG_SERVER_VERSION, dump_or(*version, "{}"))) return;
    (void)tx->commit();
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

// One round of one connection, step by step in the order the round runs them. With `restart` set
// the round runs on a kept sign-in: a failed read sets it, forgets the sign-in and ends the round
// before anything of it is stored, so that it runs again on a fresh one. One use; the thread of
// the round.
class Round {
  public:
    Round(Cache& cache, const RoundConfig& config, bool forced, bool sign_in, bool ask_version,
          OdooClient& client, const Clock& clock, bool* restart)
        : cache_(cache),
          config_(config),
          forced_(forced),
          sign_in_(sign_in),
          ask_version_(ask_version),
          client_(client),
          clock_(clock),
          restart_(restart),
          mono_(config.monogram),
          rights_(client) {
        summary_.instance = config.instance;
    }

    Result<RoundSummary> run() {
        if (auto signed_in = sign_in(); !signed_in) return std::unexpected(signed_in.error());
        // The series the cache kept may be an older one (the database upgraded before this start):
        // asked once per start, before anything of the round is shaped by it.
        if (ask_version_) record_server_version(client_, cache_, config_.instance, mono_);
        refresh_catalogs_when_due();
        list_sources();
        for (const auto& source : sources_) probe(*source);
        remember_timer(cache_, config_.instance, mono_, probes_);
        if (auto read = read_cached_state(); !read) return std::unexpected(read.error());
        row_ctx_ = RowContext{config_.instance, boot_.base_url, boot_.zone, client_.server_series()};
        // The sources whose due follows the user's activities go last: what the activities read
        // in this round changed tells which of their records to read again.
        for (const auto& source : sources_)
            if (!follows_activities(source->key()) && !read(*source, {})) return summary_;
        auto dependents = read_activity_dependents();
        if (!dependents) return std::unexpected(dependents.error());
        if (!*dependents) return summary_;
        if (auto stored = store(); !stored) return std::unexpected(stored.error());
        record_failures();
        return summary_;
    }

  private:
    struct Unavailable {};
    using SourceResult = std::variant<SourceRead, OdooError, Unavailable>;

    static bool follows_activities(std::string_view key) {
        const BusinessDescriptor* d = descriptor_by_key(key);
        return d && due_follows_activities(*d, false);
    }

    // The sign-in, the database it reached, and the connection's row, which every row written
    // below references: once the connection is removed its row is gone too, so nothing lands.
    Status<> sign_in() {
        auto boot = connection_bootstrap(client_, clock_, sign_in_);
        // The code goes with the text: the pass records a refused key apart from a server that is down.
        if (!boot) return std::unexpected(to_error(boot.error()));
        // Nothing of another database may land under this instance. The fingerprint cannot tell:
        // it follows the company's name and creation date, which change under the same database.
        if (!same_database(boot->db, config_.db))
            return std::unexpected(
                other_database_error(boot->base_url, boot->db, config_.db, "no se sincroniza"));
        if (new_fingerprint_of(config_.instance, boot->huella))
            logf(
                "[sync] {} · la huella de {} cambió a {} (¿compañía renombrada?); se sigue sincronizando "
                "como {}",
                mono_, config_.db, boot->huella, config_.instance);
        boot_ = std::move(*boot);
        auto locked = cache_.lock();
        if (config_.still_configured && !config_.still_configured()) return fail(std::string(INSTANCE_GONE));
        db::InstanceRow row{
            config_.instance, config_.login,    config_.base_url, config_.db,
            config_.login,    config_.monogram, config_.color,    std::string(boot_.zone.name())};
        if (auto r = db::upsert_instance_row(locked.conn(), row); !r) return fail(r.error().text());
        return {};
    }

    // Catalogs: a full refresh once a day (or when forced), else only what is missing.
    void refresh_catalogs_when_due() {
        bool stale;
        {
            auto locked = cache_.lock();
            stale = db::catalogs_stale(locked.conn(), config_.instance).value_or(true);
        }
        const CatalogTarget target{config_.instance, mono_, boot_.uid};
        if (stale || forced_) {
            // First, so that the calls of the catalogs are shaped for this server's series.
            if (!ask_version_) record_server_version(client_, cache_, config_.instance, mono_);
            refresh_catalogs(client_, cache_, clock_, target);
        } else if (roles_missing(cache_, config_.instance))
            refresh_manager_groups(client_, cache_, target);
        else if (unassigned_missing(cache_, config_.instance))
            poll_unassigned(client_, cache_, config_.instance, clock_);
    }

    // Purges what the user switched off, and lists what this round reads: the built-in sources,
    // and the business ones that are due (all of them when forced).
    void list_sources() {
        sources_ = builtin_sources();
        auto locked = cache_.lock();
        for (const BusinessDescriptor* d : disabled_business_descriptors(config_.fuentes_encendidas)) {
            if (auto purged = purge_source(locked.conn(), config_.instance, d->key); !purged) {
                log_store_line(fmt::format("[sync] {} · no se pudo purgar lo de Business: {}", mono_,
                                           purged.error().text()),
                               purged.error().disk_full());
                break;
            }
        }
        const auto now = clock_.now();
        for (const auto& d : business_descriptors()) {
            if (!descriptor_enabled(d, config_.fuentes_encendidas)) continue;
            if (forced_ || db::source_due(locked.conn(), config_.instance, d.key, now))
                register_source(sources_, wrap_business_descriptor(d, false, clock_));
        }
    }

    // What a probe learned serves the actions of this connection without asking again.
    void probe(const Source& source) {
        ModelProbe p = probe_source_model(boot_.uid, client_, source);
        if (p.status == ProbeStatus::available || !p.fields.empty())
            ServerProfiles::shared().remember_fields(client_.profile_key(), p.model, p.fields);
        else if (p.error && p.error->kind == ErrorKind::model_missing)
            ServerProfiles::shared().remember_fields(client_.profile_key(), p.model, std::nullopt);
        probes_.insert_or_assign(std::string(source.key()), std::move(p));
    }

    // The cursors, the sources whose second has ended, what the cache holds of each source and
    // the records its activities are on.
    Status<> read_cached_state() {
        auto locked = cache_.lock();
        auto c = db::sync_cursors(locked.conn(), config_.instance);
        if (!c) return fail(c.error().text());
        cursors_ = std::move(*c);
        settled_ =
            sources_settled(locked.conn(), config_.instance).value_or(std::set<std::string, std::less<>>{});
        for (const auto& source : sources_)
            if (auto kept = cache_write_dates(locked.conn(), source->key()); !kept) return kept;
        auto records = cached_activity_records(locked.conn(), "items", config_.instance, "activity");
        if (!records) return fail(records.error().text());
        activity_records_ = std::move(*records);
        return {};
    }

    Status<> cache_write_dates(sql::Connection& conn, std::string_view key) {
        auto rows = cached_write_dates(conn, config_.instance, key);
        if (!rows) return fail(rows.error().text());
        cached_.insert_or_assign(std::string(key), std::move(*rows));
        return {};
    }

    // A failure on a kept sign-in may be the sign-in's or the whole server's, not the source's: a
    // fresh sign-in tells, and a server that stopped answering backs off as a whole.
    bool restart_now() {
        if (!restart_) return false;
        ServerProfiles::shared().forget_session(client_.profile_key(), client_.settings().login);
        *restart_ = true;
        return true;
    }

    // Reads one source into the results; false when the round must end at once (see restart).
    bool read(const Source& source, std::set<std::int64_t> reread) {
        const std::string key(source.key());
        auto probe = probes_.find(key);
        if (probe == probes_.end() || probe->second.status == ProbeStatus::unavailable) {
            results_.insert_or_assign(key, Unavailable{});
            return true;
        }
        // A probe that could not be answered (time-out, server error) is a failure to retry after
        // its backoff, not a source that is not there.
        if (probe->second.status == ProbeStatus::failed) {
            if (restart_now()) return false;
            results_.insert_or_assign(key, probe->second.error.value_or(odoo_error(ErrorKind::upstream_error,
                                                                                   "sondeo sin respuesta")));
            return true;
        }
        const FieldSet* fields = &probe->second.fields;
        const ScopeContext scope{boot_.uid, boot_.partner_id};
        auto manifest = fetch_manifest(client_, source, scope, fields, settings_);
        if (!manifest) {
            note_answer(client_, manifest.error(), source.model());
            // The model went away since its fields were learned, or the user may not read it
            // (Odoo answers its fields all the same): not there, as a probe would have found it.
            if (manifest.error().kind == ErrorKind::model_missing)
                results_.insert_or_assign(key, Unavailable{});
            else if (manifest.error().kind == ErrorKind::access_error &&
                     rights_.out_of_reach(source.model(), summary_.calls))
                results_.insert_or_assign(key, Unavailable{});
            else if (restart_now())
                return false;
            else
                results_.insert_or_assign(key, std::move(manifest.error()));
            return true;
        }
        ReadInput input;
        for (const Json& row : *manifest)
            if (auto id = row.is_object() ? row_id(row) : std::nullopt) input.manifest_ids.push_back(*id);
        // Odoo never answers a row without its id: reading the others as the whole scope would
        // delete every cached record of the rows that did not read.
        if (input.manifest_ids.size() != manifest->size()) {
            if (restart_now()) return false;
            results_.insert_or_assign(key, shape_error("el manifiesto trae filas sin id", source.model()));
            return true;
        }
        input.manifest_rows = std::move(*manifest);
        input.fields = fields;
        if (auto c = cursors_.find(key); c != cursors_.end()) input.cursor = c->second;
        input.calls = 1;
        input.cached = &cached_[key];
        input.closes_second = settled_.contains(key);
        input.reread = std::move(reread);
        auto got = read_source(client_, source, row_ctx_, settings_, std::move(input));
        if (!got) {
            note_answer(client_, got.error(), source.model());
            if (restart_now()) return false;
            results_.insert_or_assign(key, std::move(got.error()));
            return true;
        }
        summary_.calls += got->calls;
        results_.insert_or_assign(key, std::move(*got));
        return true;
    }

    // The sources whose due follows the user's activities, with the records whose activities
    // changed read again: also a source not due this round, for those records alone. A record
    // such a source could not read is marked for a later round (rereads_). False: the round ends.
    Result<bool> read_activity_dependents() {
        RecordsByModel touched;
        if (const auto it = results_.find("activity"); it != results_.end())
            if (const auto* activities = std::get_if<SourceRead>(&it->second))
                touched =
                    records_with_changed_activities(*activities, cached_["activity"], activity_records_);
        for (const auto& d : business_descriptors()) {
            if (!due_follows_activities(d, false) || !descriptor_enabled(d, config_.fuentes_encendidas))
                continue;
            // Those a round could not read since their activities changed are read with them.
            {
                auto locked = cache_.lock();
                auto marked = marked_for_reread(locked.conn(), "items", config_.instance, d.key);
                if (marked && !marked->empty())
                    touched[std::string(d.model)].insert(marked->begin(), marked->end());
            }
            const auto ids = touched.find(d.model);
            const bool changed = ids != touched.end() && !ids->second.empty();
            const bool in_round =
                std::ranges::any_of(sources_, [&](const auto& s) { return s->key() == d.key; });
            if (!in_round) {
                // Not due this round, but a record of it changed: read those now, not in minutes.
                if (!changed) continue;
                auto source = wrap_business_descriptor(d, false, clock_);
                probe(*source);
                {
                    auto locked = cache_.lock();
                    if (auto kept = cache_write_dates(locked.conn(), d.key); !kept)
                        return std::unexpected(kept.error());
                }
                register_source(sources_, std::move(source));
            }
            const auto& source =
                *std::ranges::find_if(sources_, [&](const auto& s) { return s->key() == d.key; });
            if (!read(*source, changed ? ids->second : std::set<std::int64_t>{})) return false;
            // Not read: its due stays as it was until a round reads those records.
            if (changed && !std::holds_alternative<SourceRead>(results_[std::string(d.key)]))
                rereads_.push_back(RereadMark{std::string(d.key), ids->second});
        }
        return true;
    }

    // Every read in one transaction, with the records marked to be read again.
    Status<> store() {
        std::vector<const SourceRead*> reads;
        for (const auto& [key, result] : results_)
            if (const auto* got = std::get_if<SourceRead>(&result)) {
                reads.push_back(got);
                summary_.items += got->items.size();
            }
        auto locked = cache_.lock();
        auto removed = apply_round(locked.conn(), clock_, config_.instance, reads, rereads_);
        if (!removed) return fail(removed.error().text());
        summary_.removed += *removed;
        return {};
    }

    // The sources Odoo failed, in the summary and their sync state; the ones not there, marked so
    // (a business source found unusable counts as read: it is not probed again for 300 s).
    void record_failures() {
        for (const auto& [key, result] : results_) {
            const auto* error = std::get_if<OdooError>(&result);
            if (!error) continue;
            const auto kind = error_kind_name(error->kind);
            {
                auto locked = cache_.lock();
                (void)record_sync_failure(locked.conn(), clock_, config_.instance, key, kind);
            }
            // The server's own words: the kind alone does not say that, for instance, an older Odoo
            // refused an operator of the domain.
            logf("[sync] {} · {} falló: {} — {}", mono_, key, kind, error->message);
            summary_.failures.push_back(fmt::format("{}: {}", key, kind));
            summary_.failed_sources.push_back(key);
        }
        for (const auto& [key, result] : results_) {
            if (!std::holds_alternative<Unavailable>(result)) continue;
            summary_.failures.push_back(fmt::format("{}: no disponible", key));
            // A source that went away (its app uninstalled, the read right lost) no longer fails:
            // an older failure of it would name it in every pass.
            auto locked = cache_.lock();
            if (descriptor_by_key(key))
                (void)mark_source_unavailable(locked.conn(), config_.instance, key, now_timestamp(clock_));
            else
                (void)clear_source_failures(locked.conn(), config_.instance, key);
        }
    }

    Cache& cache_;
    const RoundConfig& config_;
    const bool forced_;
    const bool sign_in_;
    const bool ask_version_;
    OdooClient& client_;
    const Clock& clock_;
    bool* const restart_;
    const std::string_view mono_;
    const ReadSettings settings_;
    ReadRights rights_;  // asked only after a refusal
    RoundSummary summary_;
    InstanceBootstrap boot_;
    RowContext row_ctx_;
    std::vector<SourceHandle> sources_;
    std::map<std::string, ModelProbe, std::less<>> probes_;
    std::map<std::string, std::string> cursors_;
    std::set<std::string, std::less<>> settled_;
    std::map<std::string, CachedWriteDates, std::less<>> cached_;
    ActivityRecords activity_records_;
    std::map<std::string, SourceResult, std::less<>> results_;
    std::vector<RereadMark> rereads_;
};

}  // namespace

Result<RoundSummary> sync_instance_with_client(Cache& cache, const RoundConfig& config, bool forced,
                                               OdooClient& client, const Clock& clock) {
    // Signed in once per connection: only a forced round signs in and reads the user again, and
    // a round whose answers showed the kept sign-in stale runs again on a new one.
    RoundDiskFullLines full_lines;
    // After a restart the connection knows no series until it asks: the one the cache kept says
    // what a refused sign-in is reminded of (17's keys never expire).
    if (!client.kept_series()) {
        std::optional<Json> version;
        {
            auto locked = cache.lock();
            version = db::read_server_version(locked.conn(), config.instance);
        }
        if (version) ServerProfiles::shared().remember_version(client.profile_key(), *version, false);
    }
    const auto asked = [&client] {
        auto profile = ServerProfiles::shared().find(client.profile_key());
        return profile && profile->asked;
    };
    const bool kept = !forced && has_kept_session(client);
    bool restart = false;
    auto summary =
        Round(cache, config, forced, forced, !asked(), client, clock, kept ? &restart : nullptr).run();
    if (kept && (restart || !has_kept_session(client)))
        summary = Round(cache, config, forced, true, !asked(), client, clock, nullptr).run();
    return summary;
}

}  // namespace qv
