// A fake Odoo server for tests: an in-process JSON-RPC server on an ephemeral loopback port that
// speaks what Odoo 16 to 19 send on POST /jsonrpc (services common, db and object). A GET of the
// web client's pages answers as the series does: /web on all, /odoo/... from 18 on (404 on 17).
//
// It holds in-memory models with typed fields, users with API keys, groups and per-model access
// rights, a domain evaluator with Odoo's semantics (prefix &, |, !, every term operator, dotted
// paths, any / not any, false as an empty value), the ORM methods a client uses (search,
// search_count, search_read, read, fields_get, read_group, create, write, unlink, has_group,
// message_post, check_access_rights) plus methods a test registers itself, a log of every request,
// and fault injection per call.
//
// Typical use:
//
//     qv::ManualClock clock(...);
//     qv::fake::FakeOdoo odoo({.server_version = "17.0+e", .clock = &clock});
//     auto company = odoo.add_company("ACME", "2019-03-04 10:11:12");
//     auto uid = odoo.add_user({.login = "ana", .api_key = "k-ana"});
//     qv::fake::install_project(odoo);
//     auto task = odoo.create("project.task", {{"name", "Write"}, {"user_ids", {uid}}});
//     odoo.inject({.method = "search_read", .model = "project.task"},
//                 qv::fake::Fault::rpc(qv::fake::RpcError::access_error("...")));
//     ... point the client at odoo.base_url() ...
//
// A new server holds the models res.partner, res.company, res.users and mail.message and, as in
// Odoo, the archived superuser OdooBot (uid 1, no API key), who also stamps the seed data; the
// first user added gets uid 2. Values follow Odoo's wire form: false for empty values, many2one as
// [id, display_name], x2many as id lists, dates "YYYY-MM-DD", date-times "YYYY-MM-DD HH:MM:SS" UTC.
// A method registered with on_method takes precedence over the built-in one of the same name.
//
// Threading: every public member of FakeOdoo may be called from any thread; the server answers on
// its own threads. A registered method handler runs with the store locked and must only use the
// Store it is given (never the FakeOdoo, which would deadlock).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/clock.h"
#include "core/common/json.h"

namespace httplib {
class Server;
}

namespace qv::fake {

using Id = std::int64_t;

// ---------------------------------------------------------------------------------------------
// Models

// One field of a model. `type` is Odoo's own type name: char, text, html, integer, float,
// monetary, boolean, date, datetime, selection, many2one, one2many, many2many.
struct Field {
    std::string name{};
    std::string type{};
    std::string relation{};  // comodel of a relational field
    std::string inverse{};   // one2many: the comodel's many2one that points back (computed, not stored)
    std::vector<std::pair<std::string, std::string>> selection{};  // (value, label)
    std::string string{};   // label; derived from the name when empty ("stage_id" -> "Stage")
    Json domain = nullptr;  // one2many: a further condition on the comodel, e.g. [["res_model", "=", "x.y"]]
    Json default_value = nullptr;  // what create() stores when the field is left out; null: empty
    bool required = false;
    bool readonly = false;
    bool store = true;
    // A value computed at each read for the reading user (not stored: writing it changes
    // nothing, and the record's write_date does not follow it).
    std::function<Json(const class Store& store, Id id, Id uid)> compute_for{};
};

// Shorthands for model definitions.
Field char_field(std::string name);
Field text_field(std::string name);
Field html_field(std::string name);
Field int_field(std::string name);
Field float_field(std::string name);
Field monetary_field(std::string name);
Field bool_field(std::string name);
Field date_field(std::string name);
Field datetime_field(std::string name);
Field selection_field(std::string name, std::vector<std::pair<std::string, std::string>> values);
Field many2one(std::string name, std::string comodel);
Field one2many(std::string name, std::string comodel, std::string inverse, Json domain = nullptr);
Field many2many(std::string name, std::string comodel);
Field with_default(Field f, Json value);
// mail.activity.mixin's activity_ids of `model`: activities whose res_model is the model.
Field activity_ids(const std::string& model);
// mail.activity.mixin's activity_date_deadline (the first deadline of the record's activities)
// and, with `mine`, my_activity_date_deadline (of the reading user's): computed at each read.
Field activity_deadline(const std::string& model, bool mine);
Field required(Field f);

struct Model {
    std::string name{};         // "project.task"
    std::string description{};  // "Task", used in access error texts
    std::vector<Field> fields{};
    std::string order = "id";                // default order of search
    std::string rec_name = "name";           // field that gives display_name
    std::string parent_name = "parent_id";   // hierarchy of child_of / parent_of
    std::string mail_post_access = "write";  // right message_post needs ("read" on tasks)
    // Stored fields computed from others (is_closed from state); runs after every create and write.
    std::function<void(Json& row)> compute{};
    // The multi-company record rule: a record whose company_id is set is seen and changed only
    // inside the call's companies (the context's allowed_company_ids, else the user's current one).
    bool company_rule = false;
};
// Every model also gets id, display_name, create_uid, create_date, write_uid and write_date.

// ---------------------------------------------------------------------------------------------
// Errors as Odoo serialises them ("data" of a JSON-RPC error)

enum class Op { read, write, create, unlink };

struct RpcError {
    std::string name{};        // "odoo.exceptions.AccessError"
    std::string message{};     // data.message
    Json arguments = nullptr;  // data.arguments; [message] when null

    static RpcError access_denied(std::string message = "Access Denied");
    static RpcError too_many_login_failures();
    // "You are not allowed to access 'Task' (project.task) records. ..." (modify/create/delete
    // for the other operations).
    static RpcError access_error(const std::string& model, const std::string& description, Op op);
    static RpcError access_error(std::string message);
    static RpcError model_missing(const std::string& model);  // UserError "Object x.y doesn't exist"
    static RpcError missing_error(const std::string& model, const std::vector<Id>& ids, Id uid);
    static RpcError user_error(std::string message);
    // A refusal that offers one of Odoo's windows: its arguments are the message, the window's
    // action and the button's label; data.message joins them line by line, as Python's text of
    // the exception does.
    static RpcError redirect_warning(std::string message, Json action, std::string button);
    static RpcError validation_error(std::string message);
    static RpcError bad_field(const std::string& model, const std::string& field);  // ValueError
    static RpcError value_error(std::string message);
};

template <class T>
using Rpc = std::expected<T, RpcError>;

// ---------------------------------------------------------------------------------------------
// Users

struct Access {
    bool read = true;
    bool write = true;
    bool create = true;
    bool unlink = true;

    static Access none() { return {false, false, false, false}; }
    static Access read_only() { return {true, false, false, false}; }
    bool allows(Op op) const;
};

struct UserSpec {
    std::string login{};
    std::string api_key{};                            // held in memory only
    std::string name{};                               // the login when empty
    Id uid = 0;                                       // 0: the next free res.users id
    std::vector<std::string> groups{};                // xml ids, e.g. "project.group_project_manager"
    std::optional<std::string> tz = "Europe/Madrid";  // nullopt: false
    std::optional<std::string> lang = "en_US";
    Id company_id = 0;              // 0: the first company, when there is one
    std::vector<Id> company_ids{};  // empty: [company_id]
    bool active = true;
};

// ---------------------------------------------------------------------------------------------
// Search options of the store

struct SearchOptions {
    std::string order{};  // "name asc, id desc"; empty: the model's order
    std::optional<Id> limit{};
    Id offset = 0;
    bool active_test = true;  // hide archived records
};

// ---------------------------------------------------------------------------------------------
// The in-memory database. Not thread-safe: FakeOdoo locks it; handlers receive it locked.

class Store {
  public:
    // Definitions.
    void add_model(Model model);  // replaces a model of the same name, dropping its records
    void remove_model(const std::string& name);
    void add_field(const std::string& model, Field field);
    void remove_field(const std::string& model, const std::string& field);
    void set_company_rule(const std::string& model, bool on = true);
    bool has_model(const std::string& name) const;
    const Model* model(const std::string& name) const;
    const Field* field(const std::string& model, const std::string& name) const;

    // Records, with no access checks. `values` take the wire form (many2one as id or false,
    // x2many as an id list or Odoo's commands). `now` is the write_date of the call.
    Rpc<Id> create(const std::string& model, const Json& values, Id uid, const std::string& now);
    Rpc<void> write(const std::string& model, const std::vector<Id>& ids, const Json& values, Id uid,
                    const std::string& now);
    Rpc<void> unlink(const std::string& model, const std::vector<Id>& ids);
    bool exists(const std::string& model, Id id) const;

    // Search with Odoo's domain semantics.
    Rpc<std::vector<Id>> search(const std::string& model, const Json& domain,
                                const SearchOptions& opts = {}) const;
    // Rows in the wire form: "id" first, then the fields asked for (all when empty).
    Rpc<Json> read(const std::string& model, const std::vector<Id>& ids,
                   const std::vector<std::string>& fields = {}, Id uid = 0) const;
    Rpc<Json> read_group(const std::string& model, const Json& domain, const Json& fields,
                         const Json& groupby, Id offset, std::optional<Id> limit, const std::string& orderby,
                         bool lazy, bool active_test) const;
    Json fields_get(const std::string& model, const Json& allfields, const Json& attributes) const;
    // The value of one field in the wire form (false when the record is missing).
    Json value(const std::string& model, Id id, const std::string& field) const;
    std::string display_name(const std::string& model, Id id) const;

    // Users (res.users records plus what only the server knows).
    struct Auth {
        std::string login;
        std::string api_key;
        std::set<std::string> groups;
        std::map<std::string, Access> access;  // per model; absent: full access
        bool active = true;
    };
    std::map<Id, Auth>& users() { return users_; }
    const std::map<Id, Auth>& users() const { return users_; }
    Access access(Id uid, const std::string& model) const;

    // Messages posted through message_post (also rows of mail.message when that model exists).
    Rpc<Id> post_message(const std::string& model, Id res_id, const Json& kwargs, Id uid,
                         const std::string& now);

    struct Table {
        Model def;
        std::map<Id, Json> rows;  // stored values, false for empty
        Id next_id = 1;
    };

  private:
    friend class DomainEvaluator;
    const Table* table(const std::string& name) const;
    Table* table(const std::string& name);
    Rpc<Json> stored_value(const Table& t, const Field& f, const Json& wire) const;
    Rpc<void> apply_x2many(Table& t, Id id, const Field& f, const Json& wire, Id uid, const std::string& now,
                           std::vector<std::pair<std::string, Id>>& touched);
    Json wire_value(const Table& t, const Json& row, Id id, const Field& f, Id uid = 0) const;
    std::vector<Id> one2many_ids(const Table& t, Id id, const Field& f, bool active_test) const;
    Rpc<std::vector<Id>> sort_ids(const Table& t, std::vector<Id> ids, const std::string& order) const;

    std::map<std::string, Table> tables_;
    std::map<Id, Auth> users_;
};

// Evaluates a domain on one model; exposed for tests of the evaluator itself.
Rpc<std::set<Id>> evaluate_domain(const Store& store, const std::string& model, const Json& domain,
                                  bool active_test = true);

// ---------------------------------------------------------------------------------------------
// Requests, faults and custom methods

// What one request asked for. For object.execute_kw, `method` is the model's method
// ("search_read") and `rpc_method` is "execute_kw"; for the other services both are the
// service's method ("authenticate").
struct LoggedRequest {
    std::string path{};
    std::string body{};   // the raw text, to check key order
    Json json = nullptr;  // null when the body is not JSON
    std::string service{};
    std::string rpc_method{};
    std::string method{};
    std::string db{};
    Id uid = 0;
    std::string model{};
    Json args = Json::array();     // the model method's positional arguments
    Json kwargs = Json::object();  // its keyword arguments, context included
};

// Which requests a fault or a latch applies to; empty members match anything.
struct Match {
    std::string service{};
    std::string method{};
    std::string model{};

    bool matches(const LoggedRequest& r) const;
};

enum class Times { once, always };

// What the server answers instead of the normal result.
struct Fault {
    enum class Kind { rpc_error, http, drop, slow, cut };
    Kind kind = Kind::rpc_error;
    RpcError error{};
    std::optional<int> code{};  // JSON-RPC error.code; none: as the server version sends it
    std::string error_message = "Odoo Server Error";
    int status = 200;  // HTTP status; 0: as the server version sends it
    std::string body{};
    std::string content_type = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers{};
    std::chrono::milliseconds delay{0};
    std::size_t cut_after = 0;  // bytes of the body sent before the connection closes

    // An Odoo exception with HTTP 200 (error.code 200 up to 16, 0 after).
    static Fault rpc(RpcError error);
    // "Odoo Session Expired", code 100.
    static Fault session_expired();
    // werkzeug's NotFound, code 404; HTTP 404 up to 16, HTTP 200 after.
    static Fault not_found();
    // A reverse proxy's HTML page with the given status (401, 403, 502, 503, 504...).
    static Fault http(int status, std::string html = {});
    // 429 with its Retry-After header as given (seconds, an HTTP date, garbage).
    static Fault rate_limited(std::string retry_after);
    // Any status, bytes and Content-Type, e.g. a Latin-1 page with "text/html; charset=iso-8859-1".
    static Fault raw(int status, std::string body, std::string content_type);
    // HTTP 200 whose body is not JSON.
    static Fault malformed(std::string body = "<html><body>Bad Gateway</body></html>");
    // Closes the connection without any answer.
    static Fault drop();
    // Answers normally after `delay` (cut short when the server stops).
    static Fault slow(std::chrono::milliseconds delay);
    // Starts the normal answer with its full Content-Length, then closes the connection after
    // `bytes` bytes of the body.
    static Fault cut(std::size_t bytes);
};

// Holds matching requests before they are handled, until release() (or the server stops).
// Thread-safe.
class Latch {
  public:
    // Waits until at least `n` requests are held; false on time-out.
    bool wait_held(int n = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void release();
    int held() const;

  private:
    friend class FakeOdoo;
    void hold();  // blocks the request's thread until release()
    mutable std::mutex mu_;
    std::condition_variable cv_;
    int held_ = 0;
    bool released_ = false;
};

struct MethodCall {
    Store& store;
    Id uid = 0;
    std::string model;
    std::string method;
    Json args;        // positional arguments; args[0] is the ids for record methods
    Json kwargs;      // without "context"
    Json context;     // the call's context object
    std::string now;  // write_date of everything this call touches

    std::vector<Id> ids() const;  // args[0] as ids (an id or a list of ids)
};
using MethodHandler = std::function<Rpc<Json>(MethodCall&)>;

// ---------------------------------------------------------------------------------------------

struct Options {
    std::string server_version = "17.0+e";  // "17.0" Community, "saas~17.2+e" SaaS
    std::string db = "odoo";
    std::vector<std::string> other_dbs{};
    bool list_db = true;           // db.list allowed
    const Clock* clock = nullptr;  // stamps write_date; must outlive the server; system_clock() when null
};

class FakeOdoo {
  public:
    explicit FakeOdoo(Options options = {});
    ~FakeOdoo();
    FakeOdoo(const FakeOdoo&) = delete;
    FakeOdoo& operator=(const FakeOdoo&) = delete;

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    const Options& options() const { return options_; }
    int major_version() const;
    bool enterprise() const;  // the version ends in "+e"
    Json version() const;     // the answer of common.version
    // The same database upgraded to another series: the records stay as they are. Call it while no
    // request is under way.
    void set_server_version(std::string version) { options_.server_version = std::move(version); }
    // The HTTP status a browser gets for `url`, an address on this server (what follows "#" is
    // the web client's and never sent); -1 when it is not on this server or nothing answers.
    int page_status(const std::string& url) const;

    // Models and seed data (superuser, no access checks). A failing seed fails the running test.
    void add_model(Model model);
    void remove_model(const std::string& name);
    void add_field(const std::string& model, Field field);
    void remove_field(const std::string& model, const std::string& field);
    Id create(const std::string& model, const Json& values);
    void write(const std::string& model, const std::vector<Id>& ids, const Json& values);
    void unlink(const std::string& model, const std::vector<Id>& ids);
    Json read(const std::string& model, Id id) const;  // the record in the wire form, all fields
    Json value(const std::string& model, Id id, const std::string& field) const;
    std::vector<Id> search(const std::string& model, const Json& domain, SearchOptions opts = {}) const;

    Id add_company(const std::string& name, const std::string& create_date = "2019-03-04 10:11:12");
    Id add_user(UserSpec spec);                 // creates its partner and res.users row; answers the uid
    void set_api_key(Id uid, std::string key);  // revokes the old one
    void set_groups(Id uid, std::vector<std::string> groups);
    void set_access(Id uid, const std::string& model, Access access);

    // Runs `f(Store&)` under the store's lock.
    template <class F>
    auto with_store(F&& f) {
        std::lock_guard lock(mu_);
        return f(store_);
    }

    // Custom model methods (the action_*/button_* a test needs). `needs` is the access right
    // checked before the handler runs.
    void on_method(const std::string& model, const std::string& method, MethodHandler handler,
                   Op needs = Op::write);

    // Faults and latches, tried in the order they were added.
    void inject(Match match, Fault fault, Times times = Times::once);
    std::shared_ptr<Latch> hold(Match match, Times times = Times::once);
    void clear_faults();

    // Request log.
    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests(const Match& match) const;
    void clear_requests();  // also sets busy_time back to 0

    // Time spent building answers since the last clear_requests (for benchmarks: what the
    // server's side of a round costs, apart from the client's).
    std::chrono::nanoseconds busy_time() const;

    // The write_date the server would stamp now ("YYYY-MM-DD HH:MM:SS", UTC).
    std::string now_text() const;

  private:
    struct FaultRule {
        Match match;
        Fault fault;
        Times times;
    };
    struct LatchRule {
        Match match;
        std::shared_ptr<Latch> latch;
        Times times;
    };
    struct Answer {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        bool drop = false;
        std::optional<std::size_t> cut_after;
    };

    Answer handle(const std::string& path, const std::string& body, int local_port, int remote_port);
    Json dispatch(const LoggedRequest& req, const Json& id);
    Rpc<Json> call(const LoggedRequest& req);
    Rpc<Json> call_common(const LoggedRequest& req);
    Rpc<Json> call_db(const LoggedRequest& req);
    Rpc<Json> call_object(const LoggedRequest& req);
    Rpc<Json> call_model(Id uid, const std::string& model, const std::string& method, const Json& args,
                         Json kwargs);
    Json error_body(const Json& id, const RpcError& e, std::optional<int> code,
                    const std::string& message) const;
    Answer fault_answer(const Fault& f, const Json& id) const;
    bool wait_or_stop(std::chrono::milliseconds d);

    Options options_;
    const Clock* clock_;
    int port_ = 0;

    mutable std::mutex mu_;  // store_ and handlers_
    Store store_;
    std::map<std::pair<std::string, std::string>, std::pair<MethodHandler, Op>> handlers_;

    mutable std::mutex log_mu_;  // log_, faults_, latches_, stopping_
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::vector<LoggedRequest> log_;
    std::vector<FaultRule> faults_;
    std::vector<LatchRule> latches_;
    std::vector<std::shared_ptr<Latch>> all_latches_;  // released when the server stops
    std::atomic<std::int64_t> busy_ns_{0};

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// Standard models, with the fields real databases have. `major` is Odoo's version (0: the
// server's): project.task has `state` and a datetime `date_deadline` from 17 on, `is_closed`
// computed from the state from 18 on (17 has none), a stored `is_closed` and `kanban_state` before.

void install_project(FakeOdoo& odoo,
                     int major = 0);    // project.project, project.task.type, project.task, project.tags
void install_helpdesk(FakeOdoo& odoo);  // helpdesk.team, helpdesk.stage, helpdesk.ticket
void install_calendar(FakeOdoo& odoo);  // calendar.event, calendar.attendee
// mail.activity.type, mail.activity; action_feedback, action_done (19: always archives, no keep_done),
// which post the done note on the record and answer its id
void install_activities(FakeOdoo& odoo);
// The timesheet timer on tasks and tickets (display_timesheet_timer, is_timer_running,
// action_timer_start, action_timer_stop and its confirmation wizard) and account.analytic.line.
// Install it after install_project and install_helpdesk.
void install_timesheet_timer(FakeOdoo& odoo);
// Creating activities as Odoo does: ir.model with a record per model, mail.activity's
// res_model_id (required on create; res_model becomes its read-only related value, whatever the
// request sent) and date_deadline defaulting to the call's day. Install it after install_activities.
void install_activity_creation(FakeOdoo& odoo);
void install_avatars(FakeOdoo& odoo);  // res.users.avatar_128: base64 text, or false

// The documents decided from the panel, each with the methods that move its state.
void install_approvals(
    FakeOdoo& odoo);  // approval.category, approval.request (user_status); action_approve/refuse
// hr.employee, hr.leave and hr.leave.allocation: confirm -> validate1 (validation_type "both") ->
// validate, and refuse, as each series does it. Leaves: up to 18 action_approve takes only
// "confirm" and the second approval is action_validate; 19 approves both with action_approve and
// has no public action_validate. Allocations: 17 has no validate1 and no action_approve (approved
// with action_validate); 18 and 19 as leaves on 19. Both carry activities; as Odoo, a leave has a
// company_id and an allocation none (its company is its employee's).
void install_time_off(FakeOdoo& odoo);
// 19: hr.expense with its approver manager_id, submitted -> approved (action_approve). 17 and 18:
// hr.expense.sheet, submit -> approve (action_approve_expense_sheets; refusal opens a window), and
// hr.expense without an approver or an approve method.
void install_expenses(FakeOdoo& odoo);
// An employee whose expenses can be approved: with a bank account where the series asks for one
// (18). After install_expenses.
Id reimbursable_employee(FakeOdoo& odoo, const std::string& name);
void install_purchase(FakeOdoo& odoo);  // purchase.order: "to approve" -> purchase (button_approve)
// crm.stage (team_id up to 18, team_ids from 19), crm.team, crm.lost.reason, crm.lead (won_status
// only from 19 or on Enterprise).
void install_crm(FakeOdoo& odoo);
void install_manufacturing(FakeOdoo& odoo);  // mrp.production: confirmed -> progress (action_start from 18)

// The business documents whose responsible user the follow-up reads, with every field their
// sources ask for and a company: crm.lead, sale.order, purchase.order, account.move,
// mrp.production and maintenance.request (with res.currency, product.product,
// maintenance.stage and maintenance.equipment). It replaces the models of install_purchase,
// install_crm and install_manufacturing; install it after install_activities.
void install_business_documents(FakeOdoo& odoo);

}  // namespace qv::fake
