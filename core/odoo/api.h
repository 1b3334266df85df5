// The interface through which everything above the transport reads and writes Odoo records.
// Calls block (they run on worker threads); an implementation says which threads may call it.
#pragma once

#include "core/common/json.h"
#include "core/odoo/error.h"
#include "core/odoo/readers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class OdooApi {
  public:
    virtual ~OdooApi() = default;

    // The generic model call; kwargs is a JSON object (anything else counts as empty).
    virtual OdooResult<Json> execute_kw(std::string_view model, std::string_view method,
                                        const std::vector<Json>& args, Json kwargs) = 0;

    // The rest are thin wrappers of execute_kw that fix Odoo's arguments and check the answer's shape;
    // another transport may override them.
    virtual OdooResult<std::vector<std::int64_t>> search(std::string_view model, const Domain& domain,
                                                         Json kwargs);
    virtual OdooResult<std::int64_t> search_count(std::string_view model, const Domain& domain);
    virtual OdooResult<std::vector<Json>> search_read(std::string_view model, const Domain& domain,
                                                      const std::vector<std::string>& fields, Json kwargs);
    virtual OdooResult<std::vector<Json>> read(std::string_view model, const std::vector<std::int64_t>& ids,
                                               const std::vector<std::string>& fields);
    // The field map of `model` (type, string, store, relation); no shape check.
    virtual OdooResult<Json> fields_get(std::string_view model);

    // The server's series (17, 18, 19), learned once per connection; none when it cannot be read.
    virtual std::optional<int> server_series() { return std::nullopt; }
    // The field names of `model`, learned once per connection; none when the server has no such
    // model. Other failures pass through and are not kept.
    virtual OdooResult<std::optional<FieldSet>> model_fields(std::string_view model);
    // Whether the connection learned that the server has no `model`, without asking it; a
    // transport that keeps nothing never knows.
    virtual bool known_missing(std::string_view model) {
        (void)model;
        return false;
    }
    // Keeps that the server has no `model` (Odoo said so), as model_fields would.
    virtual void learn_missing(std::string_view model) { (void)model; }
    // The field names of `model` the connection already learned, without asking; none when it
    // learned nothing of them (a transport that keeps nothing never has).
    virtual std::optional<FieldSet> known_fields(std::string_view model) {
        (void)model;
        return std::nullopt;
    }
    // The selection of a field ([[value, label], ...]), null when the model has no such selection
    // field; learned once per connection as the field names are.
    virtual OdooResult<Json> field_selection(std::string_view model, std::string_view field);
    // Whether the user holds the group (an XML id such as "base.group_system"); a transport may
    // keep the answer with its sign-in.
    virtual OdooResult<bool> user_has_group(std::int64_t uid, std::string_view group);
};

}  // namespace qv
