// The detail blocks an item keeps in its meta ("approval", "document") and their JSON form. The
// business sources write them; the feeds read them back.
//
// Pure functions over values: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"

namespace qv {

// A request waiting for the user's decision. JSON keys in field order.
struct DatosAprobacion {
    std::optional<std::string> requester;
    std::optional<double> amount;
    std::optional<std::string> currency;
    std::optional<double> days;
    std::optional<std::string> dateFrom;
    std::optional<std::string> dateTo;
    std::optional<std::string> waitingSince;
    bool canRefuse = false;
    friend bool operator==(const DatosAprobacion&, const DatosAprobacion&) = default;
};

// A commercial or operations document. JSON keys in field order.
struct DatosDocumento {
    std::optional<double> amount;
    std::optional<std::string> currency;
    std::optional<double> probability;
    std::optional<std::string> stage;
    std::optional<std::string> status;
    std::optional<std::string> validUntil;
    std::vector<std::string> inOdoo;
    std::optional<std::string> waitingSince;
    friend bool operator==(const DatosDocumento&, const DatosDocumento&) = default;
};

// Compact objects with the keys in field order; absent values are left out (canRefuse is
// always written, inOdoo only when not empty); a number that is not finite is written null.
Json serialize_approval(const DatosAprobacion& block);
Json serialize_item_detail(const DatosDocumento& block);
// The same objects appended as text (what dump() of the above gives), for the feeds, which
// write thousands of them per answer.
void append_approval_json(std::string& out, const DatosAprobacion& block);
void append_item_detail_json(std::string& out, const DatosDocumento& block);

// None when the value is not an object or a listed key holds the wrong type. A number may be
// null (how a non-finite one was written) and then reads as absent.
std::optional<DatosAprobacion> read_approval(const Json& value);
std::optional<DatosDocumento> read_item_detail(const Json& value);

}  // namespace qv
