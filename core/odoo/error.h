// Every failure of an Odoo call is one OdooError value; its kind tells the caller what to do.
// Plain values: safe to use from any thread.
#pragma once

#include "core/common/json.h"
#include "core/common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

enum class ErrorKind {
    auth_invalid,
    key_expired,
    access_error,
    model_missing,
    rate_limited,
    upstream_error,
    not_found,
    unsupported,
    decide_in_odoo,
    confirmation_required,
    confirmation_stale,
    state_changed,
    wizard_required,
    not_applied,
    not_queued,
};

std::string_view error_kind_name(ErrorKind kind);
// The kind whose name is `name`, if any (the sync state stores kinds by name).
std::optional<ErrorKind> error_kind_from_name(std::string_view name);

struct OdooError {
    ErrorKind kind = ErrorKind::upstream_error;
    std::string message;
    std::optional<std::string> detail;
    // error.data.name as Odoo sent it, e.g. "odoo.exceptions.AccessError".
    std::optional<std::string> odoo_exception;
    // Seconds from the server's "retry-after"; only for rate_limited.
    std::optional<std::uint64_t> retry_after;
    bool transient = true;
    // How a page says it: the kind's own code unless a finer one is known, and its parameters.
    ErrorCode code = ErrorCode::upstream_error;
    Json params = Json::object();
    // Odoo's own words, when the message is Odoo's (already in the user's Odoo language).
    std::optional<std::string> odoo_message;

    // "[kind] message" or "[kind] message (detail)".
    std::string text() const;
    friend bool operator==(const OdooError&, const OdooError&) = default;
};

template <class T>
using OdooResult = Result<T, OdooError>;

// transient is true exactly for rate_limited and upstream_error. An error that Odoo itself sent
// is transient only for a concurrent-update conflict or an expired session; the rest fail the same
// way when tried again.
OdooError odoo_error(ErrorKind kind, std::string message);
// The same failure as a page reads it: the code, the params, the model as "model" and Odoo's own
// words as "odoo"; the message is text().
Error to_error(const OdooError& error);
// The page's code of each kind: the kind's own name.
ErrorCode kind_code(ErrorKind kind);
OdooError with_model(OdooError error, std::string_view model);
OdooError model_missing_error(std::string_view model);
std::string odoo_error_display(const OdooError& error);

// The credentials were refused; key_expired when the stored key is past its expiry instant.
OdooError auth_error(bool key_expired);
// Whether the API-key wizard of a server of `series` presets a duration of one day (18 on; 17's
// keys never expire). An unknown series counts as one that does.
bool key_wizard_presets_a_day(std::optional<int> series);
// A refused sign-in that reminds of that preset where the server's series has it.
OdooError with_key_duration_hint(OdooError error, std::optional<int> series);
// The text without that reminder, for a message that says it in its own words.
std::string without_key_duration_hint(std::string text);

// An upstream_error that trying again will not fix (shape errors of answers).
OdooError shape_error(std::string message, std::optional<std::string_view> model = std::nullopt);

// Why an exchange failed before any HTTP status arrived.
enum class NetworkFailure {
    timeout,   // a time-out anywhere in the chain of causes
    connect,   // could not connect (refused, unreachable, name resolution, TLS handshake)
    transfer,  // failed while sending the request or reading the body
    decode,    // the body could not be decoded (content encoding)
    other,
};

OdooError classify_network_error(NetworkFailure failure);
OdooError classify_http_status(int status, std::optional<std::uint64_t> retry_after,
                               std::string_view body_text);
// Reads a parsed JSON-RPC response of a 2xx status: its "result", or the mapped "error". Odoo
// leaves "result" out when the method returns None: an answer to `request_id` of JSON-RPC 2.0
// with neither member is a null result. The result is moved out of `response`, never copied.
OdooResult<Json> parse_jsonrpc_response(Json response, const Json& request_id,
                                        std::optional<std::string_view> model, bool key_expired);

// The "retry-after" header as whole seconds; none for an HTTP date or anything malformed.
std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> header);

// Ready-made errors of the write path.
enum class DecisionStyle { refuse, approve, sign };
OdooError decide_in_odoo_error(DecisionStyle style);
OdooError not_pending_error(std::string_view state);

}  // namespace qv
