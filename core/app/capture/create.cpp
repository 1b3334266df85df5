/*
 * Turns a JSON capture request into one new Odoo record. parse_new_item_request checks the field
 * types and the day's form; create_item then picks a connection, checks a given project or team
 * against the local cache, connects, builds the values for the kind and sends a single create. The
 * settings and the cache are shared, and their locks are released before any call to Odoo. A
 * confirmed create remembers the connection and requests a sync. A create left without an answer
 * also requests a sync but returns an error, so that it is not repeated blindly.
 */
#include "core/app/capture/create.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "core/common/log.h"
#include "core/common/utf8.h"
#include "core/odoo/actions.h"
#include "core/odoo/bootstrap.h"
#include "core/odoo/datetime.h"
#include "core/odoo/transport.h"

namespace qv::capture {
namespace {

// Folds only A to Z: "ab" matches "AB", but accented letters in UTF-8 must match byte for byte. It
// does not depend on the locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A monogram given by the caller is binding: if none matches, the result is nullopt and not some
// other connection, where the record would land in the wrong place. If two connections share a
// monogram, the first in the list wins.
std::optional<InstanceConfig> choose_connection(const StoredSettings& s,
                                                const std::optional<std::string>& monogram) {
    if (monogram) {
        for (const auto& c : s.instances)
            if (ascii_iequal(c.monogram, *monogram)) return c;
        return std::nullopt;
    }
    // A remembered instance that is no longer in the settings falls through to the first
    // connection.
    if (s.last_instance)
        if (const InstanceConfig* c = s.find_instance(*s.last_instance)) return *c;
    if (s.instances.empty()) return std::nullopt;
    return s.instances.front();
}

// Whether the cache lists `id` among the connection's destinations of `kind` ("project" or
// "team").
Result<bool> destination_listed(Cache& cache, std::string_view instance, std::string_view kind,
                                std::int64_t id) {
    // Declared before the statement, so the statement is destroyed first, while the lock is still
    // held.
    auto locked = cache.lock();
    auto stmt = locked->prepare(
        "SELECT EXISTS(SELECT 1 FROM projects WHERE instance = ?1 AND kind = ?2 AND project_id = ?3)");
    if (!stmt) return std::unexpected(to_error(stmt.error()));
    if (auto bound = stmt->bind_all(instance, kind, id); !bound)
        return std::unexpected(to_error(bound.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(to_error(row.error()));
    // A failed read of the column counts as "not listed", which makes create_item refuse the id.
    return *row && stmt->int64(0).value_or(0) != 0;
}

Result<std::string> odoo_failure(const OdooError& e) {
    return std::unexpected(to_error(e));
}

// For refusals decided here, before any create is sent. Clearing transient marks them as final:
// the same request would be refused again.
OdooError refused(ErrorKind kind, std::string message) {
    OdooError e = odoo_error(kind, std::move(message));
    e.transient = false;
    return e;
}

// An absent key and an explicit null mean the same: `out` keeps what it had and the status is
// success. A value of the wrong type is an error, not treated as missing.
template <class T>
Status<> read_optional(const Json& req, const char* key, std::optional<T>& out) {
    if (!req.contains(key) || req[key].is_null()) return {};
    const Json& v = req[key];
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return fail(fmt::format("req.{}: se esperaba un texto o null", key));
        out = v.get<std::string>();
    } else {
        if (!v.is_number_integer()) return fail(fmt::format("req.{}: se esperaba un entero o null", key));
        // The JSON library holds large positive numbers as unsigned. Without this test
        // 9223372036854775808, one above INT64_MAX, would turn negative in the conversion below.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return fail(fmt::format("req.{}: se esperaba un entero o null", key));
        out = v.get<std::int64_t>();
    }
    return {};
}

}  // namespace

// Checks form only. Whether the kind is known, the title is blank or the ids exist is left to
// create_item.
Result<NewItemRequest> parse_new_item_request(const Json& req) {
    if (!req.is_object()) return fail("req: se esperaba un objeto");
    NewItemRequest out;
    for (const char* key : {"kind", "title"}) {
        if (!req.contains(key) || !req[key].is_string())
            return fail(fmt::format("req.{}: se esperaba un texto", key));
    }
    out.kind = req["kind"].get<std::string>();
    out.title = req["title"].get<std::string>();
    // All six reads run before the loop starts, and the loop then returns the first error in the
    // order listed. Fields filled by then do no harm, as `out` is dropped on failure.
    for (auto st :
         {read_optional(req, "dueDate", out.due_date),
          read_optional(req, "dueTimeMinutes", out.due_time_minutes),
          read_optional(req, "userId", out.user_id), read_optional(req, "projectId", out.project_id),
          read_optional(req, "descripcion", out.descripcion), read_optional(req, "instance", out.instance)})
        if (!st) return std::unexpected(st.error());
    // Refused here because create_item would not complain: a day it cannot parse there simply
    // leaves the record without a date.
    if (out.due_date && !parse_user_day(*out.due_date))
        return fail(fmt::format("req.dueDate: se esperaba una fecha AAAA-MM-DD, no {}", *out.due_date));
    return out;
}

Result<std::string> create_item(const NewItemRequest& req, ConfigState& config, Cache& cache,
                                const ActionHost& host) {
    // 1. The connection, chosen under the lock and copied out of it.
    std::optional<InstanceConfig> conn;
    {
        auto locked = config.lock();
        conn = choose_connection(*locked, req.instance);
    }
    if (!conn) return fail(ErrorCode::no_connection, "no hay ninguna instancia conectada");

    // The chain of branches below ends in a plain else that takes whatever remains as an activity.
    // A new kind needs its own branch there as well as a place in this test.
    if (req.kind != "task" && req.kind != "ticket" && req.kind != "event" && req.kind != "activity")
        return fail(ErrorCode::unknown_kind, "tipo desconocido", Json{{"kind", req.kind}});

    // An id is only a project or team of the connection that listed it: another connection's
    // id names something else there, or nothing.
    if (req.project_id && (req.kind == "task" || req.kind == "ticket")) {
        // Projects and teams share one table and one id column, so the kind must go with the id: 7
        // may be both a project and a team. For an activity project_id holds a contact, which is
        // checked further down.
        const bool task = req.kind == "task";
        auto listed = destination_listed(cache, conn->instance, task ? "project" : "team", *req.project_id);
        if (!listed) return std::unexpected(listed.error());
        if (!*listed)
            return fail(task ? ErrorCode::project_elsewhere : ErrorCode::team_elsewhere,
                        fmt::format("{} {} no es de la conexión {}: elige uno de su lista",
                                    task ? "el proyecto" : "el equipo", *req.project_id, conn->monogram),
                        Json{{"id", *req.project_id}, {"account", conn->monogram}});
    }

    auto connected = connect_for_write(*conn, host);
    if (!connected) return odoo_failure(connected.error());
    // Both names point into `connected`, which must therefore outlive every use of them.
    const std::unique_ptr<OdooClient>& client = connected->client;
    const InstanceBootstrap* user = &connected->user;

    // The time counts only with a day; a day alone is due at noon where the user lives.
    std::optional<std::chrono::year_month_day> day;
    if (req.due_date) day = parse_user_day(*req.due_date);
    std::optional<int> minutes;
    // Minutes run from midnight, so 570 is 09:30 and 1439 is 23:59. A value outside the range is
    // ignored, not refused, and a task then falls back to noon.
    if (day && req.due_time_minutes && *req.due_time_minutes >= 0 && *req.due_time_minutes <= 1439)
        minutes = static_cast<int>(*req.due_time_minutes);

    // Trimming serves only this test; the title is sent as it was typed.
    if (utf8::trim(req.title).empty())
        return fail(ErrorCode::create_untitled, "no se crea un registro sin titulo");

    const std::int64_t assignee = req.user_id.value_or(user->uid);
    const std::optional<std::string> note = optional_note_html(
        req.descripcion ? std::optional<std::string_view>(*req.descripcion) : std::nullopt);
    std::string model;
    Json values = Json::object();
    Json kwargs = Json::object();
    if (req.kind == "task") {
        model = "project.task";
        values["name"] = req.title;
        // Command 6 of Odoo's many-to-many fields replaces the whole set with the ids given, so
        // for user 7 the value is [[6, 0, [7]]].
        values["user_ids"] = Json::array({Json::array({6, 0, Json::array({assignee})})});
        // The minutes are local to the user, hence the zone. With a day and no time the value
        // passed is 720, which is noon.
        if (day) values["date_deadline"] = format_odoo_datetime(*day, minutes.value_or(12 * 60), user->zone);
        if (req.project_id) values["project_id"] = *req.project_id;
        if (note) values["description"] = *note;
    } else if (req.kind == "ticket") {
        // A ticket takes its team from project_id and a single user id instead of a list. The day
        // and time are not sent for this kind.
        model = "helpdesk.ticket";
        values["name"] = req.title;
        values["user_id"] = assignee;
        if (req.project_id) values["team_id"] = *req.project_id;
        if (note) values["description"] = *note;
    } else if (req.kind == "event") {
        return odoo_failure(refused(ErrorKind::unsupported,
                                    "crear eventos exige inicio y fin: se abre el calendario de Odoo"));
    } else {
        // For an activity project_id is the id of the contact it hangs from, and it is required.
        if (!req.project_id)
            return odoo_failure(
                refused(ErrorKind::unsupported, "una actividad necesita el registro al que se engancha"));
        // No list of contacts is kept locally: the connection itself says whether it has this one.
        auto partner =
            client->execute_kw("res.partner", "search_count",
                               {Json::array({Json::array({"id", "=", *req.project_id})})}, Json::object());
        if (!partner) return odoo_failure(partner.error());
        // The search is by id, so the count is 1 when this connection has the contact and can see
        // it, and 0 otherwise.
        if (!partner->is_number_integer() || partner->get<std::int64_t>() != 1)
            return fail(ErrorCode::contact_elsewhere,
                        fmt::format("el contacto {} no es de la conexión {}: elige uno de su lista",
                                    *req.project_id, conn->monogram),
                        Json{{"id", *req.project_id}, {"account", conn->monogram}});
        model = "mail.activity";
        values["summary"] = req.title;
        values["user_id"] = assignee;
        values["res_id"] = *req.project_id;
        // As Odoo's own client: the context names the record's model and Odoo finds its
        // res_model_id itself. Reading ir.model is for administrators only.
        kwargs["context"] = Json{{"default_res_model", "res.partner"}};
        // An activity's deadline is a date without a time, so the minutes are not used here.
        if (day) values["date_deadline"] = format_odoo_date(*day);
        if (note) values["note"] = *note;
    }

    // The values travel as a list of one record, which is why the id may come back inside a list.
    // kwargs is empty except for an activity.
    auto answer = client->execute_kw(model, "create", {Json::array({values})}, std::move(kwargs));
    if (!answer) {
        const OdooError& e = answer.error();
        // Sent without an answer: Odoo may hold the record. A sync shows it if so; trying again
        // blindly could make a second one.
        if (e.transient && e.kind != ErrorKind::rate_limited) {
            // rate_limited is left out of this case because such a request was turned away, so it
            // is reported as an ordinary failure with no doubt about a record.
            logf("[captura] {} sin respuesta de Odoo: {}", model, e.text());
            host.request_sync();
            return std::unexpected(
                caused(ErrorCode::create_unconfirmed,
                       fmt::format("Odoo no respondió a la creación ({}): puede que el registro se "
                                   "haya creado. Se sincroniza para que aparezca si es así; "
                                   "compruébalo antes de repetirla.",
                                   e.text()),
                       to_error(e)));
        }
        return odoo_failure(e);
    }
    std::optional<std::int64_t> id;
    // Both forms are accepted: [42] and a bare 42 give the id 42.
    if (answer->is_array() && !answer->empty() && (*answer)[0].is_number_integer())
        id = (*answer)[0].get<std::int64_t>();
    else if (answer->is_number_integer())
        id = answer->get<std::int64_t>();
    if (!id)
        return fail(ErrorCode::create_no_id, fmt::format("{}.create no devolvio un id", model),
                    Json{{"model", model}});

    // 10. Remember the connection; the file is written outside the lock and only on a change.
    bool changed = false;
    {
        auto locked = config.lock();
        // Repeated captures on the same connection leave the settings as they are, so the file is
        // not rewritten each time.
        if (locked->last_instance != conn->instance) {
            locked->last_instance = conn->instance;
            changed = true;
        }
    }
    // A failed save is only logged. The record already exists by now, and returning an error could
    // lead the user to create it twice.
    if (changed)
        if (auto saved = save_config(config); !saved)
            logf("[config] no se pudo recordar la ultima instancia: {}", saved.error().text());

    // The new record has not been written to the cache here; the sync is what brings it in.
    host.request_sync();
    return fmt::format("creado {}", *id);
}

}  // namespace qv::capture
