// libFuzzer target for what a server answers on /jsonrpc: the body as the transport reads it, then
// its result handed to every reader that takes an answer apart (version, roles, capabilities, the
// sign-in's user and company rows, source rows). Nothing may crash, whatever the server sends.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/common/clock.h"
#include "core/common/json_bounded.h"
#include "core/odoo/api.h"
#include "core/odoo/bootstrap.h"
#include "core/odoo/capabilities.h"
#include "core/odoo/datetime.h"
#include "core/odoo/error.h"
#include "core/odoo/readers.h"
#include "core/odoo/roles.h"
#include "core/odoo/source.h"

namespace {

// Answers every call with the fuzzed result, as a server that always says the same would.
class EchoApi final : public qv::OdooApi {
  public:
    explicit EchoApi(const qv::OdooResult<qv::Json>& answer) : answer_(answer) {}
    qv::OdooResult<qv::Json> execute_kw(std::string_view, std::string_view, const std::vector<qv::Json>&,
                                        qv::Json) override {
        return answer_;
    }

  private:
    const qv::OdooResult<qv::Json>& answer_;
};

// What the sign-in reads of the user and the company rows.
void read_bootstrap_rows(const qv::Json& rows) {
    if (!rows.is_array()) return;
    for (const qv::Json& row : rows) {
        (void)qv::row_many2one(row, "partner_id");
        (void)qv::row_many2one(row, "company_id");
        (void)qv::row_ids(row, "company_ids");
        (void)qv::parse_tz(qv::row_str(row, "tz"));
        (void)qv::row_id(row);
        auto name = qv::row_str(row, "name");
        auto created = qv::row_str(row, "create_date");
        if (name && created) (void)qv::huella("db", *created, *name);
        (void)qv::parse_user_login_row(row);
        (void)qv::parse_user_partner_row(row);
        (void)qv::parse_avatar_row(row);
        (void)qv::parse_id_name_row_with_current(row, 1);
        (void)qv::parse_company_row(row);
        (void)qv::parse_chatter_message(row, qv::TimeZone::utc());
        (void)qv::null_value_keys(row);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto parsed = qv::parse_json_bounded(body);
    if (!parsed) return 0;
    (void)qv::odoo_major_version(*parsed);
    (void)qv::old_server_notice(*parsed);

    const qv::OdooResult<qv::Json> answer =
        qv::parse_jsonrpc_response(std::move(*parsed), qv::Json(1), "project.task", false);
    if (answer) {
        (void)qv::json_int(*answer);
        (void)qv::odoo_major_version(*answer);
        (void)qv::old_server_notice(*answer);
        read_bootstrap_rows(*answer);
        if (answer->is_array()) {
            const std::vector<qv::Json> rows(answer->begin(), answer->end());
            const qv::RowContext ctx{"inst", "https://odoo.example.com", qv::TimeZone::utc()};
            for (const auto& source : qv::builtin_sources()) (void)qv::parse_rows(*source, rows, ctx);
            (void)qv::ids_of_rows(rows);
        }
    } else {
        (void)qv::odoo_error_display(answer.error());
    }

    EchoApi api(answer);
    for (const auto& source : qv::builtin_sources()) (void)qv::probe_source_model(7, api, *source);
    (void)qv::has_group(api, 7, "base.group_system");
    (void)qv::manager_groups(api, 7);
    (void)qv::count_unassigned(api, qv::system_clock());
    (void)api.search("project.task", {}, qv::Json::object());
    (void)api.search_count("project.task", {});
    (void)api.read("res.users", {7}, {"name"});
    (void)api.fields_get("project.task");
    return 0;
}
