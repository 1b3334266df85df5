// Lenient readers of Odoo rows and builders of Odoo calls. Odoo sends `false` for "no value",
// [id, "name"] for a many2one and ids for x2many fields; what cannot be read is none, never an error.
// Pure functions: safe from any thread.
#pragma once

#include "core/common/json.h"
#include "core/odoo/client_state.h"
#include "core/odoo/datetime.h"
#include "core/odoo/error.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

// ---- field accessors ----

// A JSON integer that fits a signed 64-bit value (a real never is one).
std::optional<std::int64_t> json_int(const Json& v);

struct Many2one {
    std::int64_t id = 0;
    std::string name;
    friend bool operator==(const Many2one&, const Many2one&) = default;
};

std::optional<std::int64_t> row_int(const Json& row, std::string_view field);
std::optional<std::int64_t> row_id(const Json& row);
// A non-blank string, trimmed.
std::optional<std::string> row_str(const Json& row, std::string_view field);
std::optional<Many2one> row_many2one(const Json& row, std::string_view field);
std::vector<std::int64_t> row_ids(const Json& row, std::string_view field);

// The field names fields_get gave for a model.
using FieldSet = std::set<std::string, std::less<>>;
bool field_set_contains(const FieldSet& fields, std::string_view field);

// The row's (id, write_date) when it is not older than `cursor` (byte order of the texts).
std::optional<std::pair<std::int64_t, std::string>> row_cursor_after(const Json& row,
                                                                     std::optional<std::string_view> cursor);
// Newest first: true when b's (write_date, id) is less than a's.
bool cmp_write_date_id(const Json& a, const Json& b);

// ---- domains ----

struct DomainTriple {
    std::string field;
    std::string op;
    Json value;
    friend bool operator==(const DomainTriple&, const DomainTriple&) = default;
};
// A logical operator ("|", "&") or a (field, operator, value) triple.
using DomainTerm = std::variant<std::string, DomainTriple>;
using Domain = std::vector<DomainTerm>;

Domain& push_term(Domain& domain, std::string_view field, std::string_view op, Json value);
Domain& push_term_int(Domain& domain, std::string_view field, std::string_view op, std::int64_t value);
Domain& push_term_bool(Domain& domain, std::string_view field, std::string_view op, bool value);
Domain& push_term_str(Domain& domain, std::string_view field, std::string_view op, std::string_view value);
Domain& push_term_text(Domain& domain, std::string_view field, std::string_view op, std::string value);
Domain& push_in_ids_term(Domain& domain, std::string_view field, std::string_view op,
                         const std::vector<std::int64_t>& ids);
Domain& extend_domain(Domain& domain, const Domain& more);
Json json_str(std::string_view text);
Json ids_to_values(const std::vector<std::int64_t>& ids);
Json domain_to_value(const Domain& domain);

// ---- item meta map (a JSON object; setting a key again keeps its position) ----

void meta_set_string(Json& meta, std::string_view key, std::string value);
void meta_set_bool(Json& meta, std::string_view key, bool value);
void meta_set_count(Json& meta, std::string_view key, std::int64_t value);
void meta_set_count(Json& meta, std::string_view key, std::uint64_t value);
void meta_set_value(Json& meta, std::string_view key, Json value);
void meta_set_assignee_ids(Json& meta, const std::vector<std::int64_t>& ids);
void meta_set_sole_assignee(Json& meta);
// Drops "amount" and "currency" from the "document" and "approval" blocks.
void strip_amounts(Json& meta);

// ---- row parsers ----

struct UserLoginRow {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> login;
    friend bool operator==(const UserLoginRow&, const UserLoginRow&) = default;
};
struct UserPartnerRow {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> partner_id;
    friend bool operator==(const UserPartnerRow&, const UserPartnerRow&) = default;
};
struct AvatarRow {
    std::int64_t id = 0;
    std::optional<std::string> avatar;  // avatar_128 as sent
    friend bool operator==(const AvatarRow&, const AvatarRow&) = default;
};
struct ChoiceRow {
    Json id;  // kept as the JSON number Odoo sent
    std::string name;
    bool current = false;
    friend bool operator==(const ChoiceRow&, const ChoiceRow&) = default;
};
struct CompanyProjectRow {
    std::int64_t id = 0;
    std::string name;
    std::optional<Many2one> company;
    friend bool operator==(const CompanyProjectRow&, const CompanyProjectRow&) = default;
};
struct ChatterMessage {
    std::int64_t id = 0;
    std::optional<std::string> author;
    std::optional<std::string> date;  // RFC 3339 in the user's zone
    std::string body;                 // plain text
    friend bool operator==(const ChatterMessage&, const ChatterMessage&) = default;
};

std::optional<UserLoginRow> parse_user_login_row(const Json& row);
std::vector<UserLoginRow> parse_user_login_rows(const std::vector<Json>& rows);
std::optional<UserPartnerRow> parse_user_partner_row(const Json& row);
std::optional<AvatarRow> parse_avatar_row(const Json& row);
std::optional<ChoiceRow> parse_id_name_row(const Json& row);
std::vector<ChoiceRow> parse_id_name_rows(const std::vector<Json>& rows);
std::optional<ChoiceRow> parse_id_name_row_with_current(const Json& row, std::optional<std::int64_t> current);
std::vector<ChoiceRow> parse_id_name_rows_with_current(const std::vector<Json>& rows,
                                                       std::optional<std::int64_t> current);
std::optional<CompanyProjectRow> parse_company_row(const Json& row);
std::vector<std::int64_t> ids_of_rows(const std::vector<Json>& rows);
// Odoo's chatter shows neither system notifications nor the mails sent to one user alone
// ("user_notification": "You have been assigned...").
bool shown_in_chatter(const Json& row);
ChatterMessage parse_chatter_message(const Json& row, const TimeZone& zone);

// Chatter HTML to plain text: tags dropped, a line break where a block element starts or ends,
// character references (numeric and named) decoded once, a no-break space read as a space.
std::string html_to_text(std::string_view html);
// One paragraph of plain text as a note body "<p>...</p>"; none when blank.
std::optional<std::string> text_to_note_html(std::string_view paragraph);

// ---- other helpers ----

// "{instance}:{model}:{id}" -> (model, id).
OdooResult<std::pair<std::string, std::int64_t>> parse_item_uid(std::string_view uid);
ClientState client_state_from_user(std::string tz, std::string lang);
std::vector<std::string> null_value_keys(const Json& object);

}  // namespace qv
