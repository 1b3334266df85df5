/*
 * Converts the two detail blocks to and from JSON: as a Json tree, as text appended to a buffer,
 * and back from a parsed tree. The tree and text writers list their keys separately but in the
 * same order, and the readers match the same names once more. A field added to a block therefore
 * needs a line in all three functions, or the two outputs differ or the value is lost on reading.
 */
#include "core/odoo/detail_blocks.h"

#include <cmath>
#include <type_traits>

#include "core/common/json_write.h"

namespace qv {

namespace {

// JSON has no NaN or infinity, so both become null. read_number turns that null into an absent
// value: an amount of NaN comes back as no amount.
Json number_json(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

template <class T>
void put(Json& out, const char* key, const std::optional<T>& v) {
    if (!v) return;
    // The branch is chosen at compile time because number_json takes only a double; with a string
    // it would not compile.
    if constexpr (std::is_same_v<T, double>) {
        out[key] = number_json(*v);
    } else {
        out[key] = *v;
    }
}

// Readers of one listed key: false when the value has the wrong type.
bool read_number(const Json& v, std::optional<double>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    // Integers pass too: 5 reads as 5.0.
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
}

// Null clears the value here as well, although the writers leave absent text out instead of
// writing null.
bool read_text(const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// Null is refused here, unlike in the optional readers. A non-text element fails after earlier
// ones were stored, so the caller must drop the block, as read_item_detail does.
bool read_texts(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    out.clear();
    for (const auto& e : v) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

bool read_bool(const Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

// Appends `,"key":value` (without the comma for the object's first key) when the value is
// present.
class ObjectText {
  public:
    // The destructor writes the closing brace, so the text is whole only once this object goes out
    // of scope.
    explicit ObjectText(std::string& out) : out_(out) { out_ += '{'; }
    ~ObjectText() { out_ += '}'; }
    // A copy would write a second closing brace into the same buffer.
    ObjectText(const ObjectText&) = delete;
    ObjectText& operator=(const ObjectText&) = delete;

    void put(std::string_view key, const std::optional<std::string>& v) {
        if (v) append_json_string(start(key), *v);
    }
    void put(std::string_view key, const std::optional<double>& v) {
        if (v) append_json_number(start(key), *v);
    }
    void put(std::string_view key, bool v) { start(key) += v ? "true" : "false"; }
    void put(std::string_view key, const std::vector<std::string>& v) {
        std::string& out = start(key);
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ',';
            append_json_string(out, v[i]);
        }
        out += ']';
    }

  private:
    // Writes what precedes a value and returns the buffer for the value itself. Call it only when
    // a value follows, or a bare key is left behind; hence the tests before it in the optional
    // overloads. Requester "x" and canRefuse false give {"requester":"x","canRefuse":false}.
    std::string& start(std::string_view key) {
        if (!first_) out_ += ',';
        first_ = false;
        append_json_string(out_, key);
        out_ += ':';
        return out_;
    }

    std::string& out_;
    bool first_ = true;
};

}  // namespace

void append_approval_json(std::string& out, const DatosAprobacion& b) {
    ObjectText o(out);
    o.put("requester", b.requester);
    o.put("amount", b.amount);
    o.put("currency", b.currency);
    o.put("days", b.days);
    o.put("dateFrom", b.dateFrom);
    o.put("dateTo", b.dateTo);
    o.put("waitingSince", b.waitingSince);
    o.put("canRefuse", b.canRefuse);
}

void append_item_detail_json(std::string& out, const DatosDocumento& b) {
    ObjectText o(out);
    o.put("amount", b.amount);
    o.put("currency", b.currency);
    o.put("probability", b.probability);
    o.put("stage", b.stage);
    o.put("status", b.status);
    o.put("validUntil", b.validUntil);
    // put would write an empty list as [], so the test is made here, in step with
    // serialize_item_detail.
    if (!b.inOdoo.empty()) o.put("inOdoo", b.inOdoo);
    o.put("waitingSince", b.waitingSince);
}

Json serialize_approval(const DatosAprobacion& b) {
    Json out = Json::object();
    put(out, "requester", b.requester);
    put(out, "amount", b.amount);
    put(out, "currency", b.currency);
    put(out, "days", b.days);
    put(out, "dateFrom", b.dateFrom);
    put(out, "dateTo", b.dateTo);
    put(out, "waitingSince", b.waitingSince);
    out["canRefuse"] = b.canRefuse;
    return out;
}

Json serialize_item_detail(const DatosDocumento& b) {
    // Starting from an object makes a block without values come out as {} rather than null.
    Json out = Json::object();
    put(out, "amount", b.amount);
    put(out, "currency", b.currency);
    put(out, "probability", b.probability);
    put(out, "stage", b.stage);
    put(out, "status", b.status);
    put(out, "validUntil", b.validUntil);
    if (!b.inOdoo.empty()) out["inOdoo"] = b.inOdoo;
    put(out, "waitingSince", b.waitingSince);
    return out;
}

std::optional<DatosAprobacion> read_approval(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    DatosAprobacion b;
    // Unknown keys pass, as ok stays true, and missing ones keep the struct's defaults:
    // {"days":2,"x":[]} gives days 2.0 and canRefuse false. One listed key of the wrong type, such
    // as "days":"2", discards the whole block.
    for (const auto& [key, v] : value.items()) {
        bool ok = true;
        if (key == "requester")
            ok = read_text(v, b.requester);
        else if (key == "amount")
            ok = read_number(v, b.amount);
        else if (key == "currency")
            ok = read_text(v, b.currency);
        else if (key == "days")
            ok = read_number(v, b.days);
        else if (key == "dateFrom")
            ok = read_text(v, b.dateFrom);
        else if (key == "dateTo")
            ok = read_text(v, b.dateTo);
        else if (key == "waitingSince")
            ok = read_text(v, b.waitingSince);
        else if (key == "canRefuse")
            ok = read_bool(v, b.canRefuse);
        if (!ok) return std::nullopt;
    }
    return b;
}

std::optional<DatosDocumento> read_item_detail(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    DatosDocumento b;
    // A missing inOdoo stays the empty list, which is what the writers meant by leaving it out.
    for (const auto& [key, v] : value.items()) {
        bool ok = true;
        if (key == "amount")
            ok = read_number(v, b.amount);
        else if (key == "currency")
            ok = read_text(v, b.currency);
        else if (key == "probability")
            ok = read_number(v, b.probability);
        else if (key == "stage")
            ok = read_text(v, b.stage);
        else if (key == "status")
            ok = read_text(v, b.status);
        else if (key == "validUntil")
            ok = read_text(v, b.validUntil);
        else if (key == "inOdoo")
            ok = read_texts(v, b.inOdoo);
        else if (key == "waitingSince")
            ok = read_text(v, b.waitingSince);
        if (!ok) return std::nullopt;
    }
    return b;
}

}  // namespace qv
