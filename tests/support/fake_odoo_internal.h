// Helpers shared by the fake Odoo server's source files; not for tests.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_odoo.h"

namespace qv::fake {

const Field* find_field(const Model& m, const std::string& name);
bool is_relational(const Field& f);
bool is_x2many(const Field& f);
bool computed_one2many(const Field& f);
// The comodel domain of a one2many's records for the record `id`.
Json inverse_domain(const Field& f, Id id);
// False (SQL NULL) for every type but boolean.
bool is_empty_value(const Field& f, const Json& v);
// An id or a list of ids; other elements are skipped.
std::vector<Id> id_list(const Json& v);
// Python's truth value of a JSON value (false, 0, "", [] and {} are false).
bool truthy(const Json& v);
// Odoo's SQL comparison of one stored value with a term's operator and right operand.
bool compare_value(const Field& f, const Json& col, const std::string& op, const Json& right);
// Orders two stored values as PostgreSQL would in ascending order (empty values last).
int order_values(const Field& f, const Json& a, const Json& b);
int order_values(const Json& a, const Json& b);

// Evaluates domains over a Store; used under the store's lock, like the Store itself.
class DomainEvaluator {
  public:
    explicit DomainEvaluator(const Store& store) : store_(store) {}
    Rpc<std::set<Id>> eval(const Store::Table& t, const Json& domain, bool active_test) const;

  private:
    Rpc<std::set<Id>> leaf(const Store::Table& t, const Json& term, bool active_test) const;
    Rpc<std::set<Id>> name_matches(const Store::Table& comodel, const std::string& op, const Json& right,
                                   bool active_test) const;
    Rpc<std::vector<Id>> to_ids(const Store::Table& t, const Json& right) const;
    std::set<Id> hierarchy(const Store::Table& t, const std::vector<Id>& ids, bool children) const;
    const Store& store_;
};

}  // namespace qv::fake
