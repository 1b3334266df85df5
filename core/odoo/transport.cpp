/*
 * Sends Odoo calls as JSON-RPC over HTTP and turns the outcome into JSON or a classified error. A
 * model call runs through execute_kw_call, send_kw, post_jsonrpc, post_to and Http::post, and
 * signs in first when no uid is kept. Threads share the handle pool, the client state, the
 * endpoint and the sign-in hook, each under its own mutex, and one process-wide flag cuts calls.
 * Questions about fields, selections, groups and the server's series look in ServerProfiles first,
 * under a key made of endpoint and database. Probing tries several addresses and keeps the one
 * that answers.
 */
#include "core/odoo/transport.h"

#include "core/common/json_bounded.h"
#include "core/common/log.h"
#include "core/odoo/capabilities.h"
#include "core/odoo/curl.h"
#include "core/odoo/readers.h"
#include "core/odoo/server_profile.h"
#include "core/odoo/text.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <variant>

namespace qv {
namespace {

// A body cut short or not JSON at all: a proxy's page, or an answer lost on the way.
OdooError not_json() {
    OdooError e = odoo_error(ErrorKind::upstream_error, "la respuesta de /jsonrpc no es JSON");
    e.code = ErrorCode::upstream_answer;
    return e;
}

constexpr std::string_view kUserAgent = "QuorvalenOdoo/0.1.0";

// Closes the descriptor on every way out of decode_body_text. It is built only after iconv_open
// succeeded, since iconv_close must not be given the -1 of a failure.
struct IconvCloser {
    iconv_t cd;
    ~IconvCloser() { iconv_close(cd); }
};

// libcurl's global setup has to come before the first handle. call_once runs it a single time and
// makes a second thread that arrives meanwhile wait until it is done.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One flag for all clients in the process. While it is set, Http::post refuses new calls and
// stop_when_cut ends running ones; it stays set until resume_odoo_calls clears it.
std::atomic<bool> g_calls_cut{false};

// libcurl asks at least once a second while a transfer runs: a cut ends it then.
int stop_when_cut(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero answer makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK, the same code
    // Http::post gives a call it refuses before the start.
    return g_calls_cut.load() ? 1 : 0;
}

// Refuses control characters other than tab: a CR or LF would end the header line and turn the
// rest into another header. Bytes from 0x80 up and an empty value pass.
bool valid_header_value(std::string_view v) {
    for (char c : v) {
        auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
    }
    return true;
}

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            // Reject overlong forms, surrogates and code points past U+10FFFF.
            auto c1 = static_cast<unsigned char>(in[i + 1]);
            // C0 and C1 could only spell ASCII in two bytes, so two-byte leads begin at C2. In the
            // longer forms the second byte decides: E0 80 would fit a shorter form, ED A0 starts a
            // surrogate, and F4 90 is already past U+10FFFF.
            if (len == 2) ok = c >= 0xC2;
            if (len == 3) ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
            if (len == 4) ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (!ok) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so valid text right after a bad lead byte survives: C3 28
            // gives U+FFFD and then "(", while the cut sequence E2 82 gives two U+FFFD.
            ++i;
            continue;
        }
        out.append(in.substr(i, len));
        i += len;
    }
    return out;
}

// The charset parameter of a Content-Type value, if any.
std::string charset_of(std::string_view content_type) {
    std::string lower = ascii_lower(content_type);
    // Positions in the lower-cased copy hold for the original too, since ascii_lower keeps the
    // length. From `text/html; Charset="ISO-8859-1"; a=b`, cutting at the semicolon and dropping
    // the quotes leaves ISO-8859-1.
    std::size_t pos = lower.find("charset=");
    if (pos == std::string::npos) return {};
    std::string_view v = std::string_view(content_type).substr(pos + 8);
    v = v.substr(0, v.find(';'));
    v = trim_ws(v);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(trim_ws(v));
}

// The body as text in the charset its Content-Type names (UTF-8 when none or unknown); bytes that do not
// decode become U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type) {
    std::string charset = charset_of(content_type);
    std::string lower = ascii_lower(charset);
    if (charset.empty() || lower == "utf-8" || lower == "utf8") return lossy_utf8(body);
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(body);
    IconvCloser closer{cd};
    std::string out;
    std::string in(body);
    char* src = in.data();
    std::size_t src_left = in.size();
    char buf[4096];
    while (src_left > 0) {
        char* dst = buf;
        std::size_t dst_left = sizeof buf;
        std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        out.append(buf, dst - buf);
        // A return of -1 with E2BIG only means that buf is full: the converted part is already
        // appended, and the next round goes on from where src now points.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // EILSEQ or a truncated sequence at the end: replace one byte and go on.
            out += "\xEF\xBF\xBD";
            ++src;
            --src_left;
            // Puts the converter back in its initial state, so a shift left by the bad sequence
            // does not affect the bytes after it. In US-ASCII, 61 FF 62 comes out as "a", U+FFFD,
            // "b".
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return lossy_utf8(out);
}

// Sorts libcurl's codes by the stage that failed. Name lookup, proxy and TLS problems count as
// connect, and a connection lost midway as transfer. A call ended by the cut flag falls to
// `other`.
NetworkFailure failure_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return NetworkFailure::timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_INITFAILED:
            return NetworkFailure::connect;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_READ_ERROR:
            return NetworkFailure::transfer;
        case CURLE_BAD_CONTENT_ENCODING:
            return NetworkFailure::decode;
        default:
            return NetworkFailure::other;
    }
}

// An exchange that got an HTTP status, even if it broke off later. A body over the bound sets
// body_too_large and also clears body_complete, because the refused write fails the transfer;
// post_to therefore tests the size flag first.
struct HttpAnswer {
    long status = 0;
    std::string body;
    std::string content_type;
    std::optional<std::string> retry_after;
    bool body_complete = true;
    bool body_too_large = false;  // the read stopped at the size bound
};
// An exchange that ended in an error before any HTTP status arrived.
struct HttpFailure {
    CURLcode code = CURLE_OK;
};

// Where one exchange's body goes; reading stops at `limit` bytes.
struct BodySink {
    // Borrowed: points at the body of the HttpAnswer that the running Http::post is filling.
    std::string* body;
    std::size_t limit;
    bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    // The body never grows past `limit`, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a chunk of 3 is refused whole, as only 2 would fit.
    if (n > sink->limit - sink->body->size()) {
        sink->too_large = true;
        return 0;  // curl ends the transfer with a write error
    }
    sink->body->append(data, n);
    return n;
}

// Removes "context" from kwargs the way a swap removal does: the last member takes its place.
Json take_context(Json& kwargs) {
    auto it = kwargs.find("context");
    // Null stands for no context; send_kw merges the result only when it is an object.
    if (it == kwargs.end()) return Json();
    Json context = std::move(*it);
    Json rebuilt = Json::object();
    auto last = std::prev(kwargs.end());
    bool context_was_last = last.key() == "context";
    // Members visited as a, context, b, c are written back as a, c, b: c takes the freed place and
    // is skipped at its own turn. When context comes last, the others keep their order.
    for (auto m = kwargs.begin(); m != kwargs.end(); ++m) {
        if (m.key() == "context") {
            if (!context_was_last) rebuilt[last.key()] = std::move(last.value());
        } else if (!(m == last && !context_was_last)) {
            rebuilt[m.key()] = std::move(m.value());
        }
    }
    kwargs = std::move(rebuilt);
    return context;
}

bool has_scheme(std::string_view address) {
    return address.find("://") != std::string_view::npos;
}

}  // namespace

// A pool of curl easy handles: one per call in flight, kept for their DNS and TLS session caches.
struct OdooClient::Http {
    // Guards `idle` only. The fields below it are filled in by new_odoo_client before the client
    // exists and are just read afterwards, so make() needs no lock.
    std::mutex mutex;
    std::vector<CurlHandle> idle;
    std::string user_agent;
    long timeout_ms = 0;
    long connect_timeout_ms = 0;
    std::size_t max_answer_bytes = 0;

    Result<CurlHandle> make() const {
        CurlHandle h(curl_easy_init());
        if (!h) return fail("curl_easy_init fallo");
        CURL* c = h.get();
        // These options hold for the handle's whole life; post() sets the ones that change per
        // call. NOSIGNAL keeps libcurl from using signals for timeouts, which threaded programs
        // need, and the progress callback that carries the cut runs only because NOPROGRESS is 0.
        // The chain stops at the first refused option.
        bool ok = curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  // Only http and https ever reach the network; an address without scheme is https.
                  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_DEFAULT_PROTOCOL, "https") == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                  // libcurl silently sends a request again when a reused connection dies without an
                  // answer; a write that reached Odoo would then run twice. A fresh connection per call
                  // (TLS sessions still resume) keeps every call a single attempt.
                  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stop_when_cut) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
        if (!ok) return fail("libcurl rechazo la configuracion");
        return h;
    }

    Result<CurlHandle> take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CurlHandle h = std::move(idle.back());
                idle.pop_back();
                return h;
            }
        }
        // A new handle is built outside the lock, so other calls need not wait for it. The pool
        // thus grows to the largest number of calls that ran at once.
        return make();
    }

    void give(CurlHandle h) {
        std::lock_guard lock(mutex);
        idle.push_back(std::move(h));
    }

    std::variant<HttpAnswer, HttpFailure> post(const std::string& url, const std::string& body) {
        // Checked before a handle is taken, so a call begun after the cut does not touch the
        // network.
        if (g_calls_cut.load()) return HttpFailure{CURLE_ABORTED_BY_CALLBACK};
        auto handle = take();
        if (!handle) return HttpFailure{CURLE_FAILED_INIT};
        CURL* c = handle->get();
        CurlSlist headers(curl_slist_append(nullptr, "Content-Type: application/json"));
        // A header name with no value removes libcurl's own Expect header, so a large body is sent
        // without waiting for a 100 Continue. Appending to a list that exists keeps its head, so
        // the returned pointer can be ignored.
        if (headers) curl_slist_append(headers.get(), "Expect:");
        HttpAnswer answer;
        BodySink sink{&answer.body, max_answer_bytes};
        char errbuf[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        // libcurl keeps this pointer and does not copy the data, so `body` must outlive the
        // transfer. The explicit size on the next line spares it from looking for a terminating
        // zero.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
        CURLcode rc = curl_easy_perform(c);
        // The status stays 0 when no response line arrived. That is what separates an HttpFailure
        // from an HttpAnswer with a cut body further down.
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
        if (rc == CURLE_OK || answer.status > 0) {
            char* ct = nullptr;
            // The content type and header pointers belong to the handle, so both texts are copied
            // before give() lets another call use it.
            if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) answer.content_type = ct;
            curl_header* h = nullptr;
            if (curl_easy_header(c, "Retry-After", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h && h->value)
                answer.retry_after = std::string(h->value);
        }
        if (sink.too_large)
            logf("[odoo] respuesta cortada: supera {} bytes", max_answer_bytes);
        else if (rc != CURLE_OK)
            // curl's own text names the cause (refused, certificate problem) without the request's content.
            logf("[odoo] intercambio fallido: {} ({})", curl_easy_strerror(rc), errbuf);
        // Drop pointers into this call's buffers before the handle is reused.
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
        give(std::move(*handle));
        // A transfer that broke after its status still counts as an answer: a 502 cut midway is
        // reported by its status and not as a network failure.
        if (rc != CURLE_OK && answer.status <= 0) return HttpFailure{rc};
        answer.body_complete = rc == CURLE_OK;
        answer.body_too_large = sink.too_large;
        return answer;
    }
};

ConnectionSettings odoo_connection_settings(std::string base_url, std::string db, std::string login,
                                            std::string api_key) {
    ConnectionSettings s;
    s.base_url = std::move(base_url);
    s.db = std::move(db);
    s.login = std::move(login);
    s.api_key = std::move(api_key);
    s.user_agent = std::string(kUserAgent);
    return s;
}

std::string jsonrpc_endpoint(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url) + "/jsonrpc";
}

Json jsonrpc_request(std::string_view service, std::string_view method, Json args) {
    Json params = Json::object();
    params["service"] = std::string(service);
    params["method"] = std::string(method);
    params["args"] = std::move(args);
    Json body = Json::object();
    body["jsonrpc"] = "2.0";
    body["method"] = "call";
    body["params"] = std::move(params);
    // The id can be constant because each HTTP exchange carries a single request; post_to hands
    // the same id to the parser along with the answer.
    body["id"] = 1;
    return body;
}

std::vector<std::string> base_url_candidates(std::string_view address) {
    std::vector<std::string> out;
    std::string_view s = address;
    while (s.ends_with('/')) s.remove_suffix(1);
    while (true) {
        if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.emplace_back(s);
        std::size_t slash = s.rfind('/');
        std::string last = ascii_lower(slash == std::string_view::npos ? s : s.substr(slash + 1));
        if (last != "odoo" && last != "web") break;
        if (std::count(s.begin(), s.end(), '/') < 3) break;
        s = s.substr(0, slash);
    }
    return out;
}

OdooResult<ProbeHit> probe_candidates(
    std::string_view address, const std::function<ProbeAttempt(const std::string& base_url)>& attempt) {
    std::string_view a = trim_ws(address);
    std::vector<std::string> secure;
    std::vector<std::string> plain;
    if (has_scheme(a)) {
        // An address typed with its scheme is used as typed.
        secure = base_url_candidates(a);
    } else if (!a.empty()) {  // a blank address has no candidate at all
        secure = base_url_candidates(fmt::format("https://{}", a));
        plain = base_url_candidates(fmt::format("http://{}", a));
    }
    std::optional<OdooError> last_error;
    // Stays true only while each https attempt reports the server as unreachable; a single other
    // failure rules out plain http.
    bool all_unreachable = true;
    for (const auto& candidate : secure) {
        ProbeAttempt r = attempt(candidate);
        if (r.result) return ProbeHit{candidate, std::move(*r.result)};
        last_error = std::move(r.result.error());
        all_unreachable = all_unreachable && r.unreachable;
    }
    if (!plain.empty() && !all_unreachable) {
        // https answered but failed (certificate, handshake, HTTP error): plain http would send the key
        // in the clear to whoever stands in between, so the https failure is the answer.
        logf("[odoo] https respondio pero fallo; no se prueba http sin que se pida");
        // The error is the last candidate's, so that address is added as detail unless the error
        // already carries one. last_error is set here, because only a failed attempt can make
        // all_unreachable false.
        if (last_error && !last_error->detail) last_error->detail = secure.back();
        return std::unexpected(std::move(*last_error));
    }
    // `plain` holds something only for an address typed without a scheme, and this point is then
    // reached only if https was unreachable at every candidate.
    for (const auto& candidate : plain) {
        ProbeAttempt r = attempt(candidate);
        if (r.result) return ProbeHit{candidate, std::move(*r.result)};
        last_error = std::move(r.result.error());
    }
    if (last_error) return std::unexpected(std::move(*last_error));
    // Only a blank address gets this far, since any other text yields at least one candidate and
    // so either a hit or an error.
    OdooError none = shape_error(fmt::format("sin endpoint /jsonrpc utilizable bajo {}", a));
    none.code = ErrorCode::upstream_no_jsonrpc;
    return std::unexpected(std::move(none));
}

// Sets the flag and returns at once, without waiting for the running transfers to end.
void cut_odoo_calls() {
    g_calls_cut = true;
}

void resume_odoo_calls() {
    g_calls_cut = false;
}

bool odoo_calls_cut() {
    return g_calls_cut.load();
}

Result<std::unique_ptr<OdooClient>> new_odoo_client(ConnectionSettings settings, const Clock& clock) {
    global_init_once();
    if (!valid_header_value(settings.user_agent))
        return fail("no se pudo crear el cliente HTTP: el user agent no es un valor de cabecera valido");
    auto http = std::make_unique<OdooClient::Http>();
    http->user_agent = settings.user_agent;
    http->timeout_ms = static_cast<long>(settings.timeout.count());
    http->connect_timeout_ms = static_cast<long>(settings.connect_timeout.count());
    http->max_answer_bytes = settings.max_answer_bytes;
    // One handle is built up front, so that a libcurl which refuses the options fails here and not
    // at the first call. It then becomes the pool's first idle handle.
    auto first = http->make();
    if (!first) return fail(fmt::format("no se pudo crear el cliente HTTP: {}", first.error().message));
    http->idle.push_back(std::move(*first));
    return std::unique_ptr<OdooClient>(new OdooClient(std::move(settings), clock, std::move(http)));
}

// endpoint_ is built from settings_.base_url, not from the parameter, which has been moved from by
// then. settings_ must therefore stay declared before endpoint_.
OdooClient::OdooClient(ConnectionSettings settings, const Clock& clock, std::unique_ptr<Http> http)
    : settings_(std::move(settings)),
      clock_(clock),
      http_(std::move(http)),
      endpoint_(jsonrpc_endpoint(settings_.base_url)) {}

// Defined here because destroying the unique_ptr to Http needs the complete type, which this point
// has.
OdooClient::~OdooClient() = default;

std::string OdooClient::endpoint() const {
    std::lock_guard lock(endpoint_mutex_);
    return endpoint_;
}

std::optional<std::int64_t> OdooClient::cached_uid() const {
    std::shared_lock lock(state_mutex_);
    return state_.uid;
}

// Returns a copy made under the lock, so send_kw builds a whole request from one consistent state
// while other threads may change it.
ClientState OdooClient::state() const {
    std::shared_lock lock(state_mutex_);
    return state_;
}

void OdooClient::adopt_uid(std::int64_t uid) {
    std::unique_lock lock(state_mutex_);
    state_.uid = uid;
}

void OdooClient::forget_uid() {
    std::unique_lock lock(state_mutex_);
    state_.uid.reset();
}

void OdooClient::set_client_state(std::string tz, std::string lang, Json base_context) {
    std::unique_lock lock(state_mutex_);
    state_.tz = std::move(tz);
    state_.lang = std::move(lang);
    // A base context that is not an object becomes an empty one, because send_kw adds keys to it.
    state_.base_context = base_context.is_object() ? std::move(base_context) : Json::object();
}

// A key counts as expired from the exact moment of its expiry on; without an expiry time the
// answer is false.
bool OdooClient::key_expired_now() const {
    return settings_.key_expires_at && clock_.now() >= *settings_.key_expires_at;
}

// Makes one exchange and sorts it in three: no HTTP status, a 2xx whose body must parse as
// JSON-RPC, or any other status. It takes the endpoint as an argument so that probing can try
// addresses with the same code.
ProbeAttempt OdooClient::post_to(const std::string& endpoint, const Json& body,
                                 std::optional<std::string_view> model) {
    auto exchanged = http_->post(endpoint, body.dump());
    if (auto* failure = std::get_if<HttpFailure>(&exchanged)) {
        // Only a refused connection or an unknown host counts as unreachable. A timeout or a TLS
        // failure does not, so probe_candidates will not fall back to plain http after one.
        bool unreachable =
            failure->code == CURLE_COULDNT_CONNECT || failure->code == CURLE_COULDNT_RESOLVE_HOST;
        return {std::unexpected(classify_network_error(failure_of(failure->code))), unreachable};
    }
    auto& answer = std::get<HttpAnswer>(exchanged);
    if (answer.status >= 200 && answer.status <= 299) {
        if (answer.body_too_large)
            return {std::unexpected(shape_error(
                fmt::format("la respuesta de /jsonrpc supera {} bytes", http_->max_answer_bytes)))};
        if (!answer.body_complete) return {std::unexpected(not_json())};
        auto parsed = parse_json_bounded(answer.body);
        if (!parsed && parsed.error() == JsonReadError::too_deep)
            return {std::unexpected(
                shape_error(fmt::format("la respuesta de /jsonrpc anida más de {} niveles", kMaxJsonDepth)))};
        if (!parsed) return {std::unexpected(not_json())};
        auto result =
            parse_jsonrpc_response(std::move(*parsed), body.value("id", Json()), model, key_expired_now());
        if (!result)
            return {std::unexpected(with_key_duration_hint(std::move(result.error()), kept_series()))};
        return {std::move(result)};
    }
    // Text from a body that was cut is not used: the error is then classified by status and
    // Retry-After alone, with an empty text.
    std::string text =
        answer.body_complete ? decode_body_text(answer.body, answer.content_type) : std::string();
    auto retry_after = parse_retry_after(
        answer.retry_after ? std::optional<std::string_view>(*answer.retry_after) : std::nullopt);
    return {std::unexpected(classify_http_status(static_cast<int>(answer.status), retry_after, text))};
}

OdooResult<Json> OdooClient::post_jsonrpc(const Json& body, std::optional<std::string_view> model) {
    return post_to(endpoint(), body, model).result;
}

OdooResult<std::int64_t> OdooClient::authenticate() {
    Json args = Json::array({settings_.db, settings_.login, settings_.api_key, Json::object()});
    auto answer = post_jsonrpc(jsonrpc_request("common", "authenticate", std::move(args)), std::nullopt);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Odoo answers the uid, or false for a refused login or key; anything else is no answer of
    // Odoo's, and says nothing about the key.
    if (answer->is_boolean() && !answer->get<bool>())
        return std::unexpected(with_key_duration_hint(auth_error(key_expired_now()), kept_series()));
    auto uid = json_int(*answer);
    if (!uid || *uid <= 0) return std::unexpected(shape_error("authenticate no devolvió un uid"));
    // Locked only after the exchange, so no thread waits on state_mutex_ while the network is
    // busy.
    std::unique_lock lock(state_mutex_);
    state_.uid = *uid;
    return *uid;
}

void OdooClient::set_sign_in_again(SignInAgain again) {
    std::lock_guard lock(again_mutex_);
    sign_in_again_ = std::move(again);
}

OdooResult<Json> OdooClient::execute_kw_call(std::string_view model, std::string_view method,
                                             const std::vector<Json>& args, Json kwargs) {
    SignInAgain again;
    {
        std::lock_guard lock(again_mutex_);
        // Moving the hook out means that calls made by the hook itself find none and go straight
        // to send_kw; otherwise a failing sign-in could start another one without end.
        again = std::move(sign_in_again_);
        sign_in_again_ = nullptr;
    }
    if (!again) return send_kw(model, method, args, std::move(kwargs));
    // Taken while the call runs: the sign-in it may start makes calls of its own.
    auto answer = send_kw(model, method, args, kwargs);
    // When the hook answers true, the call is sent once more and the hook is spent: it is not put
    // back, and a second failure goes to the caller. The first send got a copy of kwargs so that
    // this one can still use them.
    if (!answer && again(answer.error())) return send_kw(model, method, args, std::move(kwargs));
    std::lock_guard lock(again_mutex_);
    // A hook set while the call ran is newer and wins over the one taken at the start.
    if (!sign_in_again_) sign_in_again_ = std::move(again);
    return answer;
}

OdooResult<Json> OdooClient::send_kw(std::string_view model, std::string_view method,
                                     const std::vector<Json>& args, Json kwargs) {
    ClientState st = state();
    if (!st.uid) {
        auto uid = authenticate();
        if (!uid) return std::unexpected(std::move(uid.error()));
        // Read again because authenticate stores the uid in the shared state, not in this copy.
        // Another thread may call forget_uid in between, hence the second check.
        st = state();
        if (!st.uid) {
            return std::unexpected(odoo_error(ErrorKind::auth_invalid,
                                              "autenticado sin uid: respuesta inesperada del servidor"));
        }
    }
    if (!kwargs.is_object()) kwargs = Json::object();
    // Later writes win: the base context first, then the client's tz and lang, then the caller's
    // own context. A call that passes lang "fr_FR" overrides the client's lang and still gets its
    // tz.
    Json context = st.base_context;
    context["tz"] = st.tz;
    context["lang"] = st.lang;
    Json own = take_context(kwargs);
    if (own.is_object())
        for (auto it = own.begin(); it != own.end(); ++it) context[it.key()] = it.value();
    kwargs["context"] = std::move(context);

    // execute_kw takes its arguments by position: database, uid, key, model, method, positional
    // arguments, keyword arguments.
    Json rpc_args = Json::array({settings_.db, *st.uid, settings_.api_key, std::string(model),
                                 std::string(method), Json(args), std::move(kwargs)});
    return post_jsonrpc(jsonrpc_request("object", "execute_kw", std::move(rpc_args)), model);
}

// Follows endpoint_, so while probe_endpoint runs the key changes with the address being tried.
std::string OdooClient::profile_key() const {
    return server_profile_key(endpoint(), settings_.db);
}

// Looks only at what is kept and does not ask the server: post_to uses it while building an error,
// where a new request could fail and lead back here.
std::optional<int> OdooClient::kept_series() const {
    auto known = ServerProfiles::shared().find(profile_key());
    return known ? known->series : std::nullopt;
}

std::optional<int> OdooClient::server_series() {
    const std::string key = profile_key();
    // A profile may be kept without a series, for example when only fields were remembered, so
    // both are checked before the version is requested. A failed request leaves the profile as it
    // was.
    if (auto known = ServerProfiles::shared().find(key); known && known->series) return known->series;
    auto version = post_jsonrpc(jsonrpc_request("common", "version", Json::array()), std::nullopt);
    if (!version) return std::nullopt;
    ServerProfiles::shared().remember_version(key, *version);
    return odoo_major_version(*version);
}

OdooResult<std::optional<FieldSet>> OdooClient::model_fields(std::string_view model) {
    const std::string key = profile_key();
    if (auto known = ServerProfiles::shared().fields(key, model)) return std::move(*known);
    // The qualified name runs the base class's version; a plain call would come back into this
    // method. An answer without a field set means that the model does not exist, and that is kept
    // as well.
    auto fields = OdooApi::model_fields(model);
    // An empty answer is no model's fields: not kept, so the next question asks again.
    if (fields && (!*fields || !(*fields)->empty()))
        ServerProfiles::shared().remember_fields(key, model, *fields);
    return fields;
}

// Two levels of optional: the outer one is empty when nothing is known about the model, the inner
// one when it is known not to exist. Only the second case gives true.
bool OdooClient::known_missing(std::string_view model) {
    auto known = ServerProfiles::shared().fields(profile_key(), model);
    return known && !*known;
}

void OdooClient::learn_missing(std::string_view model) {
    ServerProfiles::shared().remember_fields(profile_key(), model, std::nullopt);
}

// A model nobody asked about and a missing one both give an empty answer here; known_missing tells
// them apart.
std::optional<FieldSet> OdooClient::known_fields(std::string_view model) {
    auto known = ServerProfiles::shared().fields(profile_key(), model);
    return known ? std::move(*known) : std::nullopt;
}

OdooResult<Json> OdooClient::field_selection(std::string_view model, std::string_view field) {
    const std::string key = profile_key();
    if (auto kept = ServerProfiles::shared().selection(key, model, field)) return std::move(*kept);
    auto selection = OdooApi::field_selection(model, field);
    // Only a successful answer is kept, so after an error the next call asks the server again.
    if (selection) ServerProfiles::shared().remember_selection(key, model, field, *selection);
    return selection;
}

OdooResult<bool> OdooClient::user_has_group(std::int64_t uid, std::string_view group) {
    const std::string key = profile_key();
    ServerProfiles& profiles = ServerProfiles::shared();
    // Group answers are kept per login, so they are used only when the kept session has the same
    // uid. A question about another uid goes to the server.
    if (auto kept = profiles.session(key, settings_.login); kept && kept->uid == uid)
        if (auto held = profiles.group(key, settings_.login, group)) return *held;
    auto held = OdooApi::user_has_group(uid, group);
    if (held) profiles.remember_group(key, settings_.login, uid, group, *held);
    return held;
}

OdooResult<Json> OdooClient::probe_endpoint() {
    const Json body = jsonrpc_request("common", "version", Json::array());
    auto hit = probe_candidates(settings_.base_url, [&](const std::string& base) {
        std::string endpoint = jsonrpc_endpoint(base);
        {
            std::lock_guard lock(endpoint_mutex_);
            // Set before the exchange because post_to looks up the kept series through endpoint()
            // when it builds an error; it would otherwise read the profile of the previous
            // address.
            endpoint_ = endpoint;
        }
        return post_to(endpoint, body, std::nullopt);
    });
    if (!hit) {
        std::lock_guard lock(endpoint_mutex_);
        // The attempts left endpoint_ at the last candidate tried, so a failed probe puts back the
        // one for the configured address.
        endpoint_ = jsonrpc_endpoint(settings_.base_url);
        return std::unexpected(std::move(hit.error()));
    }
    // endpoint_ already points at the address that answered; base_url follows it, so a later probe
    // starts from there.
    settings_.base_url = hit->base_url;
    return std::move(hit->version);
}

}  // namespace qv
