/*
 * Turns the loose JSON rows Odoo answers into typed values, and builds the JSON that goes back:
 * search domains, item metadata and note HTML. Row readers rest on field_of, string_of and
 * json_int, so a missing field and one of another type (Odoo sends false for an empty field) both
 * read as "none". Row parsers build on these and answer none for a row lacking what they require;
 * the list forms drop such rows. Domains grow term by term through push_term and become JSON in
 * domain_to_value. Chatter bodies pass through the libxml2 tree walk in html_text, then the line
 * clean-up in html_to_text.
 */
#include "core/odoo/readers.h"

#include "core/odoo/item_uid.h"
#include "core/odoo/text.h"

#include <fmt/format.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>

namespace qv {
namespace {

// Null when the row is no object or lacks the field; a field holding JSON null still gives a
// pointer. The pointer looks into the row, which must outlive it unchanged.
const Json* field_of(const Json& row, std::string_view field) {
    if (!row.is_object()) return nullptr;
    auto it = row.find(field);
    return it == row.end() ? nullptr : &*it;
}

// The string exactly as Odoo sent it, untrimmed; row_str is the trimmed form.
const std::string* string_of(const Json& row, std::string_view field) {
    const Json* v = field_of(row, field);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

Json triple(std::string_view field, std::string_view op, Json value) {
    return Json::array({std::string(field), std::string(op), std::move(value)});
}

// The elements that end a line: the Odoo editor's paragraphs, breaks, blocks, list items and
// table rows (a name that begins with one of these, as "pre" does).
bool is_block_element(std::string_view name) {
    for (std::string_view prefix : {"br", "p", "div", "li", "tr"})
        if (name.starts_with(prefix)) return true;
    return false;
}

// Their text is no part of the message.
bool is_hidden_element(std::string_view name) {
    return name == "script" || name == "style";
}

// Adds no second break in a row, so the end of one block and the start of the next share one.
// Empty text does get a leading break, which html_to_text drops later as an empty line.
void line_break(std::string& text) {
    if (!text.empty() && text.back() == '\n') return;
    text.push_back('\n');
}

// A text node as it reads: a no-break space is a space.
void append_text(std::string& text, std::string_view node_text) {
    for (std::size_t i = 0; i < node_text.size(); ++i) {
        // The no-break space is the two bytes C2 A0 in UTF-8. Both must match, since C2 also
        // starts other characters; the length test keeps a C2 at the very end from reading past
        // it.
        if (node_text[i] == '\xC2' && i + 1 < node_text.size() && node_text[i + 1] == '\xA0') {
            text.push_back(' ');
            ++i;
        } else {
            text.push_back(node_text[i]);
        }
    }
}

std::string_view name_of(const xmlNode* node) {
    return node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view();
}

struct FreeDoc {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// The text of an HTML fragment, with a line break at each block element's start and end. The
// walk keeps no stack of its own: however deep the markup, it uses none.
std::string html_text(std::string_view html) {
    static std::once_flag init;
    // libxml2's global set-up must be finished before threads parse at once; call_once makes late
    // arrivals wait for the first.
    std::call_once(init, [] { xmlInitParser(); });
    std::string text;
    // htmlReadMemory takes its length as an int, so a longer text yields an empty result instead
    // of a cut or negative length.
    if (html.empty() || html.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return text;
    // Message bodies are often fragments or broken markup: RECOVER keeps whatever tree could be
    // built, the NOERROR and NOWARNING options silence the parser's messages, and NONET forbids
    // fetching anything over the network.
    std::unique_ptr<xmlDoc, FreeDoc> doc(
        htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
    if (!doc) return text;
    // The document's own node is the parent of the top-level nodes, and libxml2 gives xmlDoc and
    // xmlNode the same leading fields, so the climb can compare against it and stop there.
    const xmlNode* top = reinterpret_cast<const xmlNode*>(doc.get());
    const xmlNode* node = doc->children;
    while (node) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content) append_text(text, reinterpret_cast<const char*>(node->content));
        } else if (node->type == XML_ELEMENT_NODE) {
            // The break before the block's content; the one after it comes when the climb below
            // leaves the node. Two paragraphs "a" and "b" give "\na\nb\n", the middle break being
            // shared.
            if (is_block_element(name_of(node))) line_break(text);
            // A hidden element is stepped over without visiting its children. Descending must skip
            // the climb below, or the node would be left before its content was read.
            if (node->children && !is_hidden_element(name_of(node))) {
                node = node->children;
                continue;
            }
        }
        // Leave the node, and each parent whose last child it was.
        while (node && node != top) {
            if (node->type == XML_ELEMENT_NODE && is_block_element(name_of(node))) line_break(text);
            if (node->next) {
                node = node->next;
                break;
            }
            node = node->parent;
        }
        // The climb stops either at a next sibling, still to be visited, or at the document, which
        // means the whole tree has been walked.
        if (node == top) break;
    }
    return text;
}

}  // namespace

// Takes JSON integers only: 3.0, "3", true and null all give none. The unsigned case comes first
// because is_number_integer is also true for unsigned values, and one above the int64 maximum
// would turn negative in the conversion; here it gives none.
std::optional<std::int64_t> json_int(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> row_int(const Json& row, std::string_view field) {
    const Json* v = field_of(row, field);
    return v ? json_int(*v) : std::nullopt;
}

std::optional<std::int64_t> row_id(const Json& row) {
    return row_int(row, "id");
}

// A text of nothing but white space counts as missing, so a caller that gets a value has at least
// one visible character after trimming.
std::optional<std::string> row_str(const Json& row, std::string_view field) {
    const std::string* s = string_of(row, field);
    if (!s) return std::nullopt;
    std::string_view t = trim_ws(*s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Odoo writes a set many2one as [id, name] and an empty one as false. [7, "Ana"] gives id 7 and
// that name; [7] is still accepted, with an empty name; false or a first element that is no
// integer gives none.
std::optional<Many2one> row_many2one(const Json& row, std::string_view field) {
    const Json* v = field_of(row, field);
    if (!v || !v->is_array() || v->empty()) return std::nullopt;
    auto id = json_int((*v)[0]);
    if (!id) return std::nullopt;
    Many2one out{*id, {}};
    if (v->size() > 1 && (*v)[1].is_string()) out.name = (*v)[1].get<std::string>();
    return out;
}

// Elements that are no integers are skipped; order and duplicates stay as they came.
std::vector<std::int64_t> row_ids(const Json& row, std::string_view field) {
    std::vector<std::int64_t> out;
    const Json* v = field_of(row, field);
    if (!v || !v->is_array()) return out;
    for (const Json& e : *v)
        if (auto id = json_int(e)) out.push_back(*id);
    return out;
}

bool field_set_contains(const FieldSet& fields, std::string_view field) {
    return fields.contains(field);
}

// Dates are compared as text, which follows time order for Odoo's fixed-width form. A row equal to
// the cursor is kept, so another record written in the same second isn't lost. The cursor must be
// a bare write_date: with a suffix such as "!" it would sort after its own second and refuse those
// rows.
std::optional<std::pair<std::int64_t, std::string>> row_cursor_after(const Json& row,
                                                                     std::optional<std::string_view> cursor) {
    auto id = row_id(row);
    const std::string* wd = string_of(row, "write_date");
    if (!id || !wd) return std::nullopt;
    if (cursor && std::string_view(*wd) < *cursor) return std::nullopt;
    return std::pair{*id, *wd};
}

// Sorts newest first: the keys are compared with a and b swapped. On equal dates the higher id
// leads, so id 9 comes before id 3. A row with no write_date has an empty key and goes last; a
// missing id counts as 0.
bool cmp_write_date_id(const Json& a, const Json& b) {
    auto key = [](const Json& row) {
        const std::string* wd = string_of(row, "write_date");
        return std::pair{wd ? std::string_view(*wd) : std::string_view(), row_id(row).value_or(0)};
    };
    return key(b) < key(a);
}

Domain& push_term(Domain& domain, std::string_view field, std::string_view op, Json value) {
    domain.emplace_back(DomainTriple{std::string(field), std::string(op), std::move(value)});
    return domain;
}
Domain& push_term_int(Domain& domain, std::string_view field, std::string_view op, std::int64_t value) {
    return push_term(domain, field, op, Json(value));
}
Domain& push_term_bool(Domain& domain, std::string_view field, std::string_view op, bool value) {
    return push_term(domain, field, op, Json(value));
}
Domain& push_term_str(Domain& domain, std::string_view field, std::string_view op, std::string_view value) {
    return push_term(domain, field, op, json_str(value));
}
Domain& push_term_text(Domain& domain, std::string_view field, std::string_view op, std::string value) {
    return push_term(domain, field, op, Json(std::move(value)));
}
// An empty id list still adds the term with [], which for "in" matches no record in Odoo rather
// than dropping the condition.
Domain& push_in_ids_term(Domain& domain, std::string_view field, std::string_view op,
                         const std::vector<std::int64_t>& ids) {
    return push_term(domain, field, op, ids_to_values(ids));
}
// Odoo domains are in prefix form, so appending a complete domain keeps its operators next to
// their own operands and joins the two with an implicit "and". The two arguments must be different
// objects, as a container can't insert its own range into itself.
Domain& extend_domain(Domain& domain, const Domain& more) {
    domain.insert(domain.end(), more.begin(), more.end());
    return domain;
}

Json json_str(std::string_view text) {
    return Json(std::string(text));
}

Json ids_to_values(const std::vector<std::int64_t>& ids) {
    // Starts as an explicit array because a default Json is null: no ids must give [].
    Json out = Json::array();
    for (auto id : ids) out.push_back(id);
    return out;
}

// Operators stay bare strings and conditions become three-element arrays, in the same order, since
// the prefix form depends on it: "|", id = 1, id = 2 becomes ["|", ["id", "=", 1], ["id", "=",
// 2]].
Json domain_to_value(const Domain& domain) {
    Json out = Json::array();
    for (const DomainTerm& term : domain) {
        if (const auto* op = std::get_if<std::string>(&term))
            out.push_back(*op);
        else {
            const auto& t = std::get<DomainTriple>(term);
            out.push_back(triple(t.field, t.op, t.value));
        }
    }
    return out;
}

// Metadata that is no object, such as a fresh null, is replaced by an empty object first, losing
// whatever it held. An existing key is overwritten.
void meta_set_value(Json& meta, std::string_view key, Json value) {
    if (!meta.is_object()) meta = Json::object();
    meta[std::string(key)] = std::move(value);
}
void meta_set_string(Json& meta, std::string_view key, std::string value) {
    meta_set_value(meta, key, Json(std::move(value)));
}
void meta_set_bool(Json& meta, std::string_view key, bool value) {
    meta_set_value(meta, key, Json(value));
}
void meta_set_count(Json& meta, std::string_view key, std::int64_t value) {
    meta_set_value(meta, key, Json(value));
}
void meta_set_count(Json& meta, std::string_view key, std::uint64_t value) {
    meta_set_value(meta, key, Json(value));
}
void meta_set_assignee_ids(Json& meta, const std::vector<std::int64_t>& ids) {
    meta_set_value(meta, "assignee_ids", ids_to_values(ids));
}
void meta_set_sole_assignee(Json& meta) {
    // The literal needs its exact type: a plain int would fit the signed and unsigned overloads
    // equally well and not compile.
    meta_set_count(meta, "assignee_count", std::int64_t{1});
}

// Removes the money fields from these two blocks alone and leaves the rest of each block in place.
// A missing block, or one that is no object, is passed over.
void strip_amounts(Json& meta) {
    if (!meta.is_object()) return;
    for (const char* block : {"document", "approval"}) {
        auto it = meta.find(block);
        if (it == meta.end() || !it->is_object()) continue;
        it->erase("amount");
        it->erase("currency");
    }
}

std::optional<UserLoginRow> parse_user_login_row(const Json& row) {
    auto id = row_id(row);
    auto name = row_str(row, "name");
    if (!id || !name) return std::nullopt;
    return UserLoginRow{*id, std::move(*name), row_str(row, "login")};
}

// Refused rows leave no gap, so positions in the result needn't match those in the input.
std::vector<UserLoginRow> parse_user_login_rows(const std::vector<Json>& rows) {
    std::vector<UserLoginRow> out;
    for (const Json& row : rows)
        if (auto r = parse_user_login_row(row)) out.push_back(std::move(*r));
    return out;
}

// Only the partner's id is kept, not its name. A user without a partner is still a valid row.
std::optional<UserPartnerRow> parse_user_partner_row(const Json& row) {
    auto id = row_id(row);
    auto name = row_str(row, "name");
    if (!id || !name) return std::nullopt;
    auto partner = row_many2one(row, "partner_id");
    return UserPartnerRow{*id, std::move(*name), partner ? std::optional(partner->id) : std::nullopt};
}

// A record without a picture still gives a row, with no avatar, so it can be told from a record
// that could not be read.
std::optional<AvatarRow> parse_avatar_row(const Json& row) {
    auto id = row_id(row);
    if (!id) return std::nullopt;
    const std::string* avatar = string_of(row, "avatar_128");
    return AvatarRow{*id, avatar ? std::optional(*avatar) : std::nullopt};
}

// Marks the row whose id equals current. With rows 3 and 5 and current 5, only the second is
// marked; with no current, none is.
std::optional<ChoiceRow> parse_id_name_row_with_current(const Json& row,
                                                        std::optional<std::int64_t> current) {
    auto id = row_id(row);
    auto name = row_str(row, "name");
    if (!id || !name) return std::nullopt;
    return ChoiceRow{Json(*id), std::move(*name), current && *current == *id};
}

std::optional<ChoiceRow> parse_id_name_row(const Json& row) {
    return parse_id_name_row_with_current(row, std::nullopt);
}

std::vector<ChoiceRow> parse_id_name_rows_with_current(const std::vector<Json>& rows,
                                                       std::optional<std::int64_t> current) {
    std::vector<ChoiceRow> out;
    for (const Json& row : rows)
        if (auto r = parse_id_name_row_with_current(row, current)) out.push_back(std::move(*r));
    return out;
}

std::vector<ChoiceRow> parse_id_name_rows(const std::vector<Json>& rows) {
    return parse_id_name_rows_with_current(rows, std::nullopt);
}

std::optional<CompanyProjectRow> parse_company_row(const Json& row) {
    auto id = row_id(row);
    auto name = row_str(row, "name");
    if (!id || !name) return std::nullopt;
    return CompanyProjectRow{*id, std::move(*name), row_many2one(row, "company_id")};
}

std::vector<std::int64_t> ids_of_rows(const std::vector<Json>& rows) {
    std::vector<std::int64_t> out;
    for (const Json& row : rows)
        if (auto id = row_id(row)) out.push_back(*id);
    return out;
}

// A row with no message_type is shown: an empty optional differs from both names.
bool shown_in_chatter(const Json& row) {
    const auto type = row_str(row, "message_type");
    return type != "notification" && type != "user_notification";
}

// Trims each line and drops the empty ones, so lines are joined by single breaks with none at
// either end. Line breaks already inside a text node split lines too. "\n Hola \n\nok\n" from the
// walk becomes "Hola\nok".
std::string html_to_text(std::string_view html) {
    const std::string decoded = html_text(html);
    std::string out;
    std::string_view rest = decoded;
    while (true) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_ws(line);
        if (!line.empty()) {
            if (!out.empty()) out.push_back('\n');
            out += line;
        }
        // Tested after the line is handled, so a last line without a closing break is kept.
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return out;
}

// Refuses no row: a missing id becomes 0, and a missing author, date or body leaves that field at
// its default, as does a date that can't be read. The date is converted to the given zone.
ChatterMessage parse_chatter_message(const Json& row, const TimeZone& zone) {
    ChatterMessage msg;
    msg.id = row_id(row).value_or(0);
    if (auto author = row_many2one(row, "author_id")) msg.author = author->name;
    if (const std::string* date = string_of(row, "date"))
        if (auto t = parse_odoo_datetime(*date)) msg.date = format_rfc3339(*t, zone);
    if (const std::string* body = string_of(row, "body")) msg.body = html_to_text(*body);
    return msg;
}

// Blank input gives none rather than an empty paragraph.
std::optional<std::string> text_to_note_html(std::string_view paragraph) {
    std::string_view p = trim_ws(paragraph);
    if (p.empty()) return std::nullopt;
    std::string body;
    while (true) {
        std::size_t nl = p.find('\n');
        // Each line is escaped before the break tag is added: markup the user typed shows as plain
        // text, while the tags added here stay real.
        body += html_escape_text(p.substr(0, nl));
        if (nl == std::string_view::npos) break;
        body += "<br>";
        p.remove_prefix(nl + 1);
    }
    return "<p>" + body + "</p>";
}

namespace {

OdooError bad_uid(std::string message) {
    // Built as a shape error, then given its own code so callers can tell a malformed uid from a
    // malformed answer.
    OdooError e = shape_error(std::move(message));
    e.code = ErrorCode::bad_uid;
    return e;
}

}  // namespace

// The instance must be present but is neither returned nor compared with anything.
// "main:project.task:42" gives "project.task" and 42; "main:project.task" fails for lack of an id,
// and "main:project.task:x" because its id is no number.
OdooResult<std::pair<std::string, std::int64_t>> parse_item_uid(std::string_view uid) {
    const ItemUid parts = ItemUid::split(uid);
    // Tested before the id because a text without ":" has neither part, and this message names the
    // first thing missing.
    if (!parts.has_instance) return std::unexpected(bad_uid(fmt::format("uid sin instancia: {}", uid)));
    if (!parts.has_id) return std::unexpected(bad_uid(fmt::format("uid sin id: {}", uid)));
    const auto id = parts.id();
    if (!id) return std::unexpected(bad_uid(fmt::format("id no numerico en {}", uid)));
    // The model is copied because the split parts are views into uid, which may not outlive the
    // result.
    return std::pair{std::string(parts.model), *id};
}

ClientState client_state_from_user(std::string tz, std::string lang) {
    ClientState state;
    state.tz = std::move(tz);
    state.lang = std::move(lang);
    return state;
}

// Looks at the top level only: a null inside a nested object or array isn't reported. Anything but
// an object gives an empty list.
std::vector<std::string> null_value_keys(const Json& object) {
    std::vector<std::string> out;
    if (!object.is_object()) return out;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it->is_null()) out.push_back(it.key());
    return out;
}

}  // namespace qv
