// The write path against the fake Odoo server: a cache with connections A and B, a user "ana"
// in two companies, the project, helpdesk, calendar, activity and timesheet-timer models, and a
// host that records what the executor asks of the application.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/actions/actions.h"
#include "tests/core/app/feed/feed_fixture.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/page_error.h"

namespace qv::test {

class WriteFixture : public ::testing::Test {
  public:
    // `version`: the fake's server version, "17.0+e" (Enterprise) or "18.0" (Community)...
    explicit WriteFixture(std::string version = "17.0+e") : odoo({.server_version = std::move(version)}) {
        fake::install_project(odoo);
        fake::install_helpdesk(odoo);
        fake::install_calendar(odoo);
        fake::install_activities(odoo);
        // The timesheet timer is an Enterprise module.
        if (odoo.enterprise()) fake::install_timesheet_timer(odoo);
        for (const char* id : {"A", "B"}) {
            InstanceConfig c;
            c.instance = id;
            c.base_url = odoo.base_url();
            c.db = "odoo";
            c.login = "ana";
            c.monogram = std::string(3, id[0]);
            configs.push_back(c);
        }
        host.instance = [this](std::string_view id) -> std::optional<InstanceConfig> {
            for (const auto& c : configs)
                if (c.instance == id) return c;
            return std::nullopt;
        };
        host.has_instances = [this] { return !configs.empty(); };
        host.open_url = [this](std::string_view url) -> Status<> {
            std::lock_guard lock(mutex);
            opened.emplace_back(url);
            // As the desktop's opener fails when no browser starts.
            if (open_fails)
                return fail(ErrorCode::browser, "sin navegador", Json{{"system", "sin navegador"}});
            return {};
        };
        host.emit_sync_hint = [this] { ++hints; };
        host.language = [] { return std::string("es"); };
        host.api_key = [this](std::string_view) -> Result<std::optional<std::string>> {
            std::lock_guard lock(mutex);
            return key;
        };
        host.request_sync = [this] { ++syncs; };
        host.follow_refresh = [this] { ++follows; };
    }

    std::string uid_of(std::string_view model, fake::Id id, std::string_view instance = "A") {
        return fmt::format("{}:{}:{}", instance, model, id);
    }
    // A cached row of the user's own items.
    void seed(const std::string& uid, std::string kind = "task", std::string meta = "{}") {
        fc.add(feed::testing_support::ItemSeed{.uid = uid,
                                               .kind = std::move(kind),
                                               .title = "Título de " + uid,
                                               .instance = uid.substr(0, 1),
                                               .meta = std::move(meta)});
    }
    ActionOutcome act(const std::string& action, const std::string& uid, Json params = Json::object(),
                      std::string op_id = "op-1") {
        return execute_action(ActionRequest{std::move(op_id), uid, action, std::move(params)}, host,
                              fc.cache());
    }
    // What a page reads of an outcome: {"outcome", "detail"} and, when it holds an error, its
    // "code" and "params"; "message" too if the error's message is not the detail.
    static Json failure_of(const ActionOutcome& out) {
        Json got = {{"outcome", std::string(outcome_name(out.outcome))},
                    {"detail", out.detail ? Json(*out.detail) : Json(nullptr)}};
        if (out.error) {
            got["code"] = std::string(error_code_name(out.error->code));
            got["params"] = out.error->params;
            if (out.error->message != out.detail.value_or("")) got["message"] = out.error->message;
        }
        return got;
    }
    // A failure_of as expected: the error's code, its message as the detail, and its params.
    static Json failure(std::string_view code, std::string detail, Json params = Json::object(),
                        Outcome outcome = Outcome::failed) {
        return Json{{"outcome", std::string(outcome_name(outcome))},
                    {"detail", std::move(detail)},
                    {"code", std::string(code)},
                    {"params", std::move(params)}};
    }

    std::vector<fake::LoggedRequest> calls(const std::string& method) {
        return odoo.requests({.method = method});
    }

    std::string cached(const std::string& sql) {
        auto locked = fc.cache().lock();
        auto stmt = locked->prepare(sql);
        if (!stmt || !stmt->step().value_or(false) || stmt->is_null(0)) return "<none>";
        return stmt->text(0).value_or("<err>");
    }
    std::int64_t count(const std::string& sql) {
        auto locked = fc.cache().lock();
        auto stmt = locked->prepare(sql);
        if (!stmt || !stmt->step().value_or(false)) return -1;
        return stmt->int64(0).value_or(-1);
    }

    fake::FakeOdoo odoo;
    fake::Id acme = odoo.add_company("ACME", "2019-03-04 10:11:12");
    fake::Id porto = odoo.add_company("ACME Portugal", "2020-01-01 00:00:00");
    fake::Id ana =
        odoo.add_user({.login = "ana", .api_key = "k-ana", .company_id = acme, .company_ids = {acme, porto}});
    fake::Id ben = odoo.add_user({.login = "ben", .api_key = "k-ben"});
    feed::testing_support::FeedCache fc;
    std::vector<InstanceConfig> configs;
    ActionHost host;

    std::mutex mutex;
    Result<std::optional<std::string>> key = std::optional<std::string>("k-ana");
    bool open_fails = false;
    std::vector<std::string> opened;
    std::atomic<int> hints = 0;
    std::atomic<int> syncs = 0;
    std::atomic<int> follows = 0;
};

}  // namespace qv::test
