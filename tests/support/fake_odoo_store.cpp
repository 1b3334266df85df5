// The fake server's in-memory records: definitions, create/write/unlink, the wire form of values.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>
#include <utility>

#include "tests/support/fake_odoo.h"
#include "tests/support/fake_odoo_internal.h"

namespace qv::fake {

// ---------------------------------------------------------------------------------------------
// Field shorthands

namespace {

// Leaves string unset, so the label is filled in from the name when the field joins a model,
// either through add_model or add_field. Everything else not set here keeps the defaults of Field.
Field make(std::string name, std::string type, std::string relation = {}, std::string inverse = {}) {
    Field f;
    f.name = std::move(name);
    f.type = std::move(type);
    f.relation = std::move(relation);
    f.inverse = std::move(inverse);
    return f;
}

// Odoo's default label: "stage_id" -> "Stage", "date_deadline" -> "Date Deadline".
std::string label_of(const std::string& name) {
    // Only one suffix is cut, so "partner_ids" gives "Partner". A name such as "create_uid" ends
    // in "uid" without the underscore before "id", keeps its whole text and would read "Create
    // Uid".
    std::string base = name;
    if (base.ends_with("_ids"))
        base.resize(base.size() - 4);
    else if (base.ends_with("_id"))
        base.resize(base.size() - 3);
    // True at the beginning and after each underscore, so exactly the next character is
    // upper-cased; the rest of a word keeps its case.
    bool start = true;
    for (char& c : base) {
        if (c == '_') {
            c = ' ';
            start = true;
        } else if (start) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            start = false;
        }
    }
    return base;
}

// A posted body as Odoo's sanitizer writes it back: lxml serialises text with &, < and >
// escaped and nothing else, so a quote referenced in text is stored plain.
std::string sanitized_body(const std::string& html) {
    static constexpr std::pair<std::string_view, char> QUOTES[] = {
        {"&quot;", '"'}, {"&#34;", '"'}, {"&#x22;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}, {"&#x27;", '\''},
    };
    std::string out;
    // Quotes are decoded in text only. Inside a tag a reference such as &quot; may sit in an
    // attribute value, where a plain quote would end the value early.
    bool in_tag = false;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') in_tag = true;
        if (html[i] == '>') in_tag = false;
        // Matching starts at each ampersand of the input and decoded output is never scanned
        // again, so "&amp;quot;" comes out unchanged: its ampersand is followed by "amp;", which
        // is not in the table.
        if (!in_tag && html[i] == '&') {
            const std::string_view rest = std::string_view(html).substr(i);
            const auto* quote =
                std::ranges::find_if(QUOTES, [&](const auto& q) { return rest.starts_with(q.first); });
            if (quote != std::end(QUOTES)) {
                out.push_back(quote->second);
                // The loop adds one more step itself. For "&quot;", six characters long, i moves
                // by 5 here and by 1 in the loop header, landing just after the semicolon.
                i += quote->first.size() - 1;
                continue;
            }
        }
        out.push_back(html[i]);
    }
    return out;
}

// Value a stored field takes when nobody supplied one, used for new rows, for rows that exist when
// add_field runs, and for reads of a row lacking the key. A null default_value means none was
// declared. A boolean then starts false unless it is called "active", so new records are not
// archived; x2many fields start as an empty list and everything else as false, Odoo's empty value.
Json default_value(const Field& f) {
    if (!f.default_value.is_null()) return f.default_value;
    if (f.type == "boolean") return f.name == "active";
    if (f.type == "one2many" || f.type == "many2many") return Json::array();
    return false;
}

}  // namespace

Field char_field(std::string name) {
    return make(std::move(name), "char");
}
Field text_field(std::string name) {
    return make(std::move(name), "text");
}
Field html_field(std::string name) {
    return make(std::move(name), "html");
}
Field int_field(std::string name) {
    return make(std::move(name), "integer");
}
Field float_field(std::string name) {
    return make(std::move(name), "float");
}
Field monetary_field(std::string name) {
    return make(std::move(name), "monetary");
}
Field bool_field(std::string name) {
    return make(std::move(name), "boolean");
}
Field date_field(std::string name) {
    return make(std::move(name), "date");
}
Field datetime_field(std::string name) {
    return make(std::move(name), "datetime");
}
Field selection_field(std::string name, std::vector<std::pair<std::string, std::string>> values) {
    auto f = make(std::move(name), "selection");
    f.selection = std::move(values);
    return f;
}
Field many2one(std::string name, std::string comodel) {
    return make(std::move(name), "many2one", std::move(comodel));
}
Field one2many(std::string name, std::string comodel, std::string inverse, Json domain) {
    auto f = make(std::move(name), "one2many", std::move(comodel), std::move(inverse));
    f.domain = std::move(domain);
    return f;
}
Field many2many(std::string name, std::string comodel) {
    return make(std::move(name), "many2many", std::move(comodel));
}

// The inverse res_id holds a bare id, which could equally belong to a record of another model, so
// the extra domain on res_model restricts the list to activities of this one.
Field activity_ids(const std::string& model) {
    return one2many("activity_ids", "mail.activity", "res_id",
                    Json::array({Json::array({"res_model", "=", model})}));
}

Field activity_deadline(const std::string& model, bool mine) {
    Field f = date_field(mine ? "my_activity_date_deadline" : "activity_date_deadline");
    // Unstored, so create and write leave it out of the row and wire_value calls compute_for on
    // each read. The result therefore follows changes to the activities without any refresh.
    f.store = false;
    f.readonly = true;
    // The model name and the flag are captured by copy because the function outlives this call
    // inside the field definition.
    f.compute_for = [model, mine](const Store& store, Id id, Id uid) -> Json {
        // As mail.activity.mixin: the first of activity_ids, which are ordered by deadline.
        Json domain = Json::array({Json::array({"res_model", "=", model}), Json::array({"res_id", "=", id})});
        if (mine) domain.push_back(Json::array({"user_id", "=", uid}));
        SearchOptions opts;
        opts.order = "date_deadline asc, id asc";
        opts.limit = 1;
        auto found = store.search("mail.activity", domain, opts);
        // A failed search, for instance when the database has no mail.activity model, reads the
        // same as a record without activities: false.
        if (!found || found->empty()) return false;
        return store.value("mail.activity", found->front(), "date_deadline");
    };
    return f;
}

// Takes and returns the field by value, as required() does, so the two can be nested around a
// shorthand in either order.
Field with_default(Field f, Json value) {
    f.default_value = std::move(value);
    return f;
}

Field required(Field f) {
    f.required = true;
    return f;
}

bool Access::allows(Op op) const {
    switch (op) {
        case Op::read:
            return read;
        case Op::write:
            return write;
        case Op::create:
            return create;
        case Op::unlink:
            return unlink;
    }
    // Reached only for a value outside the listed operations, which is refused.
    return false;
}

// ---------------------------------------------------------------------------------------------
// Errors

namespace {
RpcError err(std::string name, std::string message) {
    return RpcError{std::move(name), std::move(message)};
}
}  // namespace

RpcError RpcError::access_denied(std::string message) {
    return err("odoo.exceptions.AccessDenied", std::move(message));
}
RpcError RpcError::too_many_login_failures() {
    return access_denied("Too many login failures, please wait a bit before trying again.");
}
RpcError RpcError::access_error(std::string message) {
    return err("odoo.exceptions.AccessError", std::move(message));
}
RpcError RpcError::access_error(const std::string& model, const std::string& description, Op op) {
    const char* verb = op == Op::read     ? "access"
                       : op == Op::write  ? "modify"
                       : op == Op::create ? "create"
                                          : "delete";
    // The description falls back to the model name when empty, so the quoted part of the message
    // is never blank.
    return access_error(fmt::format(
        "You are not allowed to {} '{}' ({}) records.\n\nNo group currently allows this operation.\n\n"
        "Contact your administrator to request access if necessary.",
        verb, description.empty() ? model : description, model));
}
RpcError RpcError::model_missing(const std::string& model) {
    return err("odoo.exceptions.UserError", fmt::format("Object {} doesn't exist", model));
}
RpcError RpcError::missing_error(const std::string& model, const std::vector<Id>& ids, Id uid) {
    // Python's repr of the ids tuple: (42,) or (42, 43)
    std::string tuple = fmt::format("{}", fmt::join(ids, ", "));
    if (ids.size() == 1) tuple += ",";
    return err("odoo.exceptions.MissingError",
               fmt::format("Record does not exist or has been deleted.\n(Record: {}({}), User: {})", model,
                           tuple, uid));
}
RpcError RpcError::redirect_warning(std::string message, Json action, std::string button) {
    // The action as Python writes a dict: single quotes, False and None.
    std::string action_text = action.dump();
    // Order matters: the quotes are replaced first because the last two patterns look for single
    // quotes. The compact dump {"a":false,"b":null} becomes {'a':false,'b':null}, then
    // {'a':False,'b':None}, and finally {'a': False,'b': None}.
    for (auto [from, to] : {std::pair{"\"", "'"}, std::pair{"false", "False"}, std::pair{"true", "True"},
                            std::pair{"null", "None"}, std::pair{"':", "': "}, std::pair{"',", "', "}})
        for (std::size_t at = action_text.find(from); at != std::string::npos;
             at = action_text.find(from, at + std::string_view(to).size()))
            action_text.replace(at, std::string_view(from).size(), to);
    RpcError e =
        err("odoo.exceptions.RedirectWarning", fmt::format("{}\n{}\n{}\nNone", message, action_text, button));
    // The action is moved only now, after its dump has been taken for the message. The arguments
    // carry it as structured JSON, while the message holds the Python-like text.
    e.arguments = Json::array({message, std::move(action), button, nullptr});
    return e;
}
RpcError RpcError::user_error(std::string message) {
    return err("odoo.exceptions.UserError", std::move(message));
}
RpcError RpcError::validation_error(std::string message) {
    return err("odoo.exceptions.ValidationError", std::move(message));
}
RpcError RpcError::bad_field(const std::string& model, const std::string& field) {
    return value_error(fmt::format("Invalid field '{}' on model '{}'", field, model));
}
RpcError RpcError::value_error(std::string message) {
    return err("builtins.ValueError", std::move(message));
}

// ---------------------------------------------------------------------------------------------
// Definitions

namespace {

// Gives every model the columns Odoo adds by itself. Each one is added only if the definition has
// no field of that name, so a model may declare its own version, and the final loop labels all
// fields still without one.
void add_magic_fields(Model& m) {
    auto has = [&](const std::string& n) {
        return std::ranges::any_of(m.fields, [&](const Field& f) { return f.name == n; });
    };
    if (!has("id")) {
        auto f = int_field("id");
        // Set by hand because label_of would produce "Id".
        f.string = "ID";
        f.readonly = true;
        m.fields.insert(m.fields.begin(), f);
    }
    if (!has("display_name")) {
        auto f = char_field("display_name");
        // Being unstored is what makes wire_value derive the name through Store::display_name. A
        // model that declares its own stored display_name is read from the row instead.
        f.store = false;
        f.readonly = true;
        m.fields.push_back(f);
    }
    for (const char* n : {"create_uid", "create_date", "write_uid", "write_date"}) {
        if (has(n)) continue;
        std::string name = n;
        auto f = name.ends_with("_uid") ? many2one(name, "res.users") : datetime_field(name);
        f.string = name == "create_uid"    ? "Created by"
                   : name == "create_date" ? "Created on"
                   : name == "write_uid"   ? "Last Updated by"
                                           : "Last Updated on";
        f.readonly = true;
        m.fields.push_back(f);
    }
    for (auto& f : m.fields)
        if (f.string.empty()) f.string = label_of(f.name);
}

}  // namespace

// Registering a name again replaces the whole table, rows included, and numbering restarts at 1.
// The name is copied before the model is moved into the table.
void Store::add_model(Model model) {
    add_magic_fields(model);
    if (model.description.empty()) model.description = model.name;
    auto name = model.name;
    tables_[name] = Table{std::move(model), {}, 1};
}

// The rows go with the definition. Fields of other models that point here stay defined; their
// many2one values then read as false and their stored lists as empty, since wire_value drops
// targets that do not exist.
void Store::remove_model(const std::string& name) {
    tables_.erase(name);
}

// Works on a model that already has records. A field of the same name is replaced, and every
// existing row receives the default, overwriting its former value. An unknown model is ignored
// silently.
void Store::add_field(const std::string& model, Field field) {
    auto* t = table(model);
    if (!t) return;
    if (field.string.empty()) field.string = label_of(field.name);
    std::erase_if(t->def.fields, [&](const Field& f) { return f.name == field.name; });
    // A one2many with an inverse has no value in the row, because its ids are searched from the
    // child records, so there is nothing to fill in.
    for (auto& [id, row] : t->rows)
        if (field.store && !computed_one2many(field)) row[field.name] = default_value(field);
    t->def.fields.push_back(std::move(field));
}

// Both the definition and the stored values are dropped, which keeps rows free of keys that no
// field describes.
void Store::remove_field(const std::string& model, const std::string& field) {
    if (auto* t = table(model)) {
        std::erase_if(t->def.fields, [&](const Field& f) { return f.name == field; });
        for (auto& [id, row] : t->rows) row.erase(field);
    }
}

void Store::set_company_rule(const std::string& model, bool on) {
    if (auto* t = table(model)) t->def.company_rule = on;
}

bool Store::has_model(const std::string& name) const {
    return tables_.contains(name);
}

const Model* Store::model(const std::string& name) const {
    auto* t = table(name);
    return t ? &t->def : nullptr;
}

const Field* Store::field(const std::string& model, const std::string& name) const {
    auto* t = table(model);
    return t ? find_field(t->def, name) : nullptr;
}

const Store::Table* Store::table(const std::string& name) const {
    auto it = tables_.find(name);
    return it == tables_.end() ? nullptr : &it->second;
}

Store::Table* Store::table(const std::string& name) {
    auto it = tables_.find(name);
    return it == tables_.end() ? nullptr : &it->second;
}

// Returns null for an unknown name. The pointer refers into the model's own field list, so it must
// not be kept across add_field, remove_field or a replacement of the model.
const Field* find_field(const Model& m, const std::string& name) {
    for (const auto& f : m.fields)
        if (f.name == name) return &f;
    return nullptr;
}

bool is_relational(const Field& f) {
    return f.type == "many2one" || f.type == "one2many" || f.type == "many2many";
}

bool is_x2many(const Field& f) {
    return f.type == "one2many" || f.type == "many2many";
}

// Separates the two kinds of one2many. With an inverse, the link lives in the child's inverse
// field and the parent row stores nothing; without one, the parent row holds a list of ids just as
// for a many2many.
bool computed_one2many(const Field& f) {
    return f.type == "one2many" && !f.inverse.empty();
}

// Domain terms listed side by side are joined with "and", so the field's own domain narrows the
// inverse match. For activity_ids on record 7 of a model M this gives
// [["res_id","=",7],["res_model","=",M]].
Json inverse_domain(const Field& f, Id id) {
    Json domain = Json::array({Json::array({f.inverse, "=", id})});
    if (f.domain.is_array())
        for (const auto& term : f.domain) domain.push_back(term);
    return domain;
}

// False doubles as Odoo's "not set" for every type but boolean, where it is a real value. Zero, an
// empty string and an empty list count as set, which matters for the mandatory-field checks in
// create and write.
bool is_empty_value(const Field& f, const Json& v) {
    if (f.type == "boolean") return false;
    return v.is_null() || (v.is_boolean() && !v.get<bool>());
}

// A lone integer becomes a list of one, and anything that is not an integer is skipped without an
// error, so 5 gives [5] and [1,"x",3] gives [1,3].
std::vector<Id> id_list(const Json& v) {
    std::vector<Id> out;
    if (v.is_number_integer()) out.push_back(v.get<Id>());
    if (v.is_array())
        for (const auto& e : v)
            if (e.is_number_integer()) out.push_back(e.get<Id>());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Values

namespace {

// Checks the shape only: ten characters, dashes at positions 4 and 7, digits elsewhere. Month and
// day are not compared with a calendar. The length test must come first, since the indexing relies
// on it.
bool valid_date(const std::string& s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

bool valid_datetime(const std::string& s) {
    if (s.size() != 19 || !valid_date(s.substr(0, 10)) || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return false;
    for (size_t i : {11, 12, 14, 15, 17, 18})
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

}  // namespace

// Turns a value sent by a client into the one form the row keeps, or into a ValueError. Boolean is
// handled before the empty check because its false is a value; for the other types null and false
// both become false. wire_value does the opposite conversion on reading.
Rpc<Json> Store::stored_value(const Table& t, const Field& f, const Json& v) const {
    auto wrong = [&] {
        return std::unexpected(
            RpcError::value_error(fmt::format("Wrong value for {}.{}: {}", t.def.name, f.name, v.dump())));
    };
    const bool empty = v.is_null() || (v.is_boolean() && !v.get<bool>());
    if (f.type == "boolean") {
        if (v.is_boolean()) return v;
        if (v.is_null()) return Json(false);
        if (v.is_number()) return Json(v.get<double>() != 0);
        return wrong();
    }
    if (empty) return Json(false);
    if (f.type == "many2one") {
        Id id = 0;
        if (v.is_number_integer())
            id = v.get<Id>();
        else if (v.is_array() && !v.empty() && v[0].is_number_integer())
            id = v[0].get<Id>();
        else
            return wrong();
        return Json(id);
    }
    if (f.type == "integer") {
        if (v.is_number_integer()) return v;
        // The cast drops the fraction towards zero: 3.7 is stored as 3 and -3.7 as -3.
        if (v.is_number_float()) return Json(static_cast<Id>(v.get<double>()));
        return wrong();
    }
    if (f.type == "float" || f.type == "monetary") {
        if (v.is_number()) return Json(v.get<double>());
        return wrong();
    }
    if (!v.is_string()) return wrong();
    const auto& s = v.get_ref<const std::string&>();
    if (f.type == "date" && !valid_date(s))
        return std::unexpected(
            RpcError::value_error(fmt::format("time data '{}' does not match format '%Y-%m-%d'", s)));
    if (f.type == "datetime" && !valid_datetime(s)) {
        // A bare date is accepted for a datetime and means midnight, so "2024-05-01" is stored as
        // "2024-05-01 00:00:00".
        if (valid_date(s)) return Json(s + " 00:00:00");
        return std::unexpected(RpcError::value_error(
            fmt::format("time data '{}' does not match format '%Y-%m-%d %H:%M:%S'", s)));
    }
    // A selection declared without choices accepts any string; otherwise the value must equal one
    // of the keys, not a label.
    if (f.type == "selection" && !f.selection.empty() &&
        std::ranges::none_of(f.selection, [&](const auto& p) { return p.first == s; }))
        return std::unexpected(
            RpcError::value_error(fmt::format("Wrong value for {}.{}: '{}'", t.def.name, f.name, s)));
    // What remains is a string that passed its checks, or one of a type without any, such as char,
    // text or html. It is kept as received.
    return v;
}

// Uses the model's rec_name field when the row holds a string there. A missing record or an unset
// name gives "model,id", for example "res.partner,7"; an unknown model gives an empty string.
std::string Store::display_name(const std::string& model, Id id) const {
    auto* t = table(model);
    if (!t) return {};
    auto it = t->rows.find(id);
    if (it != t->rows.end()) {
        auto v = it->second.find(t->def.rec_name);
        if (v != it->second.end() && v->is_string()) {
            // As res.partner's complete name: a contact of a company reads "Company, Name".
            if (model == "res.partner" && it->second.value("is_company", Json(false)) != true) {
                const Json parent = it->second.value("parent_id", Json(false));
                // The existence check must precede rows.at, which throws for an id that is not
                // there. Only the direct parent's name is used, so the prefix never grows beyond
                // one level.
                if (parent.is_number_integer() && exists(model, parent.get<Id>())) {
                    const Json company = t->rows.at(parent.get<Id>()).value("name", Json(false));
                    if (company.is_string())
                        return fmt::format("{}, {}", company.get<std::string>(), v->get<std::string>());
                }
            }
            return v->get<std::string>();
        }
    }
    return fmt::format("{},{}", model, id);
}

// A failed search, for instance on an unknown comodel, counts as no children. The active_test flag
// lets reads leave out archived children while apply_x2many still sees them as linked.
std::vector<Id> Store::one2many_ids(const Table& t, Id id, const Field& f, bool active_test) const {
    (void)t;
    if (!computed_one2many(f)) return {};
    auto domain = inverse_domain(f, id);
    SearchOptions opts;
    opts.active_test = active_test;
    return search(f.relation, domain, opts).value_or(std::vector<Id>{});
}

// Builds the value a client receives. The order of the tests matters: the id comes from the row's
// key, and computed fields, an unstored display_name and inverse-based one2many fields have no
// entry in the row, so they must be answered before the lookup.
Json Store::wire_value(const Table& t, const Json& row, Id id, const Field& f, Id uid) const {
    if (f.name == "id") return id;
    if (f.compute_for) return f.compute_for(*this, id, uid);
    if (f.name == "display_name" && !f.store) return display_name(t.def.name, id);
    if (computed_one2many(f)) return one2many_ids(t, id, f, true);
    auto it = row.find(f.name);
    Json v = it == row.end() ? default_value(f) : *it;
    if (f.type == "many2one") {
        // A link whose target is gone reads as false, so a client never gets a pair naming a
        // deleted record.
        if (!v.is_number_integer() || !exists(f.relation, v.get<Id>())) return false;
        return Json::array({v, display_name(f.relation, v.get<Id>())});
    }
    if (is_x2many(f)) {
        Json out = Json::array();
        for (Id x : id_list(v))
            if (exists(f.relation, x)) out.push_back(x);
        return out;
    }
    // Numbers have no empty state on the wire: an unset integer is sent as 0 and an unset float or
    // monetary as 0.0, although the row holds false.
    if (f.type == "integer") return is_empty_value(f, v) ? Json(0) : v;
    if (f.type == "float" || f.type == "monetary") return is_empty_value(f, v) ? Json(0.0) : v;
    if (f.type == "boolean") return v.is_boolean() ? v : Json(false);
    return is_empty_value(f, v) ? Json(false) : v;
}

// Single-field shortcut over wire_value, so a many2one comes back as a pair. An unknown model,
// record or field yields false, which the caller cannot tell from an unset field.
Json Store::value(const std::string& model, Id id, const std::string& field) const {
    auto* t = table(model);
    if (!t) return false;
    auto row = t->rows.find(id);
    auto* f = find_field(t->def, field);
    if (row == t->rows.end() || !f) return false;
    return wire_value(*t, row->second, id, *f);
}

bool Store::exists(const std::string& model, Id id) const {
    auto* t = table(model);
    return t && t->rows.contains(id);
}

// ---------------------------------------------------------------------------------------------
// create / write / unlink

Rpc<void> Store::apply_x2many(Table& t, Id id, const Field& f, const Json& v, Id uid, const std::string& now,
                              std::vector<std::pair<std::string, Id>>& touched) {
    // Past this point the table is looked up again by name at each use, because create, write and
    // unlink on the comodel may work on the same tables.
    const std::string model = t.def.name;  // `t` may move when a command creates records
    auto current = [&]() -> std::vector<Id> {
        // Archived children are included here. Otherwise replacing or clearing the list would
        // leave them attached to the parent.
        if (computed_one2many(f)) return one2many_ids(*table(model), id, f, false);
        return id_list(table(model)->rows[id][f.name]);
    };
    // Makes the relation hold exactly these ids; most commands end in it. A stored list is simply
    // overwritten. For an inverse-based one2many the children are edited instead: going from {3,5}
    // to {5,9} sets the inverse of 3 to false, then that of 5 and 9 to this record.
    auto set_ids = [&](const std::vector<Id>& ids) -> Rpc<void> {
        if (!computed_one2many(f)) {
            Json arr = Json::array();
            for (Id x : ids) arr.push_back(x);
            table(model)->rows[id][f.name] = arr;
            return {};
        }
        for (Id old : current())
            if (std::ranges::find(ids, old) == ids.end())
                if (auto r = write(f.relation, {old}, Json{{f.inverse, false}}, uid, now); !r) return r;
        if (!ids.empty())
            if (auto r = write(f.relation, ids, Json{{f.inverse, id}}, uid, now); !r) return r;
        return {};
    };
    // Null or false clears the relation, the same as command 5.
    if (v.is_null() || (v.is_boolean() && !v.get<bool>())) return set_ids({});
    if (!v.is_array())
        return std::unexpected(
            RpcError::value_error(fmt::format("Wrong value for {}.{}: {}", model, f.name, v.dump())));
    // A plain list of ids replaces the relation, like command 6. An empty array passes this test
    // as well and therefore clears it.
    if (std::ranges::all_of(v, [](const Json& e) { return e.is_number_integer(); }))
        return set_ids(id_list(v));
    for (const auto& cmd : v) {
        if (!cmd.is_array() || cmd.empty() || !cmd[0].is_number_integer())
            return std::unexpected(RpcError::value_error(
                fmt::format("Invalid command {} for {}.{}", cmd.dump(), model, f.name)));
        const int code = cmd[0].get<int>();
        // Zero stands for an id that was left out or is not an integer; vals likewise falls back
        // to an empty object, so short commands can be read without further checks.
        const Id other = cmd.size() > 1 && cmd[1].is_number_integer() ? cmd[1].get<Id>() : 0;
        const Json vals = cmd.size() > 2 && cmd[2].is_object() ? cmd[2] : Json::object();
        // Read afresh for each command, so that a command sees the effect of those before it.
        auto ids = current();
        switch (code) {
            case 0: {
                Json child = vals;
                // The link is part of the new child's values from the start, which lets a required
                // inverse field pass the check in create. It also overrides any inverse the client
                // sent.
                if (computed_one2many(f)) child[f.inverse] = id;
                auto created = create(f.relation, child, uid, now);
                if (!created) return std::unexpected(created.error());
                touched.emplace_back(f.relation, *created);
                // With an inverse the child is already linked. A stored list needs the new id
                // appended: [3] becomes [3,8] when the child got id 8.
                if (!computed_one2many(f)) {
                    ids.push_back(*created);
                    if (auto r = set_ids(ids); !r) return r;
                }
                break;
            }
            case 1:
                if (auto r = write(f.relation, {other}, vals, uid, now); !r) return r;
                break;
            case 2:
                // Detached first and deleted afterwards. Command 3 below does only the first half
                // and leaves the record in place.
                std::erase(ids, other);
                if (auto r = set_ids(ids); !r) return r;
                if (auto r = unlink(f.relation, {other}); !r) return r;
                break;
            case 3:
                std::erase(ids, other);
                if (auto r = set_ids(ids); !r) return r;
                break;
            case 4:
                // Linking an id that is already present adds no duplicate: with [3,5], command
                // [4,5] changes nothing and [4,9] gives [3,5,9].
                if (std::ranges::find(ids, other) == ids.end()) ids.push_back(other);
                if (auto r = set_ids(ids); !r) return r;
                break;
            case 5:
                if (auto r = set_ids({}); !r) return r;
                break;
            case 6:
                // The ids are the third element, so [6,0,[2,4]] leaves exactly 2 and 4. Without a
                // third element the relation is emptied.
                if (auto r = set_ids(cmd.size() > 2 ? id_list(cmd[2]) : std::vector<Id>{}); !r) return r;
                break;
            default:
                return std::unexpected(RpcError::value_error(
                    fmt::format("Invalid command {} for {}.{}", cmd.dump(), model, f.name)));
        }
    }
    return {};
}

// Works in stages: check the names, choose the id, fill a row with defaults, lay the given values
// over it, check mandatory fields, and only then insert. The x2many values come last since they
// need the record to exist.
Rpc<Id> Store::create(const std::string& model, const Json& values, Id uid, const std::string& now) {
    auto* t = table(model);
    if (!t) return std::unexpected(RpcError::model_missing(model));
    if (!values.is_object())
        return std::unexpected(
            RpcError::value_error(fmt::format("create() of {} takes an object of values", model)));
    // Unknown names are rejected before an id is used up; later failures, such as a wrong value,
    // leave a gap in the numbering.
    for (auto it = values.begin(); it != values.end(); ++it)
        if (!find_field(t->def, it.key())) return std::unexpected(RpcError::bad_field(model, it.key()));

    Id id = t->next_id;
    if (auto it = values.find("id"); it != values.end() && it->is_number_integer()) id = it->get<Id>();
    if (t->rows.contains(id))
        return std::unexpected(
            RpcError::validation_error(fmt::format("{} record {} already exists", model, id)));
    // Keeps the counter above every id in use, including ones chosen by the caller. With next_id
    // 3, an explicit id 10 moves it to 11, and a later explicit 5 leaves it at 11.
    t->next_id = std::max(t->next_id, id + 1);

    Json row = Json::object();
    for (const auto& f : t->def.fields) {
        if (!f.store || computed_one2many(f) || f.name == "id") continue;
        row[f.name] = default_value(f);
    }
    // The stamps are set before the caller's values are applied, so a create_date passed in values
    // takes the place of now.
    row["create_date"] = now;
    row["write_date"] = now;
    // A uid of zero or less stands for no user and is stored as false, the empty many2one.
    row["create_uid"] = uid > 0 ? Json(uid) : Json(false);
    row["write_uid"] = row["create_uid"];
    std::vector<std::pair<const Field*, Json>> later;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const Field& f = *find_field(t->def, it.key());
        if (f.name == "id" || !f.store) continue;
        if (is_x2many(f)) {
            // Held back because the commands write to this record's row or put its id into child
            // records, and the row is not in the table yet.
            later.emplace_back(&f, it.value());
            continue;
        }
        auto v = stored_value(*t, f, it.value());
        if (!v) return std::unexpected(v.error());
        row[f.name] = *v;
    }
    // Checked on the finished row, so a default satisfies a mandatory field that the caller left
    // out. The x2many fields are exempt, as their values have not been applied.
    for (const auto& f : t->def.fields)
        if (f.required && is_empty_value(f, row.value(f.name, Json(false))) && !is_x2many(f))
            return std::unexpected(RpcError::validation_error(fmt::format(
                "The operation cannot be completed:\n- Create/update: a mandatory field is not set.\n"
                "- Delete: another model requires the record being deleted. If possible, archive it "
                "instead.\n\n"
                "Model: {} ({})\nField: {} ({})\n",
                t->def.description, model, f.string, f.name)));
    // The model's hook can adjust the row before it is stored. At this moment stored lists still
    // hold their defaults, not the values sent with this call.
    if (t->def.compute) t->def.compute(row);
    t->rows[id] = std::move(row);
    std::vector<std::pair<std::string, Id>> touched;
    for (const auto& [f, v] : later) {
        auto r = apply_x2many(*table(model), id, *f, v, uid, now, touched);
        if (!r) {
            // A record whose list values were refused must not remain, so the row inserted above
            // is taken out again before the error is returned.
            table(model)->rows.erase(id);
            return std::unexpected(r.error());
        }
    }
    return id;
}

// All ids, field names and scalar values are checked before the first row changes, so an error in
// any of these leaves the records untouched. Values for id and for unstored fields are accepted
// and ignored.
Rpc<void> Store::write(const std::string& model, const std::vector<Id>& ids, const Json& values, Id uid,
                       const std::string& now) {
    auto* t = table(model);
    if (!t) return std::unexpected(RpcError::model_missing(model));
    if (!values.is_object())
        return std::unexpected(
            RpcError::value_error(fmt::format("write() of {} takes an object of values", model)));
    std::vector<Id> missing;
    for (Id id : ids)
        if (!t->rows.contains(id)) missing.push_back(id);
    if (!missing.empty()) return std::unexpected(RpcError::missing_error(model, missing, uid));
    std::vector<std::pair<const Field*, Json>> scalars, lists;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const Field* f = find_field(t->def, it.key());
        if (!f) return std::unexpected(RpcError::bad_field(model, it.key()));
        if (f->name == "id" || !f->store) continue;
        if (is_x2many(*f)) {
            lists.emplace_back(f, it.value());
            continue;
        }
        auto v = stored_value(*t, *f, it.value());
        if (!v) return std::unexpected(v.error());
        // Only fields named in values are checked: a partial write may not empty a mandatory
        // field, but it does not complain about others.
        if (f->required && is_empty_value(*f, *v))
            return std::unexpected(RpcError::validation_error(fmt::format(
                "The operation cannot be completed:\n- Create/update: a mandatory field is not set.\n"
                "- Delete: another model requires the record being deleted. If possible, archive it "
                "instead.\n\n"
                "Model: {} ({})\nField: {} ({})\n",
                t->def.description, model, f->string, f->name)));
        scalars.emplace_back(f, *v);
    }
    std::vector<std::pair<std::string, Id>> touched;
    // For each record the order is stamps, scalars, lists, then the model's hook, so the hook sees
    // the new values. An empty id list passes the checks above and changes nothing.
    for (Id id : ids) {
        auto& row = table(model)->rows[id];
        row["write_date"] = now;
        row["write_uid"] = uid > 0 ? Json(uid) : Json(false);
        for (const auto& [f, v] : scalars) row[f->name] = v;
        for (const auto& [f, v] : lists)
            if (auto r = apply_x2many(*table(model), id, *f, v, uid, now, touched); !r) return r;
        // The row is fetched again rather than reusing the reference above, which may no longer be
        // valid after the list commands created or removed records.
        if (const auto& compute = table(model)->def.compute) compute(table(model)->rows[id]);
    }
    return {};
}

// Either every id exists or nothing is deleted. A repeated id is harmless, since erasing it a
// second time does nothing.
Rpc<void> Store::unlink(const std::string& model, const std::vector<Id>& ids) {
    auto* t = table(model);
    if (!t) return std::unexpected(RpcError::model_missing(model));
    std::vector<Id> missing;
    for (Id id : ids)
        if (!t->rows.contains(id)) missing.push_back(id);
    // No uid is passed to this method, so the message names user 1.
    if (!missing.empty()) return std::unexpected(RpcError::missing_error(model, missing, 1));
    for (Id id : ids) t->rows.erase(id);
    // The relation rows of many2many fields go with the record; many2one values that pointed to it
    // read as false from now on (Odoo's default "set null").
    for (auto& [name, other] : tables_)
        for (const auto& f : other.def.fields) {
            // Every table is visited, the model's own included, so self-references such as a
            // parent link are cleaned too. A plain integer such as a res_id has no relation and
            // keeps its number.
            if (f.relation != model || !f.store) continue;
            for (auto& [rid, row] : other.rows) {
                auto it = row.find(f.name);
                // An inverse-based one2many has no key in the row and stops here; its children are
                // found by searching, so no list needs cleaning.
                if (it == row.end()) continue;
                if (f.type == "many2many" || (f.type == "one2many" && !computed_one2many(f))) {
                    Json kept = Json::array();
                    // The list is rebuilt without the deleted ids and keeps its order: removing 4
                    // from [2,4,6] leaves [2,6].
                    for (Id x : id_list(*it))
                        if (std::ranges::find(ids, x) == ids.end()) kept.push_back(x);
                    *it = kept;
                } else if (f.type == "many2one" && it->is_number_integer() &&
                           std::ranges::find(ids, it->get<Id>()) != ids.end()) {
                    *it = false;
                }
            }
        }
    return {};
}

// ---------------------------------------------------------------------------------------------
// read / fields_get

Rpc<Json> Store::read(const std::string& model, const std::vector<Id>& ids,
                      const std::vector<std::string>& fields, Id uid) const {
    // Checks run in the order model, field names, records, so a bad field name is reported even
    // when the ids are missing too. A single missing id fails the whole read.
    auto* t = table(model);
    if (!t) return std::unexpected(RpcError::model_missing(model));
    std::vector<const Field*> wanted;
    if (fields.empty()) {
        // No field names means all fields, computed ones included. The id is skipped in both
        // branches because each record gets it anyway.
        for (const auto& f : t->def.fields)
            if (f.name != "id") wanted.push_back(&f);
    } else {
        for (const auto& name : fields) {
            const Field* f = find_field(t->def, name);
            if (!f) return std::unexpected(RpcError::bad_field(model, name));
            if (f->name != "id") wanted.push_back(f);
        }
    }
    std::vector<Id> missing;
    for (Id id : ids)
        if (!t->rows.contains(id)) missing.push_back(id);
    if (!missing.empty()) return std::unexpected(RpcError::missing_error(model, missing, 1));
    Json out = Json::array();
    // Results follow the order of ids, and a repeated id gives a repeated record.
    for (Id id : ids) {
        const auto& row = t->rows.at(id);
        Json rec = Json::object();
        rec["id"] = id;
        for (const Field* f : wanted) rec[f->name] = wire_value(*t, row, id, *f, uid);
        out.push_back(std::move(rec));
    }
    return out;
}

// Describes the model's fields as a JSON object keyed by field name. An unknown model gives an
// empty object rather than an error.
Json Store::fields_get(const std::string& model, const Json& allfields, const Json& attributes) const {
    Json out = Json::object();
    auto* t = table(model);
    if (!t) return out;
    auto listed = [](const Json& list, const std::string& name) {
        // Anything but a non-empty array means no filter, so false, null and [] all select every
        // field.
        if (!list.is_array() || list.empty()) return true;
        return std::ranges::any_of(
            list, [&](const Json& e) { return e.is_string() && e.get<std::string>() == name; });
    };
    for (const auto& f : t->def.fields) {
        if (!listed(allfields, f.name)) continue;
        Json d = Json::object();
        d["type"] = f.type;
        d["string"] = f.string;
        d["help"] = false;
        d["store"] = f.store;
        d["required"] = f.required;
        d["readonly"] = f.readonly;
        d["searchable"] = true;
        // Sorting needs one stored value per record, which rules out unstored fields and lists.
        d["sortable"] = f.store && !is_x2many(f);
        if (is_relational(f)) d["relation"] = f.relation;
        // Present only where an inverse exists; a one2many stored as a list has no field on the
        // other side to name.
        if (computed_one2many(f)) d["relation_field"] = f.inverse;
        if (f.type == "selection") {
            Json sel = Json::array();
            for (const auto& [v, l] : f.selection) sel.push_back(Json::array({v, l}));
            d["selection"] = sel;
        }
        // Keeps just the requested attributes that exist, so ["type","relation"] on a char field
        // yields only its type. An empty request keeps everything.
        if (attributes.is_array() && !attributes.empty()) {
            Json kept = Json::object();
            for (const auto& a : attributes)
                if (a.is_string() && d.contains(a.get<std::string>()))
                    kept[a.get<std::string>()] = d[a.get<std::string>()];
            d = std::move(kept);
        }
        out[f.name] = std::move(d);
    }
    return out;
}

// Decides in order: an unknown user has no rights, an entry set for this user and model wins next,
// then the ir.model rule applies, and whatever is left gets the defaults of Access. An explicit
// entry can thus open ir.model to a user outside both groups.
Access Store::access(Id uid, const std::string& model) const {
    auto u = users_.find(uid);
    if (u == users_.end()) return Access::none();
    auto a = u->second.access.find(model);
    if (a != u->second.access.end()) return a->second;
    // As Odoo's access rules: the models' registry is for the administrators alone.
    if (model == "ir.model" && !u->second.groups.contains("base.group_erp_manager") &&
        !u->second.groups.contains("base.group_system"))
        return Access::none();
    return Access{};
}

Rpc<Id> Store::post_message(const std::string& model, Id res_id, const Json& kwargs, Id uid,
                            const std::string& now) {
    // The target record is checked first because the message refers to it only by model name and
    // number, and create would not notice a missing one.
    if (!exists(model, res_id)) return std::unexpected(RpcError::missing_error(model, {res_id}, uid));
    if (!has_model("mail.message")) return std::unexpected(RpcError::model_missing("mail.message"));
    Json author = false;
    if (auto* users = table("res.users")) {
        auto u = users->rows.find(uid);
        // The author is the partner linked to the posting user. It stays false if there is no
        // users table, no such user or no partner.
        if (u != users->rows.end()) author = u->second.value("partner_id", Json(false));
    }
    Json msg = Json::object();
    msg["model"] = model;
    msg["res_id"] = res_id;
    msg["body"] = kwargs.value("body", Json(""));
    if (msg["body"].is_string()) msg["body"] = sanitized_body(msg["body"].get<std::string>());
    msg["subject"] = kwargs.value("subject", Json(false));
    msg["message_type"] = kwargs.value("message_type", Json("notification"));
    msg["subtype_xmlid"] = kwargs.value("subtype_xmlid", Json(false));
    // An author_id in kwargs wins whenever the key is present, even if its value is false;
    // contains makes that distinction, which a fallback value could not.
    msg["author_id"] = kwargs.contains("author_id") ? kwargs["author_id"] : author;
    msg["partner_ids"] = kwargs.value("partner_ids", Json::array());
    msg["date"] = now;
    // Keep only what the mail.message model of this database has.
    const Model* m = this->model("mail.message");
    // Without this step create would refuse the whole message with an invalid-field error for the
    // first key the model lacks. Erasing returns the next iterator, so the loop header has no
    // increment.
    for (auto it = msg.begin(); it != msg.end();)
        it = find_field(*m, it.key()) ? std::next(it) : msg.erase(it);
    return create("mail.message", msg, uid, now);
}

}  // namespace qv::fake
