// JSON-RPC over HTTP(S) to one Odoo server (libcurl). A client lives for one operation: it carries the
// database, uid and API key in every call and keeps no session.
#pragma once

#include "core/common/clock.h"
#include "core/common/json.h"
#include "core/common/result.h"
#include "core/odoo/api.h"
#include "core/odoo/client_state.h"
#include "core/odoo/error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The default bound of an answer body read into memory (after gzip decoding): generous for
// record reads, small enough that a broken or hostile server cannot exhaust memory.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;

struct ConnectionSettings {
    std::string base_url;
    std::string db;
    std::string login;
    std::string api_key;  // the password of every call; never logged
    std::string user_agent;
    std::chrono::milliseconds timeout{30'000};
    std::chrono::milliseconds connect_timeout{10'000};
    // The largest answer body read into memory; a longer one fails the call.
    std::size_t max_answer_bytes = kMaxAnswerBytes;
    // From this instant on, a refused key counts as expired.
    std::optional<std::chrono::sys_seconds> key_expires_at;
};

// The four texts as given, the fixed user agent and time-outs, no expiry.
ConnectionSettings odoo_connection_settings(std::string base_url, std::string db, std::string login,
                                            std::string api_key);

// base_url without trailing "/", then "/jsonrpc".
std::string jsonrpc_endpoint(std::string_view base_url);
// The JSON-RPC request body: {"jsonrpc":"2.0","method":"call","params":{service,method,args},"id":1}.
Json jsonrpc_request(std::string_view service, std::string_view method, Json args);
// The base URLs the probe tries for an address that has a scheme: the address, then without each trailing
// "/odoo" or "/web" segment.
std::vector<std::string> base_url_candidates(std::string_view address);

// One probe attempt: the server's answer, and whether the failure means nothing answered at all.
struct ProbeAttempt {
    OdooResult<Json> result;
    bool unreachable = false;  // refused or unresolvable: nothing listens, so no key could leak
};
struct ProbeHit {
    std::string base_url;
    Json version;
};
// Tries the candidates of `address` in order. Without a scheme the https candidates come first; the http
// ones are tried only when no https candidate could be reached at all, never after a TLS failure.
OdooResult<ProbeHit> probe_candidates(
    std::string_view address, const std::function<ProbeAttempt(const std::string& base_url)>& attempt);

class OdooClient;
// Ends every call to Odoo under way within a second and fails every later one at once, as a
// dropped connection: the program is ending and waits for no answer. Until resume_odoo_calls
// (a process that runs the application again, as the end-to-end tests do). Any thread.
void cut_odoo_calls();
void resume_odoo_calls();
bool odoo_calls_cut();

Result<std::unique_ptr<OdooClient>> new_odoo_client(ConnectionSettings settings,
                                                    const Clock& clock = system_clock());

// Thread safety: every call may run concurrently from any thread, except probe_endpoint, which runs
// before the client is shared.
class OdooClient final : public OdooApi {
  public:
    ~OdooClient() override;
    OdooClient(const OdooClient&) = delete;
    OdooClient& operator=(const OdooClient&) = delete;

    const ConnectionSettings& settings() const { return settings_; }
    std::string endpoint() const;
    std::optional<std::int64_t> cached_uid() const;
    ClientState state() const;
    // The uid of an earlier sign-in of this login on this connection; no sign-in is sent then.
    void adopt_uid(std::int64_t uid);
    // The next call signs in again.
    void forget_uid();
    // Replaces tz, lang and the base context; keeps the uid.
    void set_client_state(std::string tz, std::string lang, Json base_context);
    bool key_expired_now() const;
    // The series this connection learned, without asking the server.
    std::optional<int> kept_series() const;

    // One HTTP exchange; `model` classifies errors.
    OdooResult<Json> post_jsonrpc(const Json& body, std::optional<std::string_view> model);
    OdooResult<std::int64_t> authenticate();
    OdooResult<Json> execute_kw_call(std::string_view model, std::string_view method,
                                     const std::vector<Json>& args, Json kwargs);
    OdooResult<Json> execute_kw(std::string_view model, std::string_view method,
                                const std::vector<Json>& args, Json kwargs) override {
        return execute_kw_call(model, method, args, std::move(kwargs));
    }
    // Asked once when a model call is refused: answers true when it signed in again and the call,
    // which Odoo refused and so did not apply, may be sent once more. Cleared once it answers true.
    using SignInAgain = std::function<bool(const OdooError&)>;
    void set_sign_in_again(SignInAgain again);

    // Finds where the address answers JSON-RPC, points the client there and answers the server's version.
    OdooResult<Json> probe_endpoint();

    // Kept in ServerProfiles under this connection's key; the groups with the login's kept sign-in.
    std::optional<int> server_series() override;
    OdooResult<std::optional<FieldSet>> model_fields(std::string_view model) override;
    bool known_missing(std::string_view model) override;
    void learn_missing(std::string_view model) override;
    std::optional<FieldSet> known_fields(std::string_view model) override;
    OdooResult<Json> field_selection(std::string_view model, std::string_view field) override;
    OdooResult<bool> user_has_group(std::int64_t uid, std::string_view group) override;
    std::string profile_key() const;

  private:
    struct Http;
    OdooClient(ConnectionSettings settings, const Clock& clock, std::unique_ptr<Http> http);
    friend Result<std::unique_ptr<OdooClient>> new_odoo_client(ConnectionSettings, const Clock&);

    OdooResult<Json> send_kw(std::string_view model, std::string_view method, const std::vector<Json>& args,
                             Json kwargs);
    ProbeAttempt post_to(const std::string& endpoint, const Json& body,
                         std::optional<std::string_view> model);

    ConnectionSettings settings_;
    const Clock& clock_;
    std::unique_ptr<Http> http_;
    mutable std::mutex endpoint_mutex_;
    std::string endpoint_;
    mutable std::shared_mutex state_mutex_;
    ClientState state_;
    std::mutex again_mutex_;
    SignInAgain sign_in_again_;
};

}  // namespace qv
