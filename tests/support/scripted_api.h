// An OdooApi whose answers come from a test's handler; it records every call. Tests only; one
// thread at a time.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/odoo/api.h"

namespace qv::test {

class ScriptedApi final : public OdooApi {
  public:
    struct Call {
        std::string model;
        std::string method;
        std::vector<Json> args;
        Json kwargs;
    };
    using Handler = std::function<OdooResult<Json>(const Call&)>;

    explicit ScriptedApi(Handler handler) : handler_(std::move(handler)) {}

    OdooResult<Json> execute_kw(std::string_view model, std::string_view method,
                                const std::vector<Json>& args, Json kwargs) override {
        calls.push_back({std::string(model), std::string(method), args, std::move(kwargs)});
        return handler_(calls.back());
    }

    std::vector<Call> calls;

  private:
    Handler handler_;
};

}  // namespace qv::test
