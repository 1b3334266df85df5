// The fake server's searching: Odoo's domain semantics, order, limit and offset, read_group.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "tests/support/fake_odoo.h"
#include "tests/support/fake_odoo_internal.h"

namespace qv::fake {

namespace {

// Tells Odoo's "no value" on the right side of a leaf, null or false, from real values. 0 and the
// empty string are not false here, although `truthy` treats them so.
bool is_false_value(const Json& v) {
    return v.is_null() || (v.is_boolean() && !v.get<bool>());
}

bool one_of(const std::string& s, std::initializer_list<const char*> list) {
    return std::ranges::any_of(list, [&](const char* x) { return s == x; });
}

// Used for operators, sort directions and collation keys. The cast to unsigned char is required
// because std::tolower is undefined for negative values, which bytes above 127 may be in a plain
// char.
std::string lower_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// UTF-8 to code points, folding case for ASCII and Latin-1 letters when asked (enough for ilike
// on Spanish and English text).
std::u32string code_points(const std::string& s, bool fold) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = c;
        size_t n = 1;
        // The lead byte gives the length of the sequence, and the mask keeps its payload bits. For
        // é, bytes C3 A9, n is 2 and cp starts as 3; the loop below makes it (3 << 6) | 0x29,
        // which is 0xE9.
        if (c >= 0xF0)
            n = 4, cp = c & 0x07;
        else if (c >= 0xE0)
            n = 3, cp = c & 0x0F;
        else if (c >= 0xC0)
            n = 2, cp = c & 0x1F;
        // The bound on i + k keeps a sequence cut off at the end of the string from reading past
        // it; the step by n then ends the outer loop.
        for (size_t k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        if (fold) {
            // In both ranges the lower-case letter lies 32 above the capital, so Ñ (0xD1) becomes
            // ñ (0xF1). 0xD7 is left out because it is the multiplication sign, and adding 32
            // would turn it into the division sign.
            if (cp >= U'A' && cp <= U'Z')
                cp += 32;
            else if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)
                cp += 32;
        }
        out.push_back(cp);
    }
    return out;
}

// SQL LIKE: % is any run, _ one character, backslash escapes.
bool like_match(const std::string& text, const std::string& pattern, bool fold) {
    // One unit of the pattern. Escapes are resolved while the tokens are built, so an escaped %
    // arrives as a literal and the matching loop needs to look only at the kind.
    struct Tok {
        int kind;  // 0 literal, 1 one char, 2 any run
        char32_t c;
    };
    std::vector<Tok> toks;
    auto p = code_points(pattern, fold);
    for (size_t i = 0; i < p.size(); ++i) {
        // The escape takes the next character as a literal, whatever it is. A backslash at the
        // very end has nothing to escape and falls through to being a literal itself.
        if (p[i] == U'\\' && i + 1 < p.size())
            toks.push_back({0, p[++i]});
        else if (p[i] == U'%')
            toks.push_back({2, 0});
        else if (p[i] == U'_')
            toks.push_back({1, 0});
        else
            toks.push_back({0, p[i]});
    }
    auto t = code_points(text, fold);
    // Greedy matching that backtracks without recursion. `star` is the token index of the last %
    // seen, and `mark` is the text position where the run it covers ends.
    size_t ti = 0, pi = 0, star = std::string::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < toks.size() && (toks[pi].kind == 1 || (toks[pi].kind == 0 && toks[pi].c == t[ti]))) {
            ++ti;
            ++pi;
        } else if (pi < toks.size() && toks[pi].kind == 2) {
            // A % first tries to match nothing: the pattern moves on while the text position
            // stays.
            star = pi++;
            mark = ti;
        } else if (star != std::string::npos) {
            // On a mismatch the last % takes one more character and matching resumes after it. For
            // "%ab" on "aab", the first try fails at the second a; the run grows to one character
            // and "ab" then matches. Going back to the latest % is enough, since earlier ones
            // already matched as early as they could.
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < toks.size() && toks[pi].kind == 2) ++pi;
    // The text is used up and trailing % tokens have matched nothing. A token left over wanted a
    // character that is not there, so the match fails.
    return pi == toks.size();
}

// Gives `like` operators text to work on when a value is not a string: 12 becomes "12", so a
// pattern can be matched against a number column.
std::string as_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    return v.dump();
}

// Three-way comparison of two non-empty values; nullopt when PostgreSQL could not compare them.
std::optional<int> three_way(const Json& a, const Json& b) {
    auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (a.is_number() && b.is_number()) {
        // Integers are compared as integers because a double holds them exactly only up to 2^53,
        // and larger ids could otherwise look equal.
        if (a.is_number_integer() && b.is_number_integer()) return sign(a.get<Id>(), b.get<Id>());
        return sign(a.get<double>(), b.get<double>());
    }
    // A string is compared with a number only if all of it parses: "12" counts as 12, while "12a"
    // or " 12" gives nullopt. This applies with the number on the left; a string on the left and a
    // number on the right cannot be compared.
    if (a.is_number() && b.is_string()) {
        double d = 0;
        auto s = b.get<std::string>();
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
        return sign(a.get<double>(), d);
    }
    if (a.is_string() && b.is_string()) return sign(a.get<std::string>(), b.get<std::string>());
    if (a.is_boolean() && b.is_boolean()) return sign(a.get<bool>(), b.get<bool>());
    if (a.is_boolean() && b.is_number()) return sign(a.get<bool>() ? 1.0 : 0.0, b.get<double>());
    return std::nullopt;
}

// Gives the positive form of a negative operator, so that a test on a set of records can be run
// positively and its result inverted. Operators that are not negative end in "=", so callers check
// negative_op first.
const char* negation(const std::string& op) {
    if (op == "!=") return "=";
    if (op == "not in") return "in";
    if (op == "not like") return "like";
    if (op == "not ilike") return "ilike";
    return "=";
}

// "not any" is not listed, because `leaf` handles it before it asks this question.
bool negative_op(const std::string& op) {
    return one_of(op, {"!=", "not like", "not ilike", "not in"});
}

// compare_value and order_values take a Field to judge what counts as empty. Display names have no
// column of their own, so this char field takes that part.
Field text_pseudo_field() {
    Field f;
    f.name = "display_name";
    f.type = "char";
    return f;
}

}  // namespace

// Follows Python's truth rules for JSON values: null, false, 0, an empty string and an empty array
// or object are false. The string "0" is true.
bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<Id>() != 0;
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

// Tests one column value against the right side of a leaf. The order of the steps matters: boolean
// fields first, then the comparisons with false, then lists, then empty columns, so that the last
// part deals with two real values.
bool compare_value(const Field& f, const Json& col, const std::string& op_in, const Json& right) {
    std::string op = op_in;
    // A boolean column with no value counts as false, so both sides are reduced to their truth.
    // For a false column and ("x", "!=", true) the truths differ and the operator is not "=", so
    // the record matches. Operators other than these four go on to the general rules.
    if (f.type == "boolean") {
        const bool c = truthy(col);
        if (op == "=" || op == "!=") return (c == truthy(right)) == (op == "=");
        if (op == "in" || op == "not in") {
            // List elements that are neither boolean nor null are ignored here. With [true, false]
            // "in" matches whatever the column holds.
            bool has = right.is_array() && std::ranges::any_of(right, [&](const Json& e) {
                           return (e.is_boolean() || e.is_null()) && truthy(e) == c;
                       });
            return has == (op == "in");
        }
    }
    // "=?" means "equal if a value was given": a false or null right side matches each record, and
    // anything else is an ordinary "=".
    if (op == "=?") {
        if (is_false_value(right)) return true;
        op = "=";
    }
    const bool col_null = is_empty_value(f, col);
    if (op == "=" && is_false_value(right)) return col_null;
    if (op == "!=" && is_false_value(right)) return !col_null;
    if (op == "in" || op == "not in") {
        if (!right.is_array()) return false;
        // Empty entries in the list are noted apart from real ones, because an empty column equals
        // none of the real ones. Values that cannot be compared give nullopt, which is not 0, so
        // they do not count as members.
        bool check_null = false, member = false;
        for (const auto& e : right) {
            if (is_false_value(e))
                check_null = true;
            else if (!col_null && three_way(col, e) == 0)
                member = true;
        }
        if (op == "in") return member || (check_null && col_null);
        // An empty column passes "not in" unless the list itself holds an empty value. "not in"
        // ["a"] keeps records with no value, while "not in" ["a", false] drops them.
        return check_null ? (!col_null && !member) : (col_null || !member);
    }
    const bool wildcard = one_of(op, {"like", "ilike", "not like", "not ilike"});
    // An empty column matches a negative operator with a real right side, so "!=" "x" includes
    // records with no value. It also matches the four wildcard operators when the right side is
    // empty; the remaining cases, such as "<" or "=like", do not match.
    if (col_null) return (wildcard && !truthy(right)) || (truthy(right) && negative_op(op));
    if (op.ends_with("like")) {
        // Here the column has a value. An empty text is found in it, so "ilike" matches and "not
        // ilike" does not; with the rule above, "not ilike" with an empty text keeps just the
        // records without a value.
        if (wildcard && !truthy(right)) return !negative_op(op);
        const std::string value = as_text(right);
        // "like" and "ilike" look for the value anywhere, so "ab" becomes "%ab%". "=like" and
        // "=ilike" use the right side as the whole pattern and match "ab" only if it brings its
        // own %.
        const bool fold = op.ends_with("ilike");
        const bool hit = like_match(as_text(col), wildcard ? "%" + value + "%" : value, fold);
        return negative_op(op) ? !hit : hit;
    }
    if (is_false_value(right)) return false;
    auto c = three_way(col, right);
    // Values of kinds that cannot be compared are taken as different: "!=" matches and every other
    // comparison fails.
    if (!c) return op == "!=";
    if (op == "=") return *c == 0;
    if (op == "!=") return *c != 0;
    if (op == "<") return *c < 0;
    if (op == "<=") return *c <= 0;
    if (op == ">") return *c > 0;
    if (op == ">=") return *c >= 0;
    return false;
}

// Gives the ascending order, with empty values after all others and equal to each other. Callers
// reverse the sign for a descending order, which would also bring the empty values to the front.
int order_values(const Field& f, const Json& a, const Json& b) {
    const bool an = is_empty_value(f, a), bn = is_empty_value(f, b);
    if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
    if (a.is_string() && b.is_string()) {
        // Close to a database's en_US collation: letter case only breaks ties.
        auto la = lower_ascii(a.get<std::string>()), lb = lower_ascii(b.get<std::string>());
        // Strings equal but for their case fall through to the byte comparison below, which puts
        // "Ana" before "ana".
        if (la != lb) return la < lb ? -1 : 1;
    }
    // Values that cannot be compared count as equal, which leaves their order to the caller's next
    // sort key.
    return three_way(a, b).value_or(0);
}

// For bare values with no field at hand; emptiness is judged as for a char field.
int order_values(const Json& a, const Json& b) {
    return order_values(text_pseudo_field(), a, b);
}

// ---------------------------------------------------------------------------------------------
// Domain evaluation

namespace {

std::vector<Id> x2many_raw(const Store& store, const Store::Table& t, Id id, const Json& row,
                           const Field& f) {
    (void)t;
    // Most relations keep their ids in the row. A computed one2many has no ids of its own, so its
    // children are found by searching the comodel through the inverse field.
    if (!computed_one2many(f)) return id_list(row.value(f.name, Json::array()));
    std::vector<Id> out;
    // every child, archived ones included: Odoo tests the relation in SQL here
    for (Id child :
         store.search(f.relation, inverse_domain(f, id), SearchOptions{.order = "id", .active_test = false})
             .value_or(std::vector<Id>{}))
        out.push_back(child);
    return out;
}

bool intersects(const std::vector<Id>& a, const std::set<Id>& b) {
    return std::ranges::any_of(a, [&](Id x) { return b.contains(x); });
}

}  // namespace

// Evaluates a domain in prefix notation by reading it from right to left with a stack of id sets:
// a leaf pushes its matches, an operator replaces its operands with the result. For ["|", A, B, C]
// the stack holds C, B and A when "|" takes A and B, leaving C and the union.
Rpc<std::set<Id>> DomainEvaluator::eval(const Store::Table& t, const Json& domain, bool active_test) const {
    if (!domain.is_array()) return std::unexpected(RpcError::value_error("Invalid domain: " + domain.dump()));
    // The full set is what "!" subtracts from and where the final intersection starts, so an empty
    // domain matches the whole table.
    std::set<Id> all;
    for (const auto& [id, row] : t.rows) all.insert(id);
    std::vector<std::set<Id>> stack;
    for (auto it = domain.rbegin(); it != domain.rend(); ++it) {
        if (it->is_string()) {
            const auto& op = it->get_ref<const std::string&>();
            // "!" takes one operand and the other two take a pair. An operator with too few terms
            // after it, or an unknown one, makes the whole domain invalid.
            const size_t need = op == "!" ? 1 : 2;
            if (!one_of(op, {"!", "&", "|"}) || stack.size() < need)
                return std::unexpected(RpcError::value_error("Invalid domain: " + domain.dump()));
            auto a = std::move(stack.back());
            stack.pop_back();
            std::set<Id> r;
            if (op == "!") {
                // The set algorithms need sorted input, which std::set gives; `r` is built in
                // order too, so it can serve as the next operand.
                std::ranges::set_difference(all, a, std::inserter(r, r.end()));
            } else {
                auto b = std::move(stack.back());
                stack.pop_back();
                if (op == "&")
                    std::ranges::set_intersection(a, b, std::inserter(r, r.end()));
                else
                    std::ranges::set_union(a, b, std::inserter(r, r.end()));
            }
            stack.push_back(std::move(r));
            continue;
        }
        auto r = leaf(t, *it, active_test);
        if (!r) return std::unexpected(r.error());
        stack.push_back(std::move(*r));
    }
    // Terms left on the stack with no operator between them are joined by an implicit "and".
    std::set<Id> result = all;
    for (const auto& s : stack) {
        std::set<Id> r;
        std::ranges::set_intersection(result, s, std::inserter(r, r.end()));
        result = std::move(r);
    }
    // Archived records are hidden unless the domain itself speaks of `active`.
    const Field* active = find_field(t.def, "active");
    // Only leaves of this domain whose left side is exactly "active" count. A path such as
    // "partner_id.active" does not switch the filter off, and neither does a leaf inside an "any"
    // sub-domain.
    const bool mentions_active = std::ranges::any_of(
        domain, [](const Json& tok) { return tok.is_array() && !tok.empty() && tok[0] == "active"; });
    // A row without a stored `active` value counts as active and stays in the result.
    if (active_test && active && active->type == "boolean" && !mentions_active)
        std::erase_if(result, [&](Id id) { return !truthy(t.rows.at(id).value("active", Json(true))); });
    return result;
}

// Returns the comodel records whose display name satisfies the operator; `leaf` and to_ids use it
// when a relation is compared with text. active_test decides whether archived records can be found
// by name.
Rpc<std::set<Id>> DomainEvaluator::name_matches(const Store::Table& co, const std::string& op,
                                                const Json& right, bool active_test) const {
    std::set<Id> out;
    const Field name_field = text_pseudo_field();
    const Field* active = find_field(co.def, "active");
    for (const auto& [id, row] : co.rows) {
        if (active_test && active && !truthy(row.value("active", Json(true)))) continue;
        if (compare_value(name_field, Json(store_.display_name(co.def.name, id)), op, right)) out.insert(id);
    }
    return out;
}

// Turns the right side of child_of and parent_of into ids. It takes an id, a name or a list mixing
// both; a name stands for every record, archived ones included, that it matches with "ilike".
// Other kinds of value add nothing, and repeated ids do no harm because `hierarchy` collects them
// in a set.
Rpc<std::vector<Id>> DomainEvaluator::to_ids(const Store::Table& t, const Json& right) const {
    std::vector<Id> out;
    auto add_names = [&](const Json& name) -> Rpc<void> {
        auto ids = name_matches(t, "ilike", name, false);
        if (!ids) return std::unexpected(ids.error());
        out.insert(out.end(), ids->begin(), ids->end());
        return {};
    };
    if (right.is_number_integer())
        out.push_back(right.get<Id>());
    else if (right.is_string()) {
        if (auto r = add_names(right); !r) return std::unexpected(r.error());
    } else if (right.is_array()) {
        for (const auto& e : right) {
            if (e.is_number_integer())
                out.push_back(e.get<Id>());
            else if (e.is_string()) {
                if (auto r = add_names(e); !r) return std::unexpected(r.error());
            }
        }
    }
    return out;
}

std::set<Id> DomainEvaluator::hierarchy(const Store::Table& t, const std::vector<Id>& ids,
                                        bool children) const {
    // The starting records belong to their own hierarchy. A model without a many2one parent field
    // gives back just these ids.
    std::set<Id> result(ids.begin(), ids.end());
    const Field* parent = find_field(t.def, t.def.parent_name);
    if (!parent || parent->type != "many2one") return result;
    if (children) {
        // Children are added in passes over the table until one adds nothing. A row whose parent
        // comes later in the table is picked up by a later pass, and a loop of parents ends too,
        // because an id is added only once.
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [id, row] : t.rows) {
                auto p = row.value(parent->name, Json(false));
                if (!result.contains(id) && p.is_number_integer() && result.contains(p.get<Id>())) {
                    result.insert(id);
                    grew = true;
                }
            }
        }
    } else {
        for (Id id : ids) {
            for (Id cur = id; t.rows.contains(cur);) {
                auto p = t.rows.at(cur).value(parent->name, Json(false));
                // Stopping at a parent that is already in the result loses nothing: its ancestors
                // were added with it, or it is one of the starting ids and gets its own climb.
                // This also ends the walk on a loop of parents.
                if (!p.is_number_integer() || result.contains(p.get<Id>())) break;
                cur = p.get<Id>();
                result.insert(cur);
            }
        }
    }
    return result;
}

// Resolves one [field, operator, value] term to the ids that match. Special forms come first:
// constants, dotted paths, "any" and hierarchies. Paths and hierarchies are rewritten as simpler
// terms and passed back to this method; comparisons by name, x2many fields and plain columns
// follow.
Rpc<std::set<Id>> DomainEvaluator::leaf(const Store::Table& t, const Json& term, bool active_test) const {
    auto bad_leaf = [&] { return std::unexpected(RpcError::value_error("Invalid leaf " + term.dump())); };
    if (!term.is_array() || term.size() != 3) return bad_leaf();
    std::set<Id> out;
    // TRUE_LEAF (1, '=', 1) and FALSE_LEAF (0, '=', 1)
    if (term[0].is_number_integer() && term[1] == "=" && term[2] == 1) {
        // The constant leaf with 1 matches the whole table; with 0 the set stays empty.
        if (term[0] == 1)
            for (const auto& [id, row] : t.rows) out.insert(id);
        return out;
    }
    if (!term[0].is_string() || !term[1].is_string()) return bad_leaf();
    const std::string left = term[0].get<std::string>();
    std::string op = lower_ascii(term[1].get<std::string>());
    const Json& right = term[2];
    if (op == "<>") op = "!=";
    // A value and an operator of different shape are brought into line before anything else looks
    // at them: "in" true becomes "=" true, and "=" [1, 2] becomes "in" [1, 2].
    if (right.is_boolean() && (op == "in" || op == "not in")) op = op == "in" ? "=" : "!=";
    if (right.is_array() && (op == "=" || op == "!=")) op = op == "=" ? "in" : "not in";
    if (!one_of(op, {"=", "!=", "<", "<=", ">", ">=", "=?", "=like", "=ilike", "like", "not like", "ilike",
                     "not ilike", "in", "not in", "child_of", "parent_of", "any", "not any"}))
        return bad_leaf();

    const auto dot = left.find('.');
    // With no dot in the path, `dot` is npos and substr returns the whole name.
    const std::string head = left.substr(0, dot);
    const Field* f = find_field(t.def, head);
    if (!f)
        return std::unexpected(RpcError::value_error(
            fmt::format("Invalid field {}.{} in leaf {}", t.def.name, head, term.dump())));
    if (dot != std::string::npos) {
        if (!is_relational(*f))
            return std::unexpected(RpcError::value_error(
                fmt::format("Invalid field {}.{} in leaf {}", t.def.name, left, term.dump())));
        // A path is a search on the comodel: ("stage_id.fold", "=", true) is ("stage_id", "any", [...]).
        Json sub = Json::array({Json::array({left.substr(dot + 1), op, right})});
        // Longer paths lose one step per call. Because the rewrite uses "any", a negative operator
        // at the end of a path applies to the linked record: ("partner_id.name", "!=", "x") does
        // not match a record without a partner.
        return leaf(t, Json::array({head, "any", sub}), active_test);
    }

    if (op == "any" || op == "not any") {
        if (!is_relational(*f) || !right.is_array()) return bad_leaf();
        const auto* co = store_.table(f->relation);
        if (!co) return std::unexpected(RpcError::model_missing(f->relation));
        // many2one sub-searches see archived records; x2many ones follow the call's context
        auto sub = eval(*co, right, f->type == "many2one" ? false : active_test);
        if (!sub) return std::unexpected(sub.error());
        for (const auto& [id, row] : t.rows) {
            bool hit = false;
            if (f->type == "many2one") {
                auto v = row.value(f->name, Json(false));
                hit = v.is_number_integer() && sub->contains(v.get<Id>());
            } else {
                hit = intersects(x2many_raw(store_, t, id, row, *f), *sub);
            }
            // "not any" keeps the rows without a hit, which includes those whose relation is
            // empty.
            if (hit == (op == "any")) out.insert(id);
        }
        return out;
    }

    if (op == "child_of" || op == "parent_of") {
        // On `id` the hierarchy is that of the model itself; on a relational field it is the
        // comodel's. A plain column has no hierarchy and makes the leaf invalid.
        const Store::Table* target = head == "id"        ? &t
                                     : is_relational(*f) ? store_.table(f->relation)
                                                         : nullptr;
        if (!target) return bad_leaf();
        auto ids = to_ids(*target, right);
        if (!ids) return std::unexpected(ids.error());
        Json list = Json::array();
        for (Id x : hierarchy(*target, *ids, op == "child_of")) list.push_back(x);
        // The family has been worked out, so the rest is an ordinary "in" on ids. If no record was
        // found the list is empty and nothing matches.
        return leaf(t, Json::array({head, "in", list}), active_test);
    }

    // Text against a relation means the linked record's display name. A list counts as names only
    // if it is not empty and holds nothing but strings; a list with an id in it is compared as
    // ids.
    const bool by_name =
        is_relational(*f) &&
        (right.is_string() || (right.is_array() && !right.empty() &&
                               std::ranges::all_of(right, [](const Json& e) { return e.is_string(); })));
    if (by_name) {
        const auto* co = store_.table(f->relation);
        if (!co) return std::unexpected(RpcError::model_missing(f->relation));
        const bool negative = negative_op(op);
        if (f->type == "many2one") {
            // Names are matched by equality where an order operator is given, and "in" or "not in"
            // with a single string becomes "=" or "!=", because compare_value needs a list for the
            // former.
            std::string name_op = one_of(op, {"<", ">", "<=", ">="}) ? "in" : op;
            if (right.is_string() && (name_op == "in" || name_op == "not in"))
                name_op = name_op == "in" ? "=" : "!=";
            auto names = name_matches(*co, name_op, right, false);
            if (!names) return std::unexpected(names.error());
            for (const auto& [id, row] : t.rows) {
                auto v = row.value(f->name, Json(false));
                bool in = v.is_number_integer() && names->contains(v.get<Id>());
                // The negative operator was already applied to the names, so `in` holds for
                // partners that pass it. Records with no link at all are added: ("partner_id",
                // "not ilike", "ana") also keeps those without a partner.
                if (in || (negative && !v.is_number_integer())) out.insert(id);
            }
        } else {
            // For many links the positive operator is run and the outcome inverted. "not ilike"
            // thus means that no linked record matches, rather than that some linked record
            // differs.
            auto names = name_matches(*co, negative ? negation(op) : op, right, active_test);
            if (!names) return std::unexpected(names.error());
            for (const auto& [id, row] : t.rows)
                if (intersects(x2many_raw(store_, t, id, row, *f), *names) != negative) out.insert(id);
        }
        return out;
    }

    if (is_x2many(*f)) {
        const bool negative = negative_op(op);
        for (const auto& [id, row] : t.rows) {
            auto ids = x2many_raw(store_, t, id, row, *f);
            bool keep = false;
            // Comparing with false asks whether the relation is empty: "=" keeps rows with no
            // links and "!=" those with at least one.
            if (is_false_value(right)) {
                keep = negative ? !ids.empty() : ids.empty();
            } else {
                auto wanted = id_list(right);
                std::set<Id> set(wanted.begin(), wanted.end());
                // One id in common is enough for a positive operator, and a negative one requires
                // that there is none.
                keep = intersects(ids, set) != negative;
            }
            if (keep) out.insert(id);
        }
        return out;
    }

    // Plain columns, many2one ids and `id`.
    Json rhs = right;
    // A bare date of 10 characters against a datetime is widened to a full time. With "<=" it
    // becomes the last second of the day, so the whole day is included, and with ">" the whole day
    // is left out; the other operators use the first second.
    if (f->type == "datetime" && rhs.is_string() && rhs.get<std::string>().size() == 10)
        rhs = rhs.get<std::string>() + (op == ">" || op == "<=" ? " 23:59:59" : " 00:00:00");
    for (const auto& [id, row] : t.rows) {
        // `id` is the key of the table and not a member of the row, so it is supplied here. A
        // column missing from the row reads as false, Odoo's empty value.
        const Json col = head == "id" ? Json(id) : row.value(head, Json(false));
        if (compare_value(*f, col, op, rhs)) out.insert(id);
    }
    return out;
}

// Runs a regular search and returns the ids as a set, for callers to whom membership matters and
// order does not.
Rpc<std::set<Id>> evaluate_domain(const Store& store, const std::string& model, const Json& domain,
                                  bool active_test) {
    const auto* m = store.model(model);
    if (!m) return std::unexpected(RpcError::model_missing(model));
    auto ids = store.search(model, domain, SearchOptions{.order = "id", .active_test = active_test});
    if (!ids) return std::unexpected(ids.error());
    return std::set<Id>(ids->begin(), ids->end());
}

// ---------------------------------------------------------------------------------------------
// Order

namespace {

// One term of an order. `field` points to what find_field returned for the model, and nulls_first
// stays unset unless the text says "nulls first" or "nulls last", so that the default can depend
// on the direction.
struct OrderItem {
    const Field* field = nullptr;
    bool desc = false;
    std::optional<bool> nulls_first{};
};

RpcError bad_order(const std::string& order) {
    return RpcError::value_error(
        fmt::format("Invalid \"order\" specified ({}). A valid \"order\" specification is a comma-separated "
                    "list of valid "
                    "field names (optionally followed by asc/desc for the direction)",
                    order));
}

// Splits an order such as "sequence desc, id" into its terms and rejects whatever it cannot place,
// so a misspelt field or direction becomes an error instead of being ignored.
Rpc<std::vector<OrderItem>> parse_order(const Model& m, const std::string& order) {
    std::vector<OrderItem> items;
    size_t start = 0;
    // The comparison is "<=" so that the text after a final comma is still read: "name," yields an
    // empty last part and is rejected. After the last part `start` is set past the end, which
    // stops the loop.
    while (start <= order.size()) {
        size_t comma = order.find(',', start);
        std::string part =
            order.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? order.size() + 1 : comma + 1;
        std::vector<std::string> words;
        for (size_t i = 0; i < part.size();) {
            while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
            size_t j = i;
            while (j < part.size() && !std::isspace(static_cast<unsigned char>(part[j]))) ++j;
            if (j > i) words.push_back(part.substr(i, j - i));
            i = j;
        }
        // A wholly blank order gives an empty list. An empty part next to a comma is an error.
        if (words.empty()) {
            if (comma == std::string::npos && items.empty() &&
                order.find_first_not_of(" \t") == std::string::npos)
                break;
            return std::unexpected(bad_order(order));
        }
        const Field* f = find_field(m, words[0]);
        // Sorting needs a column, so computed fields without storage and x2many fields are
        // refused; `id` is let through whether or not it is marked as stored.
        if (!f || (!f->store && f->name != "id") || is_x2many(*f)) return std::unexpected(bad_order(order));
        OrderItem item{f};
        // `w` counts the words understood so far. For "name desc nulls last" it goes from 1 to 2
        // and then to 4, the number of words; for "name nulls" it stays at 1 and the check below
        // rejects the term.
        size_t w = 1;
        if (w < words.size()) {
            auto dir = lower_ascii(words[w]);
            if (dir == "asc" || dir == "desc") {
                item.desc = dir == "desc";
                ++w;
            }
        }
        if (w + 1 < words.size() && lower_ascii(words[w]) == "nulls") {
            auto where = lower_ascii(words[w + 1]);
            if (where != "first" && where != "last") return std::unexpected(bad_order(order));
            item.nulls_first = where == "first";
            w += 2;
        }
        if (w != words.size()) return std::unexpected(bad_order(order));
        items.push_back(item);
    }
    return items;
}

// Counts how deep sort_ids has gone through many2one fields. It is per thread, so searches running
// on different threads do not add to each other's depth.
thread_local int order_depth = 0;

}  // namespace

Rpc<std::vector<Id>> Store::sort_ids(const Table& t, std::vector<Id> ids, const std::string& order_in) const {
    // An empty order means the model's own; the nested call below passes "" to get just that for
    // the comodel.
    const std::string order = order_in.empty() ? t.def.order : order_in;
    auto items = parse_order(t.def, order);
    if (!items) return std::unexpected(items.error());
    // A many2one sorts by its comodel's own order (ids when nested too deep).
    std::map<std::string, std::map<Id, Id>> ranks;
    for (const auto& item : *items) {
        // The ranks are worked out once per field, before sorting, because the comparison below
        // asks for them many times.
        if (item.field->type != "many2one" || ranks.contains(item.field->name)) continue;
        auto& rank = ranks[item.field->name];
        const Table* co = table(item.field->relation);
        // Without the comodel the rank table stays empty, so each link in that column sorts as an
        // empty value.
        if (!co) continue;
        std::vector<Id> co_ids;
        for (const auto& [id, row] : co->rows) co_ids.push_back(id);
        // The first and second levels use the comodel's order; the third would raise the counter
        // to 3 and takes ids instead. That also ends the recursion for a model whose order leads
        // back to itself.
        ++order_depth;
        auto sorted = order_depth > 2 ? Rpc<std::vector<Id>>(co_ids) : sort_ids(*co, co_ids, "");
        --order_depth;
        Id n = 0;
        // Ranks count from 1 in sorted order. If the comodel's order cannot be parsed, its records
        // are ranked by id.
        for (Id id : sorted.value_or(co_ids)) rank[id] = ++n;
    }
    // Ranks are numbers, so they are compared through an integer field rather than through the
    // many2one they stand for.
    Field rank_field;
    rank_field.type = "integer";
    auto key = [&](const OrderItem& item, Id id) -> Json {
        if (item.field->name == "id") return id;
        Json v = t.rows.at(id).value(item.field->name, Json(false));
        if (item.field->type == "many2one") {
            if (!v.is_number_integer()) return false;
            auto& rank = ranks[item.field->name];
            auto it = rank.find(v.get<Id>());
            // A link to a record that no longer exists has no rank and sorts with the empty
            // values.
            return it == rank.end() ? Json(false) : Json(it->second);
        }
        return v;
    };
    std::stable_sort(ids.begin(), ids.end(), [&](Id a, Id b) {
        for (const auto& item : *items) {
            const Field& f = item.field->type == "many2one" ? rank_field : *item.field;
            Json ka = key(item, a), kb = key(item, b);
            const bool an = is_empty_value(f, ka), bn = is_empty_value(f, kb);
            if (an != bn) {
                // PostgreSQL puts empty values last ascending and first descending
                const bool nulls_first = item.nulls_first.value_or(item.desc);
                // Exactly one side is empty, so `a` comes first if it is the empty one and empty
                // values go first, or if it is not and they go last. This is settled before the
                // direction is applied, so "desc nulls last" keeps the empty values at the end.
                return an == nulls_first;
            }
            int c = order_values(f, ka, kb);
            if (c != 0) return item.desc ? c > 0 : c < 0;
        }
        // Full ties go by ascending id, even under "desc", so pages cut with offset and limit do
        // not shift between calls.
        return a < b;
    });
    return ids;
}

// Filters, then sorts, then cuts the page, so offset and limit count positions in the sorted
// result. An error in the domain is reported before one in the order.
Rpc<std::vector<Id>> Store::search(const std::string& model, const Json& domain,
                                   const SearchOptions& opts) const {
    const Table* t = table(model);
    if (!t) return std::unexpected(RpcError::model_missing(model));
    auto found = DomainEvaluator(*this).eval(*t, domain, opts.active_test);
    if (!found) return std::unexpected(found.error());
    auto sorted = sort_ids(*t, std::vector<Id>(found->begin(), found->end()), opts.order);
    if (!sorted) return sorted;
    std::vector<Id> ids = std::move(*sorted);
    // A negative offset counts as 0. Returning early when the offset reaches the end also keeps
    // the erase below within the list.
    const auto offset = static_cast<size_t>(std::max<Id>(0, opts.offset));
    if (offset >= ids.size()) return std::vector<Id>{};
    ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(offset));
    // A limit of 0 gives an empty list, while a missing or negative one means no limit. From ids 1
    // to 5, offset 2 and limit 2 leave 3 and 4.
    if (opts.limit && *opts.limit >= 0 && static_cast<size_t>(*opts.limit) < ids.size())
        ids.resize(static_cast<size_t>(*opts.limit));
    return ids;
}

// ---------------------------------------------------------------------------------------------
// read_group

Rpc<Json> Store::read_group(const std::string& model, const Json& domain, const Json& fields,
                            const Json& groupby_in, Id offset, std::optional<Id> limit,
                            const std::string& orderby, bool lazy, bool active_test) const {
    const Table* t = table(model);
    if (!t) return std::unexpected(RpcError::model_missing(model));
    std::vector<std::string> groupby;
    if (groupby_in.is_string())
        groupby.push_back(groupby_in.get<std::string>());
    else if (groupby_in.is_array())
        for (const auto& g : groupby_in)
            if (g.is_string()) groupby.push_back(g.get<std::string>());
    std::vector<std::string> rest;
    // A lazy call groups by the first field only; the others go back to the caller in __context,
    // to be used when a group is opened.
    if (lazy && groupby.size() > 1) {
        rest.assign(groupby.begin() + 1, groupby.end());
        groupby.resize(1);
    }
    std::vector<const Field*> gfields;
    for (const auto& g : groupby) {
        if (g.find(':') != std::string::npos)
            return std::unexpected(
                RpcError::value_error(fmt::format("the fake server does not group by '{}'", g)));
        const Field* f = find_field(t->def, g);
        // The fields are checked before any searching, and gfields keeps the order of `groupby`,
        // so position i in a group's key belongs to gfields[i].
        if (!f || !f->store || is_x2many(*f)) return std::unexpected(RpcError::bad_field(model, g));
        gfields.push_back(f);
    }

    // One value to compute per group: `name` is its key in the answer, and `field` is the column
    // it is read from. The two differ when the request gives an alias.
    struct Agg {
        std::string name, func;
        const Field* field;
    };
    std::vector<Agg> aggs;
    if (fields.is_array())
        for (const auto& spec_json : fields) {
            if (!spec_json.is_string()) continue;
            const std::string spec = spec_json.get<std::string>();
            if (spec == "__count") continue;
            std::string name = spec, func, fname = spec;
            // Accepts "amount", "amount:sum" and "total:sum(amount)". In the last, `name` is
            // "total", and the text in the brackets becomes the field "amount" while "sum" is left
            // as the function.
            if (auto colon = spec.find(':'); colon != std::string::npos) {
                name = spec.substr(0, colon);
                func = spec.substr(colon + 1);
                fname = name;
                if (auto paren = func.find('('); paren != std::string::npos && func.ends_with(")")) {
                    fname = func.substr(paren + 1, func.size() - paren - 2);
                    func = func.substr(0, paren);
                }
            }
            const Field* f = find_field(t->def, fname);
            if (!f) return std::unexpected(RpcError::bad_field(model, fname));
            // A field named without a function is summed if it is numeric. Group-by fields already
            // appear in the row and other types have no sum, so both are skipped without an error.
            if (func.empty()) {
                if (std::ranges::find(groupby, fname) != groupby.end()) continue;
                if (!one_of(f->type, {"integer", "float", "monetary"})) continue;
                func = "sum";
            }
            if (!one_of(func, {"max", "min", "sum", "avg", "count", "count_distinct", "array_agg", "bool_and",
                               "bool_or"}))
                return std::unexpected(
                    RpcError::value_error(fmt::format("Invalid aggregation function '{}'.", func)));
            aggs.push_back({name, func, f});
        }

    // Going through the records by id makes the order inside a group, and so the result of
    // array_agg, the same on each run.
    auto found = search(model, domain, SearchOptions{.order = "id", .active_test = active_test});
    if (!found) return std::unexpected(found.error());
    std::vector<std::pair<Json, std::vector<Id>>> groups;  // stored key values -> ids
    for (Id id : *found) {
        Json key = Json::array();
        for (const Field* f : gfields) {
            Json v = t->rows.at(id).value(f->name, Json(false));
            // A link to a record that no longer exists is grouped with the empty ones, since it
            // has no name to show.
            if (f->type == "many2one" && v.is_number_integer() && !exists(f->relation, v.get<Id>()))
                v = false;
            key.push_back(v);
        }
        // Without group-by fields each key is an empty array, so all records fall into one group.
        // If the search finds nothing there is no group at all and the answer is an empty list.
        auto it = std::ranges::find_if(groups, [&](const auto& g) { return g.first == key; });
        if (it == groups.end())
            groups.emplace_back(key, std::vector<Id>{id});
        else
            it->second.push_back(id);
    }
    // Groups come in the order of their keys (or of `orderby` over the group-by fields).
    std::vector<OrderItem> order;
    if (!orderby.empty()) {
        auto items = parse_order(t->def, orderby);
        if (!items) return std::unexpected(items.error());
        order = *items;
    } else {
        for (const Field* f : gfields) order.push_back({f});
    }
    // Both `item.field` and gfields come from find_field on the same model, so comparing pointers
    // is enough to find a field's place in the key. An orderby field that is not grouped by has no
    // place and is passed over.
    auto group_index = [&](const Field* f) {
        auto it = std::ranges::find(gfields, f);
        return it == gfields.end() ? std::optional<size_t>{} : std::optional<size_t>(it - gfields.begin());
    };
    std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
        for (const auto& item : order) {
            auto idx = group_index(item.field);
            if (!idx) continue;
            Json ka = a.first[*idx], kb = b.first[*idx];
            // Linked groups are sorted by display name, whereas sort_ids follows the comodel's own
            // order.
            if (item.field->type == "many2one") {
                ka = ka.is_number_integer() ? Json(display_name(item.field->relation, ka.get<Id>()))
                                            : Json(false);
                kb = kb.is_number_integer() ? Json(display_name(item.field->relation, kb.get<Id>()))
                                            : Json(false);
            }
            int c = order_values(*item.field, ka, kb);
            // order_values puts empty keys last, so they end the list in ascending order and, with
            // the sign reversed, open it in descending order.
            if (c != 0) return item.desc ? c > 0 : c < 0;
        }
        return false;
    });

    Json out = Json::array();
    // Offset and limit count groups here and not records.
    const auto first = static_cast<size_t>(std::max<Id>(0, offset));
    for (size_t gi = first; gi < groups.size(); ++gi) {
        if (limit && *limit >= 0 && out.size() >= static_cast<size_t>(*limit)) break;
        const auto& [key, ids] = groups[gi];
        Json row = Json::object();
        Json group_domain = Json::array();
        for (size_t i = 0; i < gfields.size(); ++i) {
            const Field& f = *gfields[i];
            Json v = key[i];
            if (f.type == "many2one")
                row[f.name] = v.is_number_integer() ? Json::array({v, display_name(f.relation, v.get<Id>())})
                                                    : Json(false);
            else
                row[f.name] = is_empty_value(f, v) ? Json(false) : v;
            // The stored value is used, so a many2one is matched by id and an empty key becomes a
            // comparison with false. Searching with the resulting __domain leads back to the
            // records of the group.
            group_domain.push_back(Json::array({f.name, "=", v}));
        }
        for (const auto& a : aggs) {
            std::vector<Json> values;
            for (Id id : ids) {
                Json v = a.field->name == "id" ? Json(id) : t->rows.at(id).value(a.field->name, Json(false));
                // Empty values are left out of every aggregate, as SQL leaves out NULL, so "count"
                // gives the number of records with a value and "avg" divides by that number.
                if (!is_empty_value(*a.field, v)) values.push_back(v);
            }
            // If no record in the group has a value, max, min, sum and avg stay false, while the
            // counts give 0, bool_and gives true and bool_or false.
            Json result = false;
            if (a.func == "count")
                result = values.size();
            else if (a.func == "count_distinct") {
                std::vector<Json> distinct;
                for (const auto& v : values)
                    if (std::ranges::find(distinct, v) == distinct.end()) distinct.push_back(v);
                result = distinct.size();
            } else if (a.func == "array_agg") {
                result = Json(values);
            } else if (a.func == "bool_and" || a.func == "bool_or") {
                bool acc = a.func == "bool_and";
                for (const auto& v : values)
                    acc = a.func == "bool_and" ? (acc && truthy(v)) : (acc || truthy(v));
                result = acc;
            } else if (!values.empty()) {
                if (a.func == "max" || a.func == "min") {
                    result = values.front();
                    for (const auto& v : values) {
                        // Uses the sorting order, so text and dates have a maximum as well as
                        // numbers do.
                        int c = order_values(*a.field, v, result);
                        if ((a.func == "max" && c > 0) || (a.func == "min" && c < 0)) result = v;
                    }
                } else {
                    // The total is added up as a double and turned back into an integer only if
                    // all the values were integers. For 2 and 3 the sum is the integer 5 and the
                    // average 2.5.
                    double sum = 0;
                    bool ints = true;
                    for (const auto& v : values) {
                        if (!v.is_number()) continue;
                        ints = ints && v.is_number_integer();
                        sum += v.get<double>();
                    }
                    if (a.func == "avg")
                        result = sum / static_cast<double>(values.size());
                    else
                        result = ints ? Json(static_cast<Id>(sum)) : Json(sum);
                }
            }
            row[a.name] = result;
        }
        // The count has another name in a lazy call: grouping by stage_id gives "stage_id_count",
        // otherwise it is "__count".
        row[lazy && !groupby.empty() ? groupby[0] + "_count" : "__count"] = ids.size();
        // The caller's terms can follow the group's leaves as they are: in prefix notation,
        // complete terms placed side by side are joined by "and", even if the caller's part starts
        // with "|".
        for (const auto& term : domain) group_domain.push_back(term);
        row["__domain"] = group_domain;
        if (lazy && !rest.empty()) row["__context"] = Json{{"group_by", rest}};
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace qv::fake
