/*
 * Checks how failures from Odoo become one error value with a kind, a message, a transient flag
 * and optional details. Two routes lead there: a JSON-RPC answer, sorted by exception name or by
 * its text, and an HTTP status, sorted by code and sometimes by body. The large tables feed each
 * route and compare the resulting fields one by one, so near-identical messages can be shown to
 * end in different kinds. Smaller tests cover the printed form, answers that are successes despite
 * looking empty, the retry header and the fixed errors for writes.
 */
#include "core/odoo/error.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Expected whenever access is denied and the key is not known to have expired; it replaces the
// server's own wording, whether that came in English or Spanish.
constexpr std::string_view kAuthInvalid = "autenticacion rechazada: revisa base de datos, login y API key";

// An Odoo 17 error payload as the server sends it.
Json odoo_payload(std::string_view name, std::string_view message) {
    // The outer message is the same generic text for every exception, so a classifier has to look
    // inside "data" for the name and the useful message. The arguments are built with an explicit
    // array call to stay a list even with one element.
    return Json{{"jsonrpc", "2.0"},
                {"id", 1},
                {"error",
                 {{"code", 200},
                  {"message", "Odoo Server Error"},
                  {"data",
                   {{"name", name},
                    {"debug", "Traceback (most recent call last): ..."},
                    {"message", message},
                    {"arguments", Json::array({message})},
                    {"context", Json::object()}}}}}};
}

TEST(OdooErrors, TextForm) {
    // The printed form is the kind in brackets, the message, then the detail in parentheses. Here
    // the model appears twice because it is both part of the message and the detail; an error
    // without detail ends at its message.
    EXPECT_EQ(model_missing_error("x.y").text(),
              "[model_missing] el modelo 'x.y' no existe en esta base (x.y)");
    EXPECT_EQ(odoo_error(ErrorKind::not_found, "se fue").text(), "[not_found] se fue");
    // with_model fills in the detail of an error that was created without one, and the display
    // form then prints it like any other.
    EXPECT_EQ(odoo_error_display(with_model(odoo_error(ErrorKind::access_error, "no"), "res.partner")),
              "[access_error] no (res.partner)");
    // These are the defaults that follow from the kind alone. An upstream error starts out
    // transient, yet most business refusals in the next test expect false, so the JSON-RPC
    // classifier has to decide the flag itself and not keep the default.
    EXPECT_TRUE(odoo_error(ErrorKind::rate_limited, "").transient);
    EXPECT_TRUE(odoo_error(ErrorKind::upstream_error, "").transient);
    EXPECT_FALSE(odoo_error(ErrorKind::not_queued, "").transient);
    EXPECT_EQ(error_kind_from_name("confirmation_stale"), ErrorKind::confirmation_stale);
    // Going from kind to name and back must return the same kind, while an unknown name gives no
    // value instead of some default kind.
    EXPECT_EQ(error_kind_from_name(error_kind_name(ErrorKind::not_queued)), ErrorKind::not_queued);
    EXPECT_EQ(error_kind_from_name("nope"), std::nullopt);
}

// The exception name, when present, outranks the text. AccessDenied, AccessError and MissingError
// have kinds of their own, while "Access denied: only the project manager..." inside a
// ValidationError stays an upstream error with its message intact. Only an error without a name is
// judged by its words, so "Acceso Denegado" alone does count as a rejected login.
TEST(OdooErrors, JsonRpcErrorPayloads) {
    struct Case {
        std::string label;
        Json response;
        // The model the call was made on, used to recognise a missing model in any language.
        // "Objekt x.y existiert nicht" and "El objeto X.Y no existe" both match x.y, regardless of
        // case. Naming the model is not enough: a longer refusal that mentions project.task, or a
        // missing method on mrp.production, remains an upstream error. A KeyError counts when its
        // key is the model, so 'helpdesk.ticket' does and 'stage_id' does not.
        std::optional<std::string_view> model;
        // What the caller already knows about the stored key. It turns a denied access into
        // key_expired, even when the server's text speaks of too many login failures, so the user
        // is told to renew the key.
        bool key_expired;
        ErrorKind kind;
        // Outer whitespace is trimmed from the server's text, but a line break in the middle is
        // kept, as the missing record shows. Where the error holds no message, as with null or
        // plain text, a fixed sentence takes its place.
        std::string message;
        // True for conflicts that may pass by themselves: a serialization failure, a lock that is
        // not available, an expired session, or unnamed text about a concurrent update. The words
        // "concurrent update" inside a UserError do not count, since that is a refusal for the
        // person to read.
        bool transient;
        // Equals the model passed in whenever the response has an "error" member, even one that is
        // plain text. It stays empty when the envelope has neither result nor error, although "m"
        // was passed.
        std::optional<std::string> detail;
        // The name exactly as the server gave it, module included, and absent when the payload
        // carries none.
        std::optional<std::string> exception;
    } cases[] = {
        {"access denied", odoo_payload("odoo.exceptions.AccessDenied", "Access Denied"), "project.task",
         false, ErrorKind::auth_invalid, std::string(kAuthInvalid), false, "project.task",
         "odoo.exceptions.AccessDenied"},
        {"login cooldown",
         odoo_payload("odoo.exceptions.AccessDenied", "Too many login failures, please wait"), std::nullopt,
         true, ErrorKind::key_expired,
         "la API key guardada esta caducada — renovar la key, no rehacer el onboarding", false, std::nullopt,
         "odoo.exceptions.AccessDenied"},
        {"access denied text without name",
         Json{{"error", {{"code", 0}, {"message", "ACCESS DENIED for you"}}}}, std::nullopt, false,
         ErrorKind::auth_invalid, std::string(kAuthInvalid), false, std::nullopt, std::nullopt},
        {"spanish access denied text without name",
         Json{{"error", {{"code", 0}, {"message", "Acceso Denegado"}}}}, std::nullopt, false,
         ErrorKind::auth_invalid, std::string(kAuthInvalid), false, std::nullopt, std::nullopt},
        // A named exception is read by its name, whatever its text says.
        {"access denied in a business refusal", odoo_payload("odoo.exceptions.UserError", "Acceso Denegado"),
         std::nullopt, false, ErrorKind::upstream_error, "Acceso Denegado", false, std::nullopt,
         "odoo.exceptions.UserError"},
        {"access denied in a validation",
         odoo_payload("odoo.exceptions.ValidationError",
                      "Access denied: only the project manager can move this task"),
         "project.task", false, ErrorKind::upstream_error,
         "Access denied: only the project manager can move this task", false, "project.task",
         "odoo.exceptions.ValidationError"},
        {"business refusal naming the model",
         odoo_payload("odoo.exceptions.UserError",
                      "The stage of this project.task does not exist in the project any more, pick another"),
         "project.task", false, ErrorKind::upstream_error,
         "The stage of this project.task does not exist in the project any more, pick another", false,
         "project.task", "odoo.exceptions.UserError"},
        {"missing model text without name",
         Json{{"error", {{"code", 0}, {"message", "Object x.y doesn't exist"}}}}, "x.y", false,
         ErrorKind::model_missing, "el modelo 'x.y' no existe en esta base", false, "x.y", std::nullopt},
        {"missing model, translated into German",
         odoo_payload("odoo.exceptions.UserError", "Objekt x.y existiert nicht"), "x.y", false,
         ErrorKind::model_missing, "el modelo 'x.y' no existe en esta base", false, "x.y",
         "odoo.exceptions.UserError"},
        {"concurrent update in a business refusal",
         odoo_payload("odoo.exceptions.UserError", "Someone else made a concurrent update: reload the task"),
         "project.task", false, ErrorKind::upstream_error,
         "Someone else made a concurrent update: reload the task", false, "project.task",
         "odoo.exceptions.UserError"},
        {"concurrent update text without name",
         Json{{"error", {{"code", 0}, {"message", "could not serialize access due to concurrent update"}}}},
         std::nullopt, false, ErrorKind::upstream_error,
         "could not serialize access due to concurrent update", true, std::nullopt, std::nullopt},
        {"access error",
         odoo_payload("odoo.exceptions.AccessError",
                      "You are not allowed to access 'Task' (project.task) records. "),
         "project.task", false, ErrorKind::access_error,
         "You are not allowed to access 'Task' (project.task) records.", false, "project.task",
         "odoo.exceptions.AccessError"},
        {"missing record",
         odoo_payload("odoo.exceptions.MissingError",
                      "Record does not exist or has been deleted.\n(Record: project.task(42,), User: 2)"),
         "project.task", false, ErrorKind::not_found,
         "Record does not exist or has been deleted.\n(Record: project.task(42,), User: 2)", false,
         "project.task", "odoo.exceptions.MissingError"},
        {"missing model", odoo_payload("odoo.exceptions.UserError", "Object x.y doesn't exist"), "x.y", false,
         ErrorKind::model_missing, "el modelo 'x.y' no existe en esta base", false, "x.y",
         "odoo.exceptions.UserError"},
        {"missing model, translated", odoo_payload("odoo.exceptions.UserError", "El objeto X.Y no existe"),
         "x.y", false, ErrorKind::model_missing, "el modelo 'x.y' no existe en esta base", false, "x.y",
         "odoo.exceptions.UserError"},
        {"key error naming the model", odoo_payload("builtins.KeyError", "'helpdesk.ticket'"),
         "helpdesk.ticket", false, ErrorKind::model_missing,
         "el modelo 'helpdesk.ticket' no existe en esta base", false, "helpdesk.ticket", "builtins.KeyError"},
        {"key error about something else", odoo_payload("builtins.KeyError", "'stage_id'"), "helpdesk.ticket",
         false, ErrorKind::upstream_error, "'stage_id'", false, "helpdesk.ticket", "builtins.KeyError"},
        {"validation", odoo_payload("odoo.exceptions.ValidationError", "  La fecha no cuadra "), "hr.leave",
         false, ErrorKind::upstream_error, "La fecha no cuadra", false, "hr.leave",
         "odoo.exceptions.ValidationError"},
        {"redirect warning", odoo_payload("odoo.exceptions.RedirectWarning", "Configura la empresa"),
         std::nullopt, false, ErrorKind::upstream_error, "Configura la empresa", false, std::nullopt,
         "odoo.exceptions.RedirectWarning"},
        {"bad field", odoo_payload("builtins.ValueError", "Invalid field 'company_id' on model 'x.y'"), "x.y",
         false, ErrorKind::upstream_error, "Invalid field 'company_id' on model 'x.y'", false, "x.y",
         "builtins.ValueError"},
        {"wrong value", odoo_payload("builtins.ValueError", "Wrong value for hr.leave.state: 'x'"),
         "hr.leave", false, ErrorKind::upstream_error, "Wrong value for hr.leave.state: 'x'", false,
         "hr.leave", "builtins.ValueError"},
        {"wrong call shape",
         odoo_payload("builtins.TypeError", "has_group() takes 2 positional arguments but 3 were given"),
         "res.users", false, ErrorKind::upstream_error,
         "has_group() takes 2 positional arguments but 3 were given", false, "res.users",
         "builtins.TypeError"},
        {"missing method is not a missing model",
         odoo_payload("builtins.AttributeError",
                      "The method 'action_start' does not exist on the model 'mrp.production'"),
         "mrp.production", false, ErrorKind::upstream_error,
         "The method 'action_start' does not exist on the model 'mrp.production'", false, "mrp.production",
         "builtins.AttributeError"},
        {"business refusal", odoo_payload("odoo.exceptions.UserError", "Only a manager can approve"),
         "hr.leave", false, ErrorKind::upstream_error, "Only a manager can approve", false, "hr.leave",
         "odoo.exceptions.UserError"},
        {"serialization failure",
         odoo_payload("psycopg2.errors.SerializationFailure",
                      "could not serialize access due to concurrent update"),
         "project.task", false, ErrorKind::upstream_error,
         "could not serialize access due to concurrent update", true, "project.task",
         "psycopg2.errors.SerializationFailure"},
        {"lock not available", odoo_payload("psycopg2.errors.LockNotAvailable", "could not obtain lock"),
         "project.task", false, ErrorKind::upstream_error, "could not obtain lock", true, "project.task",
         "psycopg2.errors.LockNotAvailable"},
        {"unknown exception", odoo_payload("builtins.RuntimeError", "boom"), std::nullopt, false,
         ErrorKind::upstream_error, "boom", false, std::nullopt, "builtins.RuntimeError"},
        {"session expired", Json{{"error", {{"code", 100}, {"message", "Odoo Session Expired"}}}},
         std::nullopt, false, ErrorKind::upstream_error, "Odoo Session Expired", true, std::nullopt,
         std::nullopt},
        {"error is null", Json{{"error", nullptr}, {"result", 1}}, std::nullopt, false,
         ErrorKind::upstream_error, "error de Odoo sin mensaje", false, std::nullopt, std::nullopt},
        {"error is text", Json{{"error", "boom"}}, "m", false, ErrorKind::upstream_error,
         "error de Odoo sin mensaje", false, "m", std::nullopt},
        {"no result nor error, another request's id", Json{{"jsonrpc", "2.0"}, {"id", 2}}, "m", false,
         ErrorKind::upstream_error, "respuesta JSON-RPC sin 'result' ni 'error'", false, std::nullopt,
         std::nullopt},
        {"no result nor error, no id", Json{{"jsonrpc", "2.0"}}, "m", false, ErrorKind::upstream_error,
         "respuesta JSON-RPC sin 'result' ni 'error'", false, std::nullopt, std::nullopt},
        {"no result nor error, not JSON-RPC 2.0", Json{{"id", 1}}, "m", false, ErrorKind::upstream_error,
         "respuesta JSON-RPC sin 'result' ni 'error'", false, std::nullopt, std::nullopt},
        {"empty object", Json::object(), "m", false, ErrorKind::upstream_error,
         "respuesta JSON-RPC sin 'result' ni 'error'", false, std::nullopt, std::nullopt},
        {"not an object", Json::array({1}), std::nullopt, false, ErrorKind::upstream_error,
         "respuesta JSON-RPC sin 'result' ni 'error'", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The second argument is the id of the request, 1 in every case. An envelope with neither
        // result nor error is a failure here because each such case breaks a condition: another
        // id, no id, no protocol version, no members at all, or not an object.
        auto got = parse_jsonrpc_response(c.response, Json(1), c.model, c.key_expired);
        // Stops the test on an unexpected success, because the next line reads the error, which
        // exists only on failure.
        ASSERT_FALSE(got) << c.label;
        const OdooError& e = got.error();
        EXPECT_EQ(e.kind, c.kind) << c.label;
        EXPECT_EQ(e.message, c.message) << c.label;
        EXPECT_EQ(e.transient, c.transient) << c.label;
        EXPECT_EQ(e.detail, c.detail) << c.label;
        EXPECT_EQ(e.odoo_exception, c.exception) << c.label;
        // A wait time comes from an HTTP header, so an error taken from a JSON-RPC body must leave
        // it empty.
        EXPECT_EQ(e.retry_after, std::nullopt) << c.label;
    }
}

TEST(OdooErrors, ResultOfAnyTypeIsTheAnswer) {
    // Presence of the "result" member decides success, not its value. A null, a false or an empty
    // list is a valid answer from Odoo, and treating it as a failure would report errors for calls
    // that worked.
    for (Json result : {Json(nullptr), Json(false), Json(7), Json::array()}) {
        auto got = parse_jsonrpc_response(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}, Json(1),
                                          "m", false);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, result);
    }
}

// Odoo leaves "result" out of the answer when the method returns None.
TEST(OdooErrors, AnEnvelopeWithoutResultIsANullResult) {
    // Both the version and the id match the request, which is what separates this null answer from
    // the malformed envelopes above. Id 7 on both sides also shows that the comparison uses the id
    // passed in and not a fixed 1.
    auto got = parse_jsonrpc_response(Json{{"jsonrpc", "2.0"}, {"id", 7}}, Json(7), "crm.lead", false);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(got->is_null());
}

TEST(OdooErrors, HttpStatuses) {
    // Carries both a generic outer message and a padded inner one. The 403 case expects
    // "Prohibido", so the inner message wins and is trimmed.
    const std::string jsonrpc_error = odoo_payload("werkzeug.exceptions.Forbidden", " Prohibido ").dump();
    // Longer than the 200 characters an excerpt may hold, so the 403 case can show the cut.
    const std::string html(300, 'h');
    // The status picks the branch and the body refines it. For 403 and 404 a JSON error with a
    // message means Odoo itself answered, so its words are used; otherwise 401 and 403 are put
    // down to the proxy and 404 to the URL. A blank message counts as none, so that 401 quotes the
    // raw body. With 429, 502 and 503 the body is ignored, even if it is a JSON-RPC error. Other
    // codes quote an excerpt.
    struct Case {
        int status;
        std::optional<std::uint64_t> retry_after;
        std::string body;
        ErrorKind kind;
        // In the 302 case the body is 199 letters plus two accented ones. The 200th character is
        // the "ñ", which takes the text to 201 bytes, so a cut by bytes would split it; "é" is the
        // 201st and is dropped.
        std::string message;
        // True for 429 and the 5xx cases, where the same request may work later; the other
        // statuses would only repeat the refusal.
        bool transient;
    } cases[] = {
        {403, std::nullopt, jsonrpc_error, ErrorKind::upstream_error, "el servidor respondió 403: Prohibido",
         false},
        {404, std::nullopt, R"({"error":{"code":404,"message":"404: Not Found"}})", ErrorKind::upstream_error,
         "el servidor respondió 404: 404: Not Found", false},
        {403, std::nullopt, html, ErrorKind::upstream_error,
         "el proxy rechazo la peticion (403): " + html.substr(0, 200), false},
        {401, std::nullopt, "<html>Login</html>", ErrorKind::upstream_error,
         "el proxy rechazo la peticion (401): <html>Login</html>", false},
        {401, std::nullopt, R"({"error":{"message":"  "}})", ErrorKind::upstream_error,
         R"(el proxy rechazo la peticion (401): {"error":{"message":"  "}})", false},
        {404, std::nullopt, "<h1>Not Found</h1>", ErrorKind::upstream_error,
         "404 en /jsonrpc — revisa la URL de la instancia", false},
        {429, 30, jsonrpc_error, ErrorKind::rate_limited,
         "el servidor o el proxy limito la tasa de peticiones (429)", true},
        {503, std::nullopt, jsonrpc_error, ErrorKind::upstream_error, "error del servidor (503)", true},
        {502, std::nullopt, "<html>Bad Gateway</html>", ErrorKind::upstream_error, "error del servidor (502)",
         true},
        {418, std::nullopt, "tea", ErrorKind::upstream_error, "respuesta HTTP inesperada (418): tea", false},
        // The excerpt counts characters, not bytes.
        {302, std::nullopt, std::string(199, 'a') + "ñé", ErrorKind::upstream_error,
         "respuesta HTTP inesperada (302): " + std::string(199, 'a') + "ñ", false},
    };
    for (const auto& c : cases) {
        OdooError e = classify_http_status(c.status, c.retry_after, c.body);
        EXPECT_EQ(e.kind, c.kind) << c.status;
        EXPECT_EQ(e.message, c.message) << c.status;
        EXPECT_EQ(e.transient, c.transient) << c.status;
        // The 30 seconds given with the 429 must come out unchanged, and the other statuses must
        // carry no wait.
        EXPECT_EQ(e.retry_after, c.status == 429 ? c.retry_after : std::nullopt) << c.status;
        // The classifier is not told which model was called, so there is nothing to put in the
        // detail.
        EXPECT_EQ(e.detail, std::nullopt);
    }
}

// Only a whole number of seconds is accepted, after trimming and with an optional plus sign. The
// date form that HTTP also allows yields no value, as do signs without digits, fractions and stray
// bytes after the digits. The largest 64-bit value is read exactly, and one more is refused
// instead of wrapping round to 0.
TEST(OdooErrors, RetryAfterHeader) {
    struct Case {
        std::optional<std::string_view> header;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"120", 120},
        {" +7\t", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"-5", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"12\x01", std::nullopt},
        {"1\xc3\xa9", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // An absent header is a normal input with the same outcome as an unreadable one, so callers
    // need no check of their own first.
    for (const auto& c : cases)
        EXPECT_EQ(parse_retry_after(c.header), c.want) << c.header.value_or("(absent)");
}

TEST(OdooErrors, ReadyMadeWritePathErrors) {
    // The message opens with the name of the decision style, which tells apart two errors of the
    // same family: one document can only be refused in Odoo, while marking the other done would
    // leave the request pending.
    EXPECT_EQ(decide_in_odoo_error(DecisionStyle::refuse).text(),
              "[decide_in_odoo] refuse: este documento solo se rechaza en Odoo, con su asistente");
    EXPECT_EQ(decide_in_odoo_error(DecisionStyle::sign).message,
              "sign: marcarla hecha solo archivaria el aviso; la solicitud seguiria pendiente");
    // The state found is quoted in the text, so the user sees why the decision no longer applies.
    EXPECT_EQ(not_pending_error("done").text(),
              "[state_changed] ya no está pendiente de tu decisión (estado: done)");
    // Repeating the same decision cannot make the document pending again, so this error must not
    // invite an automatic retry.
    EXPECT_FALSE(not_pending_error("done").transient);
}

}  // namespace
}  // namespace qv
