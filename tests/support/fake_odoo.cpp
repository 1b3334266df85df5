// The fake Odoo server: HTTP, JSON-RPC services, the request log, faults and latches.
#include "tests/support/fake_odoo.h"

#include <arpa/inet.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "core/odoo/server_profile.h"
#include "tests/support/fake_odoo_internal.h"

namespace qv::fake {

namespace {

// Gives the phrase that proxy_page prints beside the status. A status not listed reads "Error", so
// Fault::http can be given other codes as well.
const char* reason(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Time-out";
        default:
            return "Error";
    }
}

// What nginx in front of Odoo answers.
std::string proxy_page(int status) {
    // The numbered placeholders let two arguments fill four places: 502 puts "502 Bad Gateway" in
    // both the title and the heading.
    return fmt::format(
        "<html>\r\n<head><title>{0} {1}</title></head>\r\n<body>\r\n<center><h1>{0} {1}</h1></center>\r\n"
        "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
        status, reason(status));
}

// Shared by the HTML 404 page and by Fault::not_found, so that a missing route and a JSON-RPC
// NotFound carry the same text.
const char* const kNotFoundText =
    "The requested URL was not found on the server. If you entered the URL manually please check your "
    "spelling "
    "and try again.";

std::string werkzeug_not_found_page() {
    return fmt::format(
        "<!doctype html>\n<html lang=en>\n<title>404 Not Found</title>\n<h1>Not Found</h1>\n<p>{}</p>\n",
        kNotFoundText);
}

// Closes the server side of the connection between the two ports, so the client gets no answer.
void drop_connection(int local_port, int remote_port) {
    // The socket is looked up by its pair of ports among the process's open descriptors. With the
    // error code passed in, a directory that cannot be opened gives an empty range instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = 0;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        struct stat st {};
        // The directory also lists plain files, pipes and the handle used for this very listing;
        // asking those for a socket address makes no sense.
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage self{}, peer{};
        socklen_t ls = sizeof self, lp = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &ls) != 0) continue;
        // A listening socket has no peer, so the call fails and the server's own listener is
        // passed over.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &lp) != 0) continue;
        auto port_of = [](const sockaddr_storage& a) -> int {
            if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
            if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
            return -1;
        };
        // When the client runs in this process too, its end has the same ports the other way
        // round. With the server on 40000 and the client on 51000, only the server's end has 40000
        // as its own port and 51000 as its peer's.
        if (port_of(self) == local_port && port_of(peer) == remote_port) {
            // A reset rather than an orderly close: nothing of an answer reaches the client.
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            // The descriptor is shut down but not closed: httplib still owns it and closes it
            // later. A close here would free the number, and httplib could then close a stranger's
            // descriptor.
            shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

// An access operation by Odoo's name for it; anything else reads.
Op operation_named(const Json& name) {
    // A value that is not a string becomes "", which falls through to read like an unknown name.
    const std::string text = name.is_string() ? name.get<std::string>() : "";
    return text == "write"    ? Op::write
           : text == "create" ? Op::create
           : text == "unlink" ? Op::unlink
                              : Op::read;
}

// Writes compact JSON. Bytes that are not valid UTF-8 are replaced by U+FFFD, where the default
// handler would throw while the answer is being built.
std::string dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The pieces of a version string: info is the list sent as server_version_info, serie the text
// before the "+", and major the number that the series checks compare. A major that cannot be read
// is 0, which those checks take for an old series.
struct ParsedVersion {
    Json info;
    std::string serie;
    int major = 0;
};

// "17.0+e" -> [17, 0, 0, "final", 0, "e"]; "saas~17.2" -> ["saas~17", 2, 0, "final", 0, ""]
ParsedVersion parse_version(const std::string& v) {
    ParsedVersion out;
    auto plus = v.find('+');
    // Without a "+" the position is npos, and substr then takes the whole string.
    std::string base = v.substr(0, plus);
    std::string edition = plus == std::string::npos ? "" : v.substr(plus + 1);
    out.serie = base;
    auto dot = base.find('.');
    std::string first = base.substr(0, dot);
    std::string second = dot == std::string::npos ? "0" : base.substr(dot + 1);
    // For "saas~17.2" first is "saas~17" and digits "17", so major is 17 although the info list
    // starts with the text "saas~17".
    std::string digits = first.starts_with("saas~") ? first.substr(5) : first;
    try {
        out.major = std::stoi(digits);
    } catch (...) {
        out.major = 0;
    }
    int minor = 0;
    try {
        // Text that is not a number leaves the minor at 0, as does a version without a dot.
        minor = std::stoi(second);
    } catch (...) {
    }
    out.info = Json::array();
    if (first.starts_with("saas~"))
        out.info.push_back(first);
    else
        out.info.push_back(out.major);
    out.info.push_back(minor);
    out.info.push_back(0);
    out.info.push_back("final");
    out.info.push_back(0);
    out.info.push_back(edition);
    return out;
}

// The name is the dotted Python class, as clients see it in the error's data; error_body cuts it
// to its last part for the traceback line.
RpcError python_error(std::string name, std::string message) {
    return RpcError{std::move(name), std::move(message)};
}

// Reads as PostgreSQL's own refusal passed on by psycopg2: an unknown database surfaces as a
// failed connection, not as an access error.
RpcError no_database(const std::string& db) {
    return python_error(
        "psycopg2.OperationalError",
        fmt::format("connection to server on socket \"/var/run/postgresql/.s.PGSQL.5432\" failed: "
                    "FATAL:  database \"{}\" does not exist\n",
                    db));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool Match::matches(const LoggedRequest& r) const {
    // An empty field matches anything. A default Match therefore takes every request, and one with
    // only the method "read" takes reads of any model.
    return (service.empty() || service == r.service) && (method.empty() || method == r.method) &&
           (model.empty() || model == r.model);
}

// Code and error_message keep their defaults here; session_expired and not_found start from this
// fault and overwrite them.
Fault Fault::rpc(RpcError error) {
    Fault f;
    f.kind = Kind::rpc_error;
    f.error = std::move(error);
    return f;
}

Fault Fault::session_expired() {
    // The change is at the JSON-RPC level: code 100 in place of the usual 200, together with its
    // own message, while the exception's name stays in the data.
    Fault f = rpc(python_error("odoo.http.SessionExpiredException", "Session expired"));
    f.code = 100;
    f.error_message = "Odoo Session Expired";
    return f;
}

Fault Fault::not_found() {
    // The 404 set here is the code inside the JSON body. The HTTP status is settled in
    // fault_answer: a 17 server answers HTTP 200 with code 404 in the body, a 16 server HTTP 404
    // with the same body.
    Fault f =
        rpc(python_error("werkzeug.exceptions.NotFound", std::string("404 Not Found: ") + kNotFoundText));
    f.code = 404;
    f.error_message = "404: Not Found";
    f.status = 0;  // as the server version sends it
    return f;
}

Fault Fault::http(int status, std::string html) {
    Fault f;
    f.kind = Kind::http;
    f.status = status;
    // Without a page of its own the fault answers as the proxy would, so http(503) gives nginx's
    // "503 Service Unavailable". An empty body can only be sent through raw.
    f.body = html.empty() ? proxy_page(status) : std::move(html);
    return f;
}

Fault Fault::rate_limited(std::string retry_after) {
    // The header's value goes out exactly as given, so a test can send seconds, a date or
    // nonsense.
    Fault f = http(429);
    f.headers.emplace_back("Retry-After", std::move(retry_after));
    return f;
}

// Unlike http, this sends the body as it is, even an empty one, and lets the caller choose the
// content type.
Fault Fault::raw(int status, std::string body, std::string content_type) {
    Fault f;
    f.kind = Kind::http;
    f.status = status;
    f.body = std::move(body);
    f.content_type = std::move(content_type);
    return f;
}

Fault Fault::malformed(std::string body) {
    // Status and content type look like success, so the client can only notice the trouble when it
    // parses the body.
    return raw(200, std::move(body), "application/json");
}

// Only marks the answer: handle returns before the call is run, and the /jsonrpc route then breaks
// the connection. The store stays as it was.
Fault Fault::drop() {
    Fault f;
    f.kind = Kind::drop;
    return f;
}

Fault Fault::slow(std::chrono::milliseconds delay) {
    // The delay comes before the call, which then runs and answers normally.
    Fault f;
    f.kind = Kind::slow;
    f.delay = delay;
    return f;
}

Fault Fault::cut(std::size_t bytes) {
    // The call is run in full and only its answer is shortened, so a create whose answer was cut
    // has still made its record. This is the case to use for a client that must not blindly repeat
    // a write.
    Fault f;
    f.kind = Kind::cut;
    f.cut_after = bytes;
    return f;
}

bool Latch::wait_held(int n, std::chrono::milliseconds timeout) {
    // Returns true at once when n requests have already arrived, and false when the timeout passes
    // first. Since held_ never goes down, n counts arrivals since the latch was made, not those
    // waiting now.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return held_ >= n; });
}

void Latch::release() {
    std::lock_guard lock(mu_);
    // Stays set for good: a request that reaches the latch later passes straight through, so a
    // test needs a new latch to stop requests again.
    released_ = true;
    cv_.notify_all();
}

// Counts the requests that have reached the latch, including those that have gone on since.
int Latch::held() const {
    std::lock_guard lock(mu_);
    return held_;
}

// Runs on the server's thread. The count is raised and announced before waiting, so that a test in
// wait_held learns that the request is parked; the condition variable gives up the mutex while it
// waits, which lets release in.
void Latch::hold() {
    std::unique_lock lock(mu_);
    ++held_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
}

// By Odoo's convention the first positional argument of a record method holds the ids. Without
// arguments the list is empty, and the handler has to cope with that.
std::vector<Id> MethodCall::ids() const {
    return args.is_array() && !args.empty() ? id_list(args[0]) : std::vector<Id>{};
}

// ---------------------------------------------------------------------------------------------

FakeOdoo::FakeOdoo(Options options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : &system_clock()) {
    // A client that hangs up while we write must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);

    // The store is filled without taking mu_: the server thread starts at the end of this
    // constructor, so nobody else can reach it yet. The models have to come before the seed
    // records further down.
    store_.add_model(
        Model{.name = "res.partner",
              .description = "Contact",
              .fields = {char_field("name"), char_field("email"), char_field("phone"),
                         many2one("parent_id", "res.partner"), many2one("company_id", "res.company"),
                         bool_field("is_company"), bool_field("active")},
              .order = "name, id desc"});
    store_.add_model(
        Model{.name = "res.company",
              .description = "Companies",
              .fields = {char_field("name"), many2one("partner_id", "res.partner"),
                         many2one("parent_id", "res.company"), int_field("sequence"), bool_field("active")},
              .order = "sequence, name"});
    store_.add_model(
        Model{.name = "res.users",
              .description = "User",
              .fields = {char_field("name"), char_field("login"), many2one("partner_id", "res.partner"),
                         many2one("company_id", "res.company"), many2many("company_ids", "res.company"),
                         char_field("tz"), char_field("lang"), char_field("email"), bool_field("share"),
                         bool_field("active")},
              .order = "name, login"});
    // This model has no name field, so rec_name points the display name at record_name.
    store_.add_model(Model{
        .name = "mail.message",
        .description = "Message",
        .fields = {char_field("model"), int_field("res_id"), char_field("record_name"), char_field("subject"),
                   html_field("body"),
                   selection_field("message_type", {{"email", "Incoming Email"},
                                                    {"comment", "Comment"},
                                                    {"email_outgoing", "Outgoing Email"},
                                                    {"notification", "System notification"},
                                                    {"auto_comment", "Automated Targeted Notification"},
                                                    {"user_notification", "User Specific Notification"}}),
                   many2one("author_id", "res.partner"), many2many("partner_ids", "res.partner"),
                   datetime_field("date")},
        .order = "id desc",
        .rec_name = "record_name"});

    {
        // Seeds the system user with the fixed id 1, the same id that the seeding methods pass as
        // the acting user. Both records are inactive, so they stay out of searches that apply the
        // active test.
        const auto now = now_text();
        auto partner = store_.create("res.partner", Json{{"name", "OdooBot"}, {"active", false}}, 1, now);
        store_.create("res.users",
                      Json{{"id", 1},
                           {"name", "OdooBot"},
                           {"login", "__system__"},
                           {"partner_id", partner.value_or(0)},
                           {"active", false}},
                      1, now);
    }

    server_ = std::make_unique<httplib::Server>();
    // Answers go out at once, as from a real server; without this every small answer waits on Nagle.
    server_->set_tcp_nodelay(true);
    server_->Post("/jsonrpc", [this](const httplib::Request& rq, httplib::Response& rs) {
        // Uses the steady clock, not the clock under test. The span covers all of handle, so time
        // spent at a latch or in a slow fault counts as busy too.
        const auto started = std::chrono::steady_clock::now();
        Answer a = handle(rq.path, rq.body, rq.local_port, rq.remote_port);
        busy_ns_ +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                .count();
        if (a.drop) {
            // The socket is shut before httplib writes anything, so its answer goes nowhere. The
            // header tells httplib not to keep the connection for a further request.
            drop_connection(rq.local_port, rq.remote_port);
            rs.set_header("Connection", "close");
        }
        rs.status = a.status;
        for (const auto& [k, v] : a.headers) rs.set_header(k, v);
        if (a.cut_after) {
            // The provider's refusal past the cut makes httplib close the connection mid-body.
            auto body = std::make_shared<std::string>(std::move(a.body));
            // The full size is still announced as the length. With a body of 500 bytes and a cut
            // at 100, the client is promised 500, receives 100 and sees the connection close. A
            // cut at or past the end sends the whole body.
            const std::size_t keep = std::min(*a.cut_after, body->size());
            rs.set_content_provider(
                body->size(), a.content_type.c_str(),
                [body, keep](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    if (offset >= keep) return false;
                    // Clipping to what is left before the cut keeps a large requested length from
                    // running past it.
                    return sink.write(body->data() + offset, std::min(length, keep - offset));
                });
        } else {
            rs.set_content(a.body, a.content_type.c_str());
        }
        // Odoo answers JSON-RPC uncompressed. httplib would otherwise brotli-compress every JSON
        // answer at its slowest level, which costs more than building the answer itself.
        const_cast<httplib::Request&>(rq).headers.erase("Accept-Encoding");
    });
    // Used for the catch-all routes and, on 17 and earlier, for /odoo paths: a plain HTML page,
    // not a JSON-RPC error.
    auto not_found = [](const httplib::Request&, httplib::Response& rs) {
        rs.status = 404;
        rs.set_content(werkzeug_not_found_page(), "text/html; charset=utf-8");
    };
    // The web client's pages: every series serves /web (the record is named after "#", which
    // never reaches the server); the /odoo/... paths came with 18, and 17 answers them 404.
    auto web_client = [](const httplib::Request&, httplib::Response& rs) {
        rs.status = 200;
        rs.set_content("<!DOCTYPE html><html><head><title>Odoo</title></head><body></body></html>",
                       "text/html; charset=utf-8");
    };
    // The pattern has to match the whole path, so /web and /web/ are served while /web/login falls
    // to the catch-all below.
    server_->Get(R"(/web/?)", web_client);
    server_->Get(R"(/odoo(/.*)?)",
                 [this, web_client, not_found](const httplib::Request& rq, httplib::Response& rs) {
                     // A version such as "saas~17.2" has major 17 and so answers 404 here as well.
                     if (major_version() <= 17) return not_found(rq, rs);
                     web_client(rq, rs);
                 });
    // httplib takes the first route that matches, in the order of registration. These two must
    // stay last, or they would swallow /jsonrpc and the pages.
    server_->Post(".*", not_found);
    server_->Get(".*", not_found);
    // The system picks a free port, so several fakes can run side by side; a result of 0 or less
    // means that nothing was bound.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        ADD_FAILURE() << "the fake Odoo server could not bind a loopback port";
    else {
        // Started only when the port is bound. Otherwise the thread stays empty, which is why the
        // destructor asks whether it can be joined.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // A stop before the loop runs is lost and the join then waits forever: return only once
        // it runs. This waits on the server thread, not on the clock under test.
        while (!server_->is_running()) std::this_thread::yield();
        // An earlier fake of this process may have used the same port with another series.
        ServerProfiles::shared().forget_address(base_url());
    }
}

FakeOdoo::~FakeOdoo() {
    // The order matters: a handler parked at a latch or in a slow fault would keep the server from
    // ending, and the join would never return. So waiting handlers are let go first, then the
    // server is stopped and its thread joined.
    std::vector<std::shared_ptr<Latch>> latches;
    {
        std::lock_guard lock(log_mu_);
        // Set under the same lock that hold and wait_or_stop use, so a latch made or reached from
        // now on is released at once instead of being missed by the copy taken here.
        stopping_ = true;
        latches = all_latches_;
    }
    stop_cv_.notify_all();
    // Released from a copy after log_mu_ is given up, because handlers that wake need that lock
    // themselves.
    for (auto& l : latches) l->release();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeOdoo::base_url() const {
    return fmt::format("http://127.0.0.1:{}", port_);
}

// Fetches a link as a browser would and returns its status. The result is -1 for a URL that does
// not start with this server's address, and also when no answer comes.
int FakeOdoo::page_status(const std::string& url) const {
    const std::string base = base_url();
    if (!url.starts_with(base)) return -1;
    std::string target = url.substr(base.size());
    // The fragment stays with the client: for base plus "/web#id=5" only "/web" is requested,
    // which gives 200.
    if (auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);
    // A URL that is just the base still needs a path; "/" has no route of its own and ends in the
    // 404 catch-all.
    if (target.empty()) target = "/";
    httplib::Client client(base);
    auto answer = client.Get(target);
    return answer ? answer->status : -1;
}

int FakeOdoo::major_version() const {
    // Both "17.0+e" and "saas~17.2" give 17; text that does not start with a number gives 0.
    return parse_version(options_.server_version).major;
}

bool FakeOdoo::enterprise() const {
    // The edition is read from the end of the version string alone: "17.0+e" is enterprise, "17.0"
    // is not.
    return options_.server_version.ends_with("+e");
}

Json FakeOdoo::version() const {
    // For "17.0+e" the full text stays in server_version, server_serie is "17.0", and the edition
    // "e" is the last entry of the info list.
    auto v = parse_version(options_.server_version);
    Json out = Json::object();
    out["server_version"] = options_.server_version;
    out["server_version_info"] = v.info;
    out["server_serie"] = v.serie;
    out["protocol_version"] = 1;
    return out;
}

std::string FakeOdoo::now_text() const {
    // Rounded down to whole seconds first, since formatting a finer time point would add a
    // fraction to the seconds. The result is the text form Odoo uses for datetimes, taken from the
    // injected clock.
    auto secs = std::chrono::floor<std::chrono::seconds>(clock_->now());
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", secs);
}

// ---------------------------------------------------------------------------------------------
// Seeding

void FakeOdoo::add_model(Model model) {
    // mu_ guards the store and the method handlers, log_mu_ the request log, faults and latches.
    // The seeding methods lock because tests may change the data while the server is answering.
    std::lock_guard lock(mu_);
    store_.add_model(std::move(model));
}

void FakeOdoo::remove_model(const std::string& name) {
    std::lock_guard lock(mu_);
    store_.remove_model(name);
}

void FakeOdoo::add_field(const std::string& model, Field field) {
    std::lock_guard lock(mu_);
    store_.add_field(model, std::move(field));
}

void FakeOdoo::remove_field(const std::string& model, const std::string& field) {
    std::lock_guard lock(mu_);
    store_.remove_field(model, field);
}

// Writes straight to the store as user 1: access rights, company rules and method handlers play no
// part, and nothing enters the request log. A failure is reported to the running test and gives 0.
Id FakeOdoo::create(const std::string& model, const Json& values) {
    std::lock_guard lock(mu_);
    auto id = store_.create(model, values, 1, now_text());
    if (!id) {
        ADD_FAILURE() << "seeding " << model << " failed: " << id.error().message;
        return 0;
    }
    return *id;
}

void FakeOdoo::write(const std::string& model, const std::vector<Id>& ids, const Json& values) {
    std::lock_guard lock(mu_);
    // An error does not stop the test, it only marks it as failed; the calling code goes on.
    if (auto r = store_.write(model, ids, values, 1, now_text()); !r)
        ADD_FAILURE() << "writing " << model << " failed: " << r.error().message;
}

void FakeOdoo::unlink(const std::string& model, const std::vector<Id>& ids) {
    std::lock_guard lock(mu_);
    if (auto r = store_.unlink(model, ids); !r)
        ADD_FAILURE() << "unlinking " << model << " failed: " << r.error().message;
}

// Gives null for a record or model that is not there and reports no failure, so a test can use it
// to check that something was deleted.
Json FakeOdoo::read(const std::string& model, Id id) const {
    std::lock_guard lock(mu_);
    auto rows = store_.read(model, {id});
    if (!rows || rows->empty()) return nullptr;
    return (*rows)[0];
}

Json FakeOdoo::value(const std::string& model, Id id, const std::string& field) const {
    std::lock_guard lock(mu_);
    return store_.value(model, id, field);
}

std::vector<Id> FakeOdoo::search(const std::string& model, const Json& domain, SearchOptions opts) const {
    std::lock_guard lock(mu_);
    // Sees the records of every company, unlike a search through the server, because the company
    // rule is added only in call_model.
    auto ids = store_.search(model, domain, opts);
    if (!ids) {
        ADD_FAILURE() << "search on " << model << " failed: " << ids.error().message;
        return {};
    }
    return *ids;
}

Id FakeOdoo::add_company(const std::string& name, const std::string& create_date) {
    std::lock_guard lock(mu_);
    const auto now = now_text();
    // The partner comes first because the company links to it. If it could not be made, the link
    // is 0 and the company is still tried.
    auto partner = store_.create("res.partner", Json{{"name", name}, {"is_company", true}}, 1, now);
    // The creation date is passed as a value, so companies can be given an age that differs from
    // the clock's present.
    auto company = store_.create(
        "res.company",
        Json{{"name", name}, {"partner_id", partner.value_or(0)}, {"create_date", create_date}}, 1, now);
    if (!company) {
        ADD_FAILURE() << "seeding res.company failed: " << company.error().message;
        return 0;
    }
    return *company;
}

Id FakeOdoo::add_user(UserSpec spec) {
    std::lock_guard lock(mu_);
    const auto now = now_text();
    // The login stands in for a missing name, both on the partner and on the user.
    const std::string name = spec.name.empty() ? spec.login : spec.name;
    Id company = spec.company_id;
    if (company == 0) {
        // Without a company in the spec the lowest id is taken; the active test is off, so an
        // archived company counts too. When there is none, company stays 0 and the user is created
        // without one.
        auto first =
            store_.search("res.company", Json::array(), SearchOptions{.order = "id", .active_test = false});
        if (first && !first->empty()) company = first->front();
    }
    std::vector<Id> companies = spec.company_ids;
    // With only a login given and company 1 seeded, the user ends up with company_id 1 and
    // company_ids [1]. The list matters, because call_model refuses companies that are not in it.
    if (companies.empty() && company != 0) companies.push_back(company);
    Json partner_values = Json::object();
    partner_values["name"] = name;
    if (company) partner_values["company_id"] = company;
    auto partner = store_.create("res.partner", partner_values, 1, now);
    Json values = Json::object();
    // A uid of 0 leaves the choice of the id to the store.
    if (spec.uid) values["id"] = spec.uid;
    values["name"] = name;
    values["login"] = spec.login;
    values["partner_id"] = partner.value_or(0);
    // Empty values are stored as false, the form in which Odoo sends them, not as null.
    values["company_id"] = company ? Json(company) : Json(false);
    values["company_ids"] = companies;
    values["tz"] = spec.tz ? Json(*spec.tz) : Json(false);
    values["lang"] = spec.lang ? Json(*spec.lang) : Json(false);
    values["active"] = spec.active;
    auto uid = store_.create("res.users", values, 1, now);
    if (!uid) {
        ADD_FAILURE() << "seeding res.users failed: " << uid.error().message;
        return 0;
    }
    // The record created above is what clients can read; this entry is what the login and the
    // rights checks consult. The key is kept here only and is not among the record's values.
    auto& auth = store_.users()[*uid];
    auth.login = spec.login;
    auth.api_key = std::move(spec.api_key);
    auth.groups = {spec.groups.begin(), spec.groups.end()};
    auth.active = spec.active;
    return *uid;
}

void FakeOdoo::set_api_key(Id uid, std::string key) {
    std::lock_guard lock(mu_);
    // The key is compared on every object call, so a client still using the old one is refused
    // from its next request on.
    store_.users()[uid].api_key = std::move(key);
}

void FakeOdoo::set_groups(Id uid, std::vector<std::string> groups) {
    std::lock_guard lock(mu_);
    // Replaces the whole set; groups given earlier and not repeated here are gone.
    store_.users()[uid].groups = {groups.begin(), groups.end()};
}

void FakeOdoo::set_access(Id uid, const std::string& model, Access access) {
    std::lock_guard lock(mu_);
    // Sets the rights for this one model and leaves the user's entries for other models alone.
    store_.users()[uid].access[model] = access;
}

void FakeOdoo::on_method(const std::string& model, const std::string& method, MethodHandler handler,
                         Op needs) {
    std::lock_guard lock(mu_);
    // call_model looks here before its own methods, so a handler can also replace a built-in one
    // such as "read". A second handler for the same model and method takes the place of the first,
    // together with its required right.
    handlers_[{model, method}] = {std::move(handler), needs};
}

void FakeOdoo::inject(Match match, Fault fault, Times times) {
    std::lock_guard lock(log_mu_);
    // Faults are tried in the order of injection and the first match wins. Two one-time faults for
    // the same match therefore hit the first and the second request in turn.
    faults_.push_back({std::move(match), std::move(fault), times});
}

std::shared_ptr<Latch> FakeOdoo::hold(Match match, Times times) {
    // Shared between the caller, who releases it, and the server thread waiting on it, so it
    // survives whichever of them lets go first.
    auto latch = std::make_shared<Latch>();
    std::lock_guard lock(log_mu_);
    latches_.push_back({std::move(match), latch, times});
    // A one-time latch leaves latches_ as soon as a request takes it. This second list still knows
    // it, so the destructor can free a request that is parked there.
    all_latches_.push_back(latch);
    if (stopping_) latch->release();
    return latch;
}

void FakeOdoo::clear_faults() {
    // Latches are not touched: requests still stop at those set with hold.
    std::lock_guard lock(log_mu_);
    faults_.clear();
}

std::vector<LoggedRequest> FakeOdoo::requests() const {
    // Returns a copy, since the server may append to the log while the test is still going through
    // the result.
    std::lock_guard lock(log_mu_);
    return log_;
}

std::vector<LoggedRequest> FakeOdoo::requests(const Match& match) const {
    std::lock_guard lock(log_mu_);
    // Keeps the order of arrival, so a test can check which call came first.
    std::vector<LoggedRequest> out;
    for (const auto& r : log_)
        if (match.matches(r)) out.push_back(r);
    return out;
}

void FakeOdoo::clear_requests() {
    std::lock_guard lock(log_mu_);
    log_.clear();
    // The busy time starts again together with the log. A request still in progress adds its whole
    // time when it ends, including the part before this reset.
    busy_ns_ = 0;
}

std::chrono::nanoseconds FakeOdoo::busy_time() const {
    return std::chrono::nanoseconds(busy_ns_.load());
}

// ---------------------------------------------------------------------------------------------
// Requests

bool FakeOdoo::wait_or_stop(std::chrono::milliseconds d) {
    // Waits in real time, whatever the injected clock says. True means that the full delay has
    // passed, false that the destructor cut it short.
    std::unique_lock lock(log_mu_);
    return !stop_cv_.wait_for(lock, d, [&] { return stopping_; });
}

Json FakeOdoo::error_body(const Json& id, const RpcError& e, std::optional<int> code,
                          const std::string& message) const {
    // "odoo.exceptions.AccessError" becomes "AccessError", as the last line of a Python traceback
    // shows it; a name without a dot is used whole.
    const auto short_name = e.name.substr(e.name.rfind('.') == std::string::npos ? 0 : e.name.rfind('.') + 1);
    Json data = Json::object();
    data["name"] = e.name;
    data["debug"] = fmt::format(
        "Traceback (most recent call last):\n  File \"/usr/lib/python3/dist-packages/odoo/http.py\", line "
        "1764, "
        "in _serve_db\n    return service_model.retrying(self._serve_ir_http, self.env)\n{}: {}\n",
        short_name, e.message);
    data["message"] = e.message;
    // A Python exception raised with one message has just that message as its arguments, so this
    // is the default when the error brings none.
    data["arguments"] = e.arguments.is_null() ? Json::array({e.message}) : e.arguments;
    data["context"] = Json::object();
    Json error = Json::object();
    // The JSON-RPC level code: 200 for every server error (17 and 18 seen).
    error["code"] = code.value_or(200);
    error["message"] = message;
    error["data"] = std::move(data);
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    // The request's id is echoed, so the client can pair the error with its call; it is null when
    // the request had no readable id.
    out["id"] = id;
    out["error"] = std::move(error);
    return out;
}

FakeOdoo::Answer FakeOdoo::fault_answer(const Fault& f, const Json& id) const {
    Answer a;
    switch (f.kind) {
        case Fault::Kind::rpc_error:
            // An explicit status wins. Status 0 follows the series: up to 16 the error travels
            // with HTTP 404, from 17 on with HTTP 200. The JSON body is the same either way.
            a.status = f.status != 0 ? f.status : (major_version() <= 16 ? 404 : 200);
            a.body = dump(error_body(id, f.error, f.code, f.error_message));
            break;
        case Fault::Kind::http:
            a.status = f.status;
            a.body = f.body;
            a.content_type = f.content_type;
            a.headers = f.headers;
            break;
        case Fault::Kind::drop:
            a.drop = true;
            break;
        // Not reached from handle, which deals with these two kinds and clears them beforehand;
        // the cases keep the switch complete.
        case Fault::Kind::slow:
        case Fault::Kind::cut:
            break;
    }
    return a;
}

FakeOdoo::Answer FakeOdoo::handle(const std::string& path, const std::string& body, int, int) {
    // The path of a request: parse and log it, wait at a latch, apply a fault, and only then
    // dispatch the call. The parsing fills in what Match looks at, so it has to come before
    // latches and faults are chosen.
    LoggedRequest req;
    req.path = path;
    req.body = body;
    Json id = nullptr;
    // With exceptions off, bad JSON gives a discarded value. The request is then still logged and
    // can still meet a latch or fault before it gets its 400.
    Json parsed = Json::parse(body, nullptr, false);
    const bool is_json = !parsed.is_discarded();
    if (is_json) {
        req.json = parsed;
        if (parsed.is_object()) {
            id = parsed.value("id", Json(nullptr));
            const Json params = parsed.value("params", Json::object());
            if (params.is_object()) {
                // The type is tested on a JSON value first: asking directly for a string would
                // throw on a number, and here no handler catches that yet.
                req.service =
                    params.value("service", Json("")).is_string() ? params.value("service", "") : "";
                req.rpc_method =
                    params.value("method", Json("")).is_string() ? params.value("method", "") : "";
                req.method = req.rpc_method;
                Json args = params.value("args", Json::array());
                req.args = args.is_array() ? args : Json::array();
                // For the object service the arguments are database, uid, key, model, method and
                // then the method's own. The request takes on the inner names, so a Match on
                // "search_read" works without regard to the execute_kw around it.
                if (req.service == "object" &&
                    (req.rpc_method == "execute_kw" || req.rpc_method == "execute") && args.is_array() &&
                    args.size() >= 5) {
                    req.db = args[0].is_string() ? args[0].get<std::string>() : "";
                    // A uid that is not an integer becomes 0 in the log; call_object looks at the
                    // raw value again before it lets the call in.
                    req.uid = args[1].is_number_integer() ? args[1].get<Id>() : 0;
                    req.model = args[3].is_string() ? args[3].get<std::string>() : "";
                    req.method = args[4].is_string() ? args[4].get<std::string>() : "";
                    if (req.rpc_method == "execute_kw") {
                        // execute_kw carries the method's arguments as one list and the keywords
                        // as one object, so [db, 2, key, "res.partner", "read", [[7]], {}] leaves
                        // [[7]] as args.
                        req.args = args.size() > 5 && args[5].is_array() ? args[5] : Json::array();
                        req.kwargs = args.size() > 6 && args[6].is_object() ? args[6] : Json::object();
                    } else {
                        req.args = Json::array();
                        // execute has no wrapping list: whatever follows the method name is a
                        // positional argument, and keywords do not exist.
                        for (size_t i = 5; i < args.size(); ++i) req.args.push_back(args[i]);
                    }
                } else if (req.service == "common" && args.is_array() && !args.empty() &&
                           args[0].is_string()) {
                    // The login calls of this service start with the database name; version has no
                    // arguments and leaves it empty.
                    req.db = args[0].get<std::string>();
                }
            }
        }
    }

    std::shared_ptr<Latch> latch;
    std::optional<Fault> fault;
    {
        std::lock_guard lock(log_mu_);
        // Logged before any latch or fault, so a test sees a request that is still parked or was
        // never answered.
        log_.push_back(req);
        for (auto it = latches_.begin(); it != latches_.end(); ++it)
            if (it->match.matches(req)) {
                // Copied out before the erase, which destroys the entry and makes the iterator
                // invalid; the break then leaves the loop without using it again.
                latch = it->latch;
                if (it->times == Times::once) latches_.erase(it);
                break;
            }
        // Searched apart from the latches: one request can be held first and meet its fault after
        // the release.
        for (auto it = faults_.begin(); it != faults_.end(); ++it)
            if (it->match.matches(req)) {
                fault = it->fault;
                if (it->times == Times::once) faults_.erase(it);
                break;
            }
    }
    if (latch) {
        {
            std::lock_guard lock(log_mu_);
            // Covers a shutdown that began after the request was logged: the latch is opened
            // before the wait instead of blocking the join.
            if (stopping_) latch->release();
        }
        // Called with log_mu_ given up. Waiting with it held would block the log, new faults and
        // the destructor.
        latch->hold();
    }
    if (fault && fault->kind == Fault::Kind::slow) {
        wait_or_stop(fault->delay);
        // Cleared so that the request goes on to its real answer after the wait.
        fault.reset();
    }
    std::optional<std::size_t> cut_after;
    if (fault && fault->kind == Fault::Kind::cut) {
        // Remembered for later: the answer has to be built before it can be cut.
        cut_after = fault->cut_after;
        fault.reset();
    }
    // What remains is an RPC error, an HTTP answer or a drop. None of them runs the call, so the
    // store does not change.
    if (fault) return fault_answer(*fault, id);
    // Valid JSON that is not an object, such as a list, is refused in the same way as broken text.
    if (!is_json || !parsed.is_object()) {
        Answer a;
        a.status = 400;
        a.content_type = "text/html; charset=utf-8";
        a.body =
            "<!doctype html>\n<html lang=en>\n<title>400 Bad Request</title>\n<h1>Bad Request</h1>\n"
            "<p>Invalid JSON data</p>\n";
        return a;
    }
    Answer a;
    a.body = dump(dispatch(req, id));
    a.cut_after = cut_after;
    return a;
}

Json FakeOdoo::dispatch(const LoggedRequest& req, const Json& id) {
    auto r = call(req);
    // Without a code of its own the error gets 200. Errors from real calls share this message;
    // what went wrong is in the data.
    if (!r) return error_body(id, r.error(), std::nullopt, "Odoo Server Error");
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = id;
    // As odoo/http.py: a method that returns None answers without "result".
    if (!r->is_null()) out["result"] = std::move(*r);
    return out;
}

Rpc<Json> FakeOdoo::call(const LoggedRequest& req) {
    // JSON type errors thrown in a method or a test's handler end here and become a normal RPC
    // error, so the client gets an answer in the protocol instead of httplib's plain 500.
    try {
        if (req.service == "common") return call_common(req);
        if (req.service == "db") return call_db(req);
        if (req.service == "object") return call_object(req);
        return std::unexpected(python_error("builtins.KeyError", fmt::format("'{}'", req.service)));
    } catch (const std::exception& e) {
        return std::unexpected(python_error("builtins.TypeError", e.what()));
    }
}

namespace {

bool known_db(const Options& o, const std::string& db) {
    return db == o.db || std::ranges::find(o.other_dbs, db) != o.other_dbs.end();
}

}  // namespace

Rpc<Json> FakeOdoo::call_common(const LoggedRequest& req) {
    const auto& a = req.args;
    if (req.method == "version") return version();
    if (req.method == "authenticate" || req.method == "login") {
        // The arguments are database, login, key and, for authenticate only, a user agent
        // environment that is required but not looked at.
        const size_t need = req.method == "authenticate" ? 4 : 3;
        if (a.size() < need)
            return std::unexpected(
                python_error("builtins.TypeError",
                             fmt::format("exp_{}() missing required positional arguments", req.method)));
        // The database is checked before the login, so a wrong name gives a connection error and
        // not a failed login.
        if (!a[0].is_string() || !known_db(options_, a[0].get<std::string>()))
            return std::unexpected(no_database(a[0].is_string() ? a[0].get<std::string>() : a[0].dump()));
        std::lock_guard lock(mu_);
        for (const auto& [uid, auth] : store_.users())
            if (auth.active && a[1] == auth.login && a[2].is_string() && !auth.api_key.empty() &&
                a[2].get<std::string>() == auth.api_key)
                return Json(uid);
        // Wrong credentials are not an error in this call: the answer is false, and the client has
        // to test for it.
        return Json(false);
    }
    return std::unexpected(python_error("builtins.KeyError", fmt::format("'exp_{}'", req.method)));
}

Rpc<Json> FakeOdoo::call_db(const LoggedRequest& req) {
    // Missing or odd arguments count as an unknown database and give false.
    if (req.method == "db_exist")
        return Json(!req.args.empty() && req.args[0].is_string() &&
                    known_db(options_, req.args[0].get<std::string>()));
    if (req.method == "list") {
        // Stands for a server with its database list switched off; db_exist keeps working then.
        if (!options_.list_db) return std::unexpected(RpcError::access_denied());
        Json out = Json::array({options_.db});
        for (const auto& d : options_.other_dbs) out.push_back(d);
        return out;
    }
    if (req.method == "server_version") return Json(options_.server_version);
    return std::unexpected(python_error("builtins.KeyError", fmt::format("'exp_{}'", req.method)));
}

Rpc<Json> FakeOdoo::call_object(const LoggedRequest& req) {
    if (req.rpc_method != "execute_kw" && req.rpc_method != "execute")
        return std::unexpected(
            python_error("builtins.NameError", fmt::format("Method not available {}", req.rpc_method)));
    // Read from the raw request, because handle has already reduced args to the method's own. The
    // user's key is found only here.
    const auto& all = req.json["params"]["args"];
    if (!all.is_array() || all.size() < 5)
        return std::unexpected(
            python_error("builtins.TypeError", "execute_kw() missing required positional arguments"));
    if (!known_db(options_, req.db)) return std::unexpected(no_database(req.db));
    {
        // The lock covers just the credentials check and ends with this block, as call_model takes
        // mu_ again.
        std::lock_guard lock(mu_);
        auto u = store_.users().find(req.uid);
        // Unknown user, inactive user, missing key and wrong key share one refusal, so the client
        // cannot tell them apart. The raw uid has to be an integer, since handle turned anything
        // else into 0.
        if (!all[1].is_number_integer() || u == store_.users().end() || !u->second.active ||
            !all[2].is_string() || u->second.api_key.empty() ||
            all[2].get<std::string>() != u->second.api_key)
            return std::unexpected(RpcError::access_denied());
    }
    return call_model(req.uid, req.model, req.method, req.args, req.kwargs);
}

namespace {

// The id of a many2one in the wire form ([id, name]); none when empty.
std::optional<Id> many2one_id(const Json& wire) {
    // [5, "Acme"] and a bare 5 both give 5; false, the form of an empty link, gives none.
    if (wire.is_array() && !wire.empty() && wire[0].is_number_integer()) return wire[0].get<Id>();
    if (wire.is_number_integer()) return wire.get<Id>();
    return std::nullopt;
}

}  // namespace

Rpc<Json> FakeOdoo::call_model(Id uid, const std::string& model, const std::string& method,
                               const Json& args_in, Json kwargs) {
    // Refused by name alone, before the model is looked up, so even an unknown model gives this
    // error.
    if (method.starts_with("_"))
        return std::unexpected(RpcError::access_error(
            fmt::format("Private methods (such as {}) cannot be called remotely.", method)));
    // Held until the call returns, handlers included, so a call sees and changes the store without
    // others in between. A handler works on the store it is given and must not call back into the
    // methods here that lock.
    std::lock_guard lock(mu_);
    const Model* m = store_.model(model);
    if (!m) return std::unexpected(RpcError::model_missing(model));
    Json context =
        kwargs.contains("context") && kwargs["context"].is_object() ? kwargs["context"] : Json::object();
    // Taken out of the keywords because bind would refuse it as an unexpected argument; handlers
    // receive it separately.
    kwargs.erase("context");
    const Json args = args_in.is_array() ? args_in : Json::array();
    // Inactive records are hidden unless the context says otherwise with a false active_test.
    const bool active_test = !context.contains("active_test") || truthy(context["active_test"]);
    const std::string now = now_text();
    const std::string description = m->description;
    // Yields the access error for a right the user lacks on this model. Callers ask before binding
    // arguments, so a forbidden call with bad arguments is reported as forbidden.
    auto need = [&](Op op) -> Rpc<void> {
        if (!store_.access(uid, model).allows(op))
            return std::unexpected(RpcError::access_error(model, description, op));
        return {};
    };
    auto ids_of = [&](const Json& v) { return id_list(v); };
    auto check_ids = [&](const std::vector<Id>& ids) -> Rpc<void> {
        // Collects the missing ids first, so the error names them together and not just the first.
        std::vector<Id> missing;
        for (Id id : ids)
            if (!store_.exists(model, id)) missing.push_back(id);
        if (!missing.empty()) return std::unexpected(RpcError::missing_error(model, missing, uid));
        return {};
    };

    // The multi-company record rule: searches see only the call's companies, and reading or
    // changing a record of another company is refused.
    std::vector<Id> companies;
    if (m->company_rule) {
        companies = id_list(context.value("allowed_company_ids", Json::array()));
        // As Odoo's env.companies: a company the user no longer has fails the call.
        const std::vector<Id> own = id_list(store_.value("res.users", uid, "company_ids"));
        for (Id id : companies)
            if (std::ranges::find(own, id) == own.end())
                return std::unexpected(
                    RpcError::access_error("Access to unauthorized or invalid companies."));
        // A call without allowed companies in its context works in the user's current company:
        // with company_id 1 the list becomes [1].
        if (companies.empty())
            if (auto current = many2one_id(store_.value("res.users", uid, "company_id")))
                companies.push_back(*current);
    }
    // Terms of a domain are joined by an implicit "&": the rule goes first.
    auto company_domain = [&](const Json& domain) {
        if (!m->company_rule) return domain;
        // For companies [1] and one term on the name this reads: (no company or company 1) and the
        // name. The "|" takes exactly the two terms after it, so the caller's terms are untouched.
        Json out = Json::array(
            {"|", Json::array({"company_id", "=", false}), Json::array({"company_id", "in", companies})});
        for (const auto& term : domain) out.push_back(term);
        return out;
    };
    auto check_company = [&](const std::vector<Id>& ids) -> Rpc<void> {
        if (!m->company_rule) return {};
        for (Id id : ids) {
            const auto company = many2one_id(store_.value(model, id, "company_id"));
            // A record without a company is shared and passes. The first record of a company
            // outside the list refuses the whole call.
            if (!company || std::ranges::find(companies, *company) != companies.end()) continue;
            return std::unexpected(RpcError::access_error(fmt::format(
                "Due to security restrictions, you are not allowed to access '{}' ({}) records.\n\n"
                "Records: {} (id={})\nUser: {}\n\nThis restriction is due to the following rules:\n"
                "- {} multi-company",
                description, model, store_.display_name(model, id), id, uid, description)));
        }
        return {};
    };

    if (auto h = handlers_.find({model, method}); h != handlers_.end()) {
        // The right named at registration is checked before the handler runs, so handlers need not
        // do it themselves.
        if (auto r = need(h->second.second); !r) return std::unexpected(r.error());
        // The first argument is taken as the record ids, as in Odoo's record methods. Whether
        // those records exist is left to the handler.
        if (!args.empty())
            if (auto r = check_company(ids_of(args[0])); !r) return std::unexpected(r.error());
        MethodCall call{store_, uid, model, method, args, kwargs, context, now};
        return h->second.first(call);
    }

    // Binds Python-style parameters: positional from `first` on, then keywords.
    auto bind = [&](std::vector<std::string> names, size_t first) -> Rpc<std::vector<Json>> {
        // A parameter that was not passed stays null, and the methods below take null as their
        // default.
        std::vector<Json> out(names.size(), Json(nullptr));
        for (size_t i = 0; i < names.size(); ++i)
            if (first + i < args.size()) out[i] = args[first + i];
        // Python counts self, hence the added 1: read has three parameters, and a call with four
        // arguments reports that it takes 4 but 5 were given.
        if (args.size() > first + names.size())
            return std::unexpected(python_error(
                "builtins.TypeError", fmt::format("{}() takes {} positional arguments but {} were given",
                                                  method, names.size() + 1, args.size() - first + 1)));
        for (auto it = kwargs.begin(); it != kwargs.end(); ++it) {
            auto pos = std::ranges::find(names, it.key());
            if (pos == names.end())
                return std::unexpected(python_error(
                    "builtins.TypeError",
                    fmt::format("{}() got an unexpected keyword argument '{}'", method, it.key())));
            const size_t i = static_cast<size_t>(pos - names.begin());
            // The same parameter came both by position and by name, which Python refuses too.
            if (first + i < args.size())
                return std::unexpected(python_error(
                    "builtins.TypeError",
                    fmt::format("{}() got multiple values for argument '{}'", method, it.key())));
            out[i] = it.value();
        }
        return out;
    };
    auto strings = [](const Json& v) {
        std::vector<std::string> out;
        if (v.is_array())
            for (const auto& e : v)
                if (e.is_string()) out.push_back(e.get<std::string>());
        return out;
    };
    // Turns loose JSON into typed options: a value of another type, such as false for no limit,
    // leaves the option at its default.
    auto options = [&](const Json& offset, const Json& limit, const Json& order) {
        SearchOptions o;
        o.active_test = active_test;
        if (offset.is_number_integer()) o.offset = offset.get<Id>();
        if (limit.is_number_integer() && limit.get<Id>() > 0) o.limit = limit.get<Id>();  // 0: no limit
        if (order.is_string()) o.order = order.get<std::string>();
        return o;
    };
    auto domain_of = [&](const Json& d) {
        // Both null and false stand for no conditions. The company rule is still added, so an
        // empty domain does not open other companies' records.
        return company_domain(d.is_null() || (d.is_boolean() && !d.get<bool>()) ? Json::array() : d);
    };

    // One check for the reading methods, made before their arguments are looked at.
    if (method == "search" || method == "search_count" || method == "search_read" || method == "read" ||
        method == "read_group") {
        if (auto r = need(Op::read); !r) return std::unexpected(r.error());
    }
    if (method == "search") {
        auto p = bind({"domain", "offset", "limit", "order", "count"}, 0);
        if (!p) return std::unexpected(p.error());
        auto ids = store_.search(model, domain_of((*p)[0]), options((*p)[1], (*p)[2], (*p)[3]));
        if (!ids) return std::unexpected(ids.error());
        // The count is taken after offset and limit: 200 matches with a limit of 80 count as 80.
        if (truthy((*p)[4])) return Json(ids->size());
        return Json(*ids);
    }
    if (method == "search_count") {
        auto p = bind({"domain", "limit"}, 0);
        if (!p) return std::unexpected(p.error());
        // The limit caps the count here too, so a client can ask cheaply for "at least n".
        auto ids = store_.search(model, domain_of((*p)[0]), options(nullptr, (*p)[1], nullptr));
        if (!ids) return std::unexpected(ids.error());
        return Json(ids->size());
    }
    if (method == "search_read") {
        auto p = bind({"domain", "fields", "offset", "limit", "order"}, 0);
        if (!p) return std::unexpected(p.error());
        // Search and read happen under the same lock, so a record cannot vanish between them.
        auto ids = store_.search(model, domain_of((*p)[0]), options((*p)[2], (*p)[3], (*p)[4]));
        if (!ids) return std::unexpected(ids.error());
        return store_.read(model, *ids, strings((*p)[1]), uid);
    }
    if (method == "read") {
        auto p = bind({"ids", "fields", "load"}, 0);
        if (!p) return std::unexpected(p.error());
        // Odoo leaves out the records that no longer exist.
        std::vector<Id> ids;
        for (Id id : ids_of((*p)[0]))
            if (store_.exists(model, id)) ids.push_back(id);
        // Only the records that still exist are checked. One of a foreign company refuses the
        // whole read, where a search would just leave it out.
        if (auto r = check_company(ids); !r) return std::unexpected(r.error());
        return store_.read(model, ids, strings((*p)[1]), uid);
    }
    if (method == "read_group") {
        auto p = bind({"domain", "fields", "groupby", "offset", "limit", "orderby", "lazy"}, 0);
        if (!p) return std::unexpected(p.error());
        const auto& v = *p;
        std::optional<Id> limit;
        if (v[4].is_number_integer()) limit = v[4].get<Id>();
        // An omitted lazy counts as true, as in Odoo; only a false value groups by all the fields
        // at once.
        return store_.read_group(
            model, domain_of(v[0]), v[1], v[2], v[3].is_number_integer() ? v[3].get<Id>() : 0, limit,
            v[5].is_string() ? v[5].get<std::string>() : "", v[6].is_null() || truthy(v[6]), active_test);
    }
    if (method == "fields_get") {
        auto p = bind({"allfields", "attributes"}, 0);
        if (!p) return std::unexpected(p.error());
        // As Odoo 17 on: the fields are answered whatever the user's rights on the model (the
        // refusal comes on the read), each read-only as the field itself is.
        return store_.fields_get(model, (*p)[0], (*p)[1]);
    }
    if (method == "check_access_rights") {
        auto p = bind({"operation", "raise_exception"}, 0);
        if (!p) return std::unexpected(p.error());
        const Op op = operation_named((*p)[0]);
        const bool ok = store_.access(uid, model).allows(op);
        // raise_exception defaults to true, so a client that wants a plain false has to pass a
        // false value for it.
        if (!ok && ((*p)[1].is_null() || truthy((*p)[1])))
            return std::unexpected(RpcError::access_error(model, description, op));
        return Json(ok);
    }
    // 18 on: whether the user may do `operation` on the given records (none: the model's rights).
    if (method == "has_access" && major_version() >= 18) {
        // On a series before 18 this branch is skipped and the call ends in the AttributeError at
        // the bottom, which is how a client notices that the method is not there.
        auto p = bind({"ids", "operation"}, 0);
        if (!p) return std::unexpected(p.error());
        const Op op = operation_named((*p)[1]);
        if (!store_.access(uid, model).allows(op)) return Json(false);
        // A company refusal is turned into false: this method answers the question and does not
        // raise.
        return Json(check_company(ids_of((*p)[0])).has_value());
    }
    if (method == "create") {
        if (auto r = need(Op::create); !r) return std::unexpected(r.error());
        auto p = bind({"vals_list"}, 0);
        if (!p) return std::unexpected(p.error());
        const Json& vals = (*p)[0];
        // The shape of the answer follows the input: one dictionary gives a bare id, a list gives
        // a list of ids, even for a single entry.
        if (vals.is_object()) {
            auto id = store_.create(model, vals, uid, now);
            if (!id) return std::unexpected(id.error());
            return Json(*id);
        }
        if (!vals.is_array())
            return std::unexpected(
                RpcError::value_error("create() takes a dictionary or a list of dictionaries"));
        Json ids = Json::array();
        for (const auto& v : vals) {
            auto id = store_.create(model, v, uid, now);
            if (!id) return std::unexpected(id.error());
            ids.push_back(*id);
        }
        return ids;
    }
    if (method == "write") {
        if (auto r = need(Op::write); !r) return std::unexpected(r.error());
        auto p = bind({"ids", "vals"}, 0);
        if (!p) return std::unexpected(p.error());
        auto ids = ids_of((*p)[0]);
        // Unlike read, a write to a missing record is an error. Existence comes first, so a
        // deleted record is reported as missing and not as forbidden.
        if (auto r = check_ids(ids); !r) return std::unexpected(r.error());
        if (auto r = check_company(ids); !r) return std::unexpected(r.error());
        if (auto r = store_.write(model, ids, (*p)[1], uid, now); !r) return std::unexpected(r.error());
        return Json(true);
    }
    if (method == "unlink") {
        if (auto r = need(Op::unlink); !r) return std::unexpected(r.error());
        auto p = bind({"ids"}, 0);
        if (!p) return std::unexpected(p.error());
        auto ids = ids_of((*p)[0]);
        // A list with one missing id deletes nothing, because the check comes before the store is
        // touched.
        if (auto r = check_ids(ids); !r) return std::unexpected(r.error());
        if (auto r = store_.unlink(model, ids); !r) return std::unexpected(r.error());
        return Json(true);
    }
    if (method == "has_group" && model == "res.users") {
        // Up to 17 an @api.model method of the calling user; from 18 on a method of the user record.
        const bool model_method = major_version() <= 17;
        auto p = model_method ? bind({"group_ext_id"}, 0) : bind({"ids", "group_ext_id"}, 0);
        if (!p) return std::unexpected(p.error());
        // The group is the last parameter in both forms: ["base.group_user"] up to 17, [[7],
        // "base.group_user"] from 18 on.
        const Json& group = p->back();
        if (group.is_null())
            return std::unexpected(python_error(
                "builtins.TypeError", "has_group() missing 1 required positional argument: 'group_ext_id'"));
        Id who = uid;
        if (!model_method) {
            // The newer form asks about exactly one user record, who need not be the caller; none
            // or several are refused as in Odoo.
            auto ids = ids_of((*p)[0]);
            if (ids.size() != 1)
                return std::unexpected(RpcError::value_error(
                    fmt::format("Expected singleton: res.users({})", fmt::join(ids, ", "))));
            who = ids.front();
        }
        if (!group.is_string())
            return std::unexpected(python_error("builtins.TypeError", "has_group() needs a group xml id"));
        auto u = store_.users().find(who);
        // A user who does not exist simply has no groups, so the answer is false and not an error.
        return Json(u != store_.users().end() && u->second.groups.contains(group.get<std::string>()));
    }
    if (method == "message_post") {
        // The model decides which right posting needs: with mail_post_access set to "read" a user
        // who may only read can still comment, otherwise write is required.
        const Op op = m->mail_post_access == "read" ? Op::read : Op::write;
        if (auto r = need(op); !r) return std::unexpected(r.error());
        auto ids = args.empty() ? std::vector<Id>{} : ids_of(args[0]);
        if (ids.size() != 1)
            return std::unexpected(RpcError::value_error(
                fmt::format("Expected singleton: {}({})", model, fmt::join(ids, ", "))));
        if (auto r = check_ids(ids); !r) return std::unexpected(r.error());
        if (auto r = check_company(ids); !r) return std::unexpected(r.error());
        // The message itself comes from the keywords; positional arguments after the ids are not
        // looked at.
        auto id = store_.post_message(model, ids.front(), kwargs, uid, now);
        if (!id) return std::unexpected(id.error());
        return Json(*id);
    }
    // Also reached by methods that exist only elsewhere, such as has_group on a model other than
    // res.users.
    return std::unexpected(
        python_error("builtins.AttributeError",
                     fmt::format("The method '{}' does not exist on the model '{}'", method, model)));
}

}  // namespace qv::fake
