/*
 * Turns a network failure, an HTTP status, an error inside a JSON-RPC answer or a refused decision
 * into an OdooError. Each path starts from odoo_error, directly or through helpers such as
 * shape_error and auth_error, which derives the transient flag and the page code from the kind.
 * Callers then overwrite the code, detail or params with what they know better, so those
 * assignments must come after that call. to_error is the last step, from OdooError to the Error a
 * page reads. The functions share no mutable state.
 */
#include "core/odoo/error.h"

#include "core/common/json_bounded.h"
#include "core/odoo/text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

namespace qv {
namespace {

// Indexed by the value of ErrorKind, so the order must match the enum exactly; a new kind needs
// its name at the same position and a larger size. The names also serve as lookup keys in
// kind_code and error_kind_from_name, so renaming one stops stored names from being recognised.
constexpr std::array<std::string_view, 15> kKindNames = {
    "auth_invalid",       "key_expired",   "access_error",    "model_missing",  "rate_limited",
    "upstream_error",     "not_found",     "unsupported",     "decide_in_odoo", "confirmation_required",
    "confirmation_stale", "state_changed", "wizard_required", "not_applied",    "not_queued",
};

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}
bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// error.data.<key> when error and data are objects and the member is text.
const std::string* data_text(const Json& error, const char* key) {
    // The pointer returned points into `error` and is valid only while that value lives unchanged.
    if (!error.is_object()) return nullptr;
    auto data = error.find("data");
    if (data == error.end() || !data->is_object()) return nullptr;
    auto v = data->find(key);
    return v != data->end() && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

const std::string* member_text(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto v = obj.find(key);
    return v != obj.end() && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// The first `n` characters (not bytes) of UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    // Each round takes one byte, then moves past the bytes that continue the same character. For
    // "añb" and n = 2, i goes to 1 and then over both bytes of ñ to 3, giving "añ". Text shorter
    // than n comes back whole.
    for (std::size_t count = 0; i < s.size() && count < n; ++count) {
        ++i;
        while (i < s.size() && !is_char_boundary(s, i)) ++i;
    }
    return s.substr(0, i);
}

// Odoo retries a transaction that lost a race a few times, then sends the database's own error;
// the same call passes once the other writer is done.
bool concurrency_conflict_name(std::string_view name) {
    // Expects a name already in lower case. Only the end is compared, so the module path in front
    // of the class does not matter.
    return ends_with(name, "serializationfailure") || ends_with(name, "transactionrollbackerror") ||
           ends_with(name, "deadlockdetected") || ends_with(name, "locknotavailable");
}
bool concurrency_conflict_text(std::string_view lower_message) {
    return contains(lower_message, "could not serialize access") ||
           contains(lower_message, "concurrent update");
}

// "Odoo Session Expired" (code 100) comes from a proxy or a server restart, not from the call.
bool session_expired(const Json& error) {
    if (!error.is_object()) return false;
    auto code = error.find("code");
    // The type is tested before the read because get on a text value would throw; a code sent as
    // "100" does not count.
    return code != error.end() && code->is_number_integer() && code->get<std::int64_t>() == 100;
}

// The dot counts as part of a word because model names contain dots. Capitals are missing because
// the text is put in lower case before it gets here.
bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Where `model` stands as a whole name in `lower` ("project.task", not "project.task.type").
std::optional<std::size_t> model_token(std::string_view lower, std::string_view model) {
    // A rejected match does not end the search. In "project.task.type project.task" the match at 0
    // is followed by ".t" and fails; the one at 18 ends the text and is returned.
    for (std::size_t at = lower.find(model); at != std::string_view::npos; at = lower.find(model, at + 1)) {
        const std::size_t end = at + model.size();
        const bool before = at == 0 || !word_char(lower[at - 1]);
        // A sentence's full stop may follow the name.
        const bool after = end == lower.size() || !word_char(lower[end]) ||
                           (lower[end] == '.' && (end + 1 == lower.size() || !word_char(lower[end + 1])));
        if (before && after) return at;
    }
    return std::nullopt;
}

// Odoo's unknown-model refusal is a UserError of a few words around the model's name, "Object
// x.y doesn't exist", translated into the user's language up to 17: a business refusal that names
// a model says more.
bool unknown_model_text(std::string_view lower, std::string_view model) {
    auto at = model_token(lower, model);
    if (!at) return false;
    std::string rest(lower.substr(0, *at));
    // The space keeps the words on both sides of the removed name apart. "object x.y doesn't
    // exist" leaves 3 words and passes; with quotes around the name each quote becomes a word of
    // its own, which makes 5 and still passes. A text that is only the name leaves 0 and fails.
    rest += ' ';
    rest += lower.substr(*at + model.size());
    std::size_t words = 0;
    bool in_word = false;
    for (char c : rest) {
        const bool space = c == ' ' || c == '\t' || c == '\n';
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words >= 1 && words <= 5;
}

// A RedirectWarning's arguments are its message, an action and a button's label; data.message
// joins all of them. Odoo's client shows the first alone.
const std::string* redirect_warning_text(const Json& error, std::string_view lower_name) {
    // Null for other exceptions or an unexpected shape; classify_rpc_error then falls back to
    // data.message. `lower_name` must already be in lower case.
    if (!lower_name.ends_with(".redirectwarning") || !error.is_object()) return nullptr;
    auto data = error.find("data");
    if (data == error.end() || !data->is_object()) return nullptr;
    auto args = data->find("arguments");
    if (args == data->end() || !args->is_array() || args->empty() || !(*args)[0].is_string()) return nullptr;
    return (*args)[0].get_ptr<const std::string*>();
}

OdooError classify_rpc_error(const Json& error, std::optional<std::string_view> model, bool key_expired) {
    const std::string* name = data_text(error, "name");
    std::string n = name ? ascii_lower(*name) : std::string();
    const std::string* msg = redirect_warning_text(error, n);
    // The more specific source wins: a redirect warning's first argument, then data.message, then
    // the error's own message. If none is there, msg stays null while m gets a fixed sentence, so
    // that sentence is never passed on as Odoo's words.
    if (!msg) msg = data_text(error, "message");
    if (!msg) msg = member_text(error, "message");
    std::string m(trim_ws(msg ? std::string_view(*msg) : std::string_view("error de Odoo sin mensaje")));
    std::string l = ascii_lower(m);

    OdooError out;
    if (!n.empty()) {
        // Odoo names the exception: its class decides, whatever its text says ("Access denied"
        // in a business rule's message is no refused key).
        const bool model_refusal = ends_with(n, ".usererror") || ends_with(n, "keyerror");
        if (ends_with(n, ".accessdenied")) {
            out = auth_error(key_expired);
        } else if (ends_with(n, ".accesserror")) {
            out = odoo_error(ErrorKind::access_error, m);
        } else if (ends_with(n, ".missingerror")) {
            out = odoo_error(ErrorKind::not_found, m);
        } else if (model && model_refusal && unknown_model_text(l, ascii_lower(*model))) {
            // Reached only for a UserError or a KeyError with few words around the model's name.
            // Other exception classes that mention the model are handled further down as plain
            // rejections.
            out = model_missing_error(*model);
        } else if (concurrency_conflict_name(n) || session_expired(error)) {
            // odoo_error leaves this kind transient, so a caller may try again; the branch below
            // uses shape_error, which has the same kind but is not transient.
            out = odoo_error(ErrorKind::upstream_error, m);
        } else {
            // The server ran the call and refused it (a bad value, a wrong call shape, a missing
            // method, a business rule): the same request fails the same way later.
            out = shape_error(m);
            // Replaces the upstream_answer that shape_error sets: the answer was well formed, and
            // it was a refusal.
            out.code = ErrorCode::odoo_rejected;
        }
    } else {
        // No exception name (a proxy, an old or altered server): only the text can tell.
        // "The method 'x' does not exist on the model 'y'" names the model too, but the model is there.
        const bool missing_method = contains(l, "the method '");
        if (contains(l, "access denied") || contains(l, "acceso denegado")) {
            out = auth_error(key_expired);
        } else if (model && !missing_method && contains(l, ascii_lower(*model)) &&
                   (contains(l, "doesn't exist") || contains(l, "does not exist") ||
                    contains(l, "no existe"))) {
            out = model_missing_error(*model);
        } else if (concurrency_conflict_text(l) || session_expired(error)) {
            out = odoo_error(ErrorKind::upstream_error, m);
        } else {
            out = shape_error(m);
            out.code = ErrorCode::odoo_rejected;
        }
    }
    // Kept in the case Odoo sent it; only the copy used for matching is in lower case.
    if (name) out.odoo_exception = *name;
    // model_missing_error has already filled the detail, so it is left alone there.
    if (model && !out.detail) out.detail = std::string(*model);
    // Odoo's words say more than any sentence of ours, except for a refused key and a missing
    // model, which ours say in full.
    if (msg && out.kind != ErrorKind::auth_invalid && out.kind != ErrorKind::key_expired &&
        out.kind != ErrorKind::model_missing)
        out.odoo_message = m;
    return out;
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<ErrorKind> error_kind_from_name(std::string_view name) {
    // The match is exact and case-sensitive, and the index found is the enum value.
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name) return static_cast<ErrorKind>(i);
    return std::nullopt;
}

std::string OdooError::text() const {
    // A not_found error with message "x" and detail "res.partner" reads "[not_found] x
    // (res.partner)".
    if (detail) return fmt::format("[{}] {} ({})", error_kind_name(kind), message, *detail);
    return fmt::format("[{}] {}", error_kind_name(kind), message);
}

std::string odoo_error_display(const OdooError& error) {
    return error.text();
}

ErrorCode kind_code(ErrorKind kind) {
    // The kind's name is looked up among the page codes; a name without a code of its own falls
    // back to upstream_error.
    return error_code_from_name(error_kind_name(kind)).value_or(ErrorCode::upstream_error);
}

OdooError odoo_error(ErrorKind kind, std::string message) {
    OdooError e;
    e.kind = kind;
    e.message = std::move(message);
    // Only these two kinds may pass on a later try. Paths that know better, such as shape_error,
    // change the flag afterwards.
    e.transient = kind == ErrorKind::rate_limited || kind == ErrorKind::upstream_error;
    e.code = kind_code(kind);
    return e;
}

Error to_error(const OdooError& error) {
    // Params that are not an object are replaced by an empty one, since the keys below need an
    // object. A "model" or "odoo" already set by the caller wins over detail and odoo_message.
    Json params = error.params.is_object() ? error.params : Json::object();
    if (error.detail && !params.contains("model")) params["model"] = *error.detail;
    if (error.odoo_message && !params.contains("odoo")) params["odoo"] = *error.odoo_message;
    return Error{error.text(), error.code, std::move(params)};
}

OdooError with_model(OdooError error, std::string_view model) {
    // Replaces any detail already there, unlike classify_rpc_error, which keeps it.
    error.detail = std::string(model);
    return error;
}

OdooError model_missing_error(std::string_view model) {
    OdooError e =
        odoo_error(ErrorKind::model_missing, fmt::format("el modelo '{}' no existe en esta base", model));
    e.detail = std::string(model);
    return e;
}

OdooError auth_error(bool key_expired) {
    // A refusal is classified the same way whatever the state of the key, so the caller has to say
    // whether the stored key has expired. Neither kind is transient: the same credentials would be
    // refused again.
    if (key_expired)
        return odoo_error(ErrorKind::key_expired,
                          "la API key guardada esta caducada — renovar la key, no rehacer el onboarding");
    return odoo_error(ErrorKind::auth_invalid,
                      "autenticacion rechazada: revisa base de datos, login y API key");
}

bool key_wizard_presets_a_day(std::optional<int> series) {
    // 17's keys never expire; from 18 on the wizard presets "1 Day". An unknown series may be either.
    return !series || *series >= 18;
}

namespace {
// Shared by the function that adds the reminder and the one that removes it, so both agree on the
// text. The leading space belongs to it, so removal leaves no stray blank.
constexpr std::string_view KEY_DURATION_HINT =
    " (recuerda que el asistente de Odoo viene preseleccionado en '1 Day')";
}

OdooError with_key_duration_hint(OdooError error, std::optional<int> series) {
    // An expired key gets no reminder, as its own message already says what happened. A second
    // call would append the reminder again.
    if (error.kind == ErrorKind::auth_invalid && key_wizard_presets_a_day(series))
        error.message += KEY_DURATION_HINT;
    return error;
}

std::string without_key_duration_hint(std::string text) {
    // Removes the first occurrence only; text without the reminder comes back unchanged.
    if (const auto at = text.find(KEY_DURATION_HINT); at != std::string::npos)
        text.erase(at, KEY_DURATION_HINT.size());
    return text;
}

OdooError shape_error(std::string message, std::optional<std::string_view> model) {
    OdooError e = odoo_error(ErrorKind::upstream_error, std::move(message));
    // The kind stays upstream_error but the flag is turned off, so kind alone does not tell
    // whether to retry. Callers in this file that know a finer code set it over upstream_answer.
    e.transient = false;
    e.code = ErrorCode::upstream_answer;
    if (model) e.detail = std::string(*model);
    return e;
}

OdooError classify_network_error(NetworkFailure failure) {
    // Keeps the transient flag that odoo_error sets for upstream_error, so every network failure
    // may be retried; only the code and the message differ.
    const auto network = [](ErrorCode code, std::string message) {
        OdooError e = odoo_error(ErrorKind::upstream_error, std::move(message));
        e.code = code;
        return e;
    };
    switch (failure) {
        case NetworkFailure::timeout:
            return network(ErrorCode::upstream_timeout, "tiempo de espera agotado");
        case NetworkFailure::connect:
            return network(ErrorCode::upstream_connect, "no se pudo conectar con la instancia");
        case NetworkFailure::transfer:
            return network(ErrorCode::upstream_incomplete, "la peticion no llego a completarse");
        case NetworkFailure::decode:
            return network(ErrorCode::upstream_decode, "respuesta ilegible del servidor");
        case NetworkFailure::other:
            // Leaves the switch for the general network code below, which also serves a value
            // outside the enum.
            break;
    }
    return network(ErrorCode::upstream_network, "fallo de red");
}

OdooError classify_http_status(int status, std::optional<std::uint64_t> retry_after,
                               std::string_view body_text) {
    const bool server_side = status >= 500 && status <= 599;
    // For statuses other than 429 and 5xx the body is read first: a 404 or 403 that carries a JSON
    // error with a message is reported in those words, not as a wrong URL or a proxy's refusal.
    if (!server_side && status != 429) {
        auto body = parse_json_bounded(body_text);
        if (body && body->is_object()) {
            auto err = body->find("error");
            if (err != body->end() && err->is_object()) {
                const std::string* msg = data_text(*err, "message");
                if (!msg) msg = member_text(*err, "message");
                // A view into `body`, so it must be copied into the error before this block ends.
                // A message of blanks alone counts as none, and the status then decides below.
                std::string_view candidate = msg ? trim_ws(*msg) : std::string_view();
                if (!candidate.empty()) {
                    OdooError e = shape_error(fmt::format("el servidor respondió {}: {}", status, candidate));
                    e.code = ErrorCode::odoo_rejected;
                    e.odoo_message = std::string(candidate);
                    e.params["status"] = status;
                    return e;
                }
            }
        }
    }
    // Limits how much of an HTML page or other long body enters the message. Cutting by characters
    // keeps a multi-byte one from being split at the end.
    std::string_view excerpt = first_chars(body_text, 200);
    // Takes a finished error and sets its code last, over the one shape_error or odoo_error chose,
    // and adds the status for the page to show.
    const auto with_status = [status](OdooError e, ErrorCode code) {
        e.code = code;
        e.params["status"] = status;
        return e;
    };
    if (status == 401 || status == 403)
        return with_status(shape_error(fmt::format("el proxy rechazo la peticion ({}): {}", status, excerpt)),
                           ErrorCode::upstream_proxy);
    if (status == 404)
        return with_status(shape_error("404 en /jsonrpc — revisa la URL de la instancia"),
                           ErrorCode::upstream_no_jsonrpc);
    if (status == 429) {
        OdooError e =
            odoo_error(ErrorKind::rate_limited, "el servidor o el proxy limito la tasa de peticiones (429)");
        // The only place the wait is kept; for other statuses it is dropped.
        e.retry_after = retry_after;
        return e;
    }
    // Built with odoo_error rather than shape_error, so a 5xx stays transient while an unexpected
    // status below does not.
    if (server_side)
        return with_status(
            odoo_error(ErrorKind::upstream_error, fmt::format("error del servidor ({})", status)),
            ErrorCode::upstream_server);
    return with_status(shape_error(fmt::format("respuesta HTTP inesperada ({}): {}", status, excerpt)),
                       ErrorCode::upstream_http);
}

OdooResult<Json> parse_jsonrpc_response(Json response, const Json& request_id,
                                        std::optional<std::string_view> model, bool key_expired) {
    if (response.is_object()) {
        // Looked up before "result", so an answer that holds both counts as a failure.
        if (auto err = response.find("error"); err != response.end())
            return std::unexpected(classify_rpc_error(*err, model, key_expired));
        if (auto res = response.find("result"); res != response.end()) return std::move(*res);
        // A method that returns None: Odoo sends the envelope alone.
        auto version = response.find("jsonrpc");
        auto id = response.find("id");
        // Both tests are needed to tell a None result from some other object. For request 7,
        // {"jsonrpc":"2.0","id":7} gives null, while {} or an answer with id 8 ends as a shape
        // error.
        if (version != response.end() && *version == "2.0" && id != response.end() && *id == request_id)
            return Json(nullptr);
    }
    return std::unexpected(shape_error("respuesta JSON-RPC sin 'result' ni 'error'"));
}

std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> header) {
    if (!header) return std::nullopt;
    for (char c : *header) {
        auto b = static_cast<unsigned char>(c);
        // Only a tab and printable ASCII are accepted; one other byte makes the whole header count
        // as malformed.
        if (!(b == '\t' || (b >= 0x20 && b < 0x7F))) return std::nullopt;
    }
    std::string_view v = trim_ws(*header);
    // from_chars does not take a plus sign, so one is removed by hand: " +30 " gives 30, while
    // "++30" gives none.
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t out = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    // The second test refuses trailing characters, as in "12x" or "1.5". A minus sign or a number
    // above 64 bits already fails in ec.
    if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
    return out;
}

OdooError decide_in_odoo_error(DecisionStyle style) {
    if (style == DecisionStyle::refuse) {
        OdooError e = odoo_error(ErrorKind::decide_in_odoo,
                                 "refuse: este documento solo se rechaza en Odoo, con su asistente");
        // Refuse and sign have page codes of their own; approve keeps the one derived from the
        // kind.
        e.code = ErrorCode::decide_in_odoo_refuse;
        return e;
    }
    OdooError e =
        odoo_error(ErrorKind::decide_in_odoo,
                   fmt::format("{}: marcarla hecha solo archivaria el aviso; la solicitud seguiria pendiente",
                               style == DecisionStyle::approve ? "approve" : "sign"));
    if (style == DecisionStyle::sign) e.code = ErrorCode::decide_in_odoo_sign;
    return e;
}

OdooError not_pending_error(std::string_view state) {
    OdooError e = odoo_error(ErrorKind::state_changed,
                             fmt::format("ya no está pendiente de tu decisión (estado: {})", state));
    // Passed separately as well, so a page can build its own sentence without parsing the message.
    e.params["state"] = std::string(state);
    return e;
}

}  // namespace qv
