// One pass over a meta column's JSON text that keeps only what the feeds read, without building
// a JSON value: the feed reads every open item on every request, and a value per row costs more
// than the read itself. Plain texts take a short parser; any other text goes to nlohmann's, so
// what parses is what parse_meta_column takes.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/feed/meta.h"
#include "core/app/feed/rows.h"
#include "core/common/json_bounded.h"

namespace qv {

namespace {

// The keys of the meta object that are kept. The value of any other key is still parsed, since it
// decides whether the text is valid, and then dropped.
enum class TopKey : std::uint8_t {
    other,
    source,
    icon,
    customer_name,
    decide_in_odoo,
    waiting_since,
    related_model,
    related_id,
    assignee_count,
    blocks_count,
    sla_breached,
    sla_at_risk,
    external_customer,
    mentioned_last,
    stalled,
    no_next_step,
    missing_material,
    soft_due,
    approval,
    document,
};

// Every row's keys go through here: the length leaves at most three names to compare.
TopKey top_key(std::string_view k) {
    auto one = [&](std::string_view name, TopKey key) { return k == name ? key : TopKey::other; };
    // A new key must go under the case of its exact length; anywhere else it never matches and its
    // value is silently ignored.
    switch (k.size()) {
        case 4:
            return one("icon", TopKey::icon);
        case 6:
            return one("source", TopKey::source);
        case 7:
            return one("stalled", TopKey::stalled);
        case 8:
            if (k == "soft_due") return TopKey::soft_due;
            if (k == "approval") return TopKey::approval;
            return one("document", TopKey::document);
        case 10:
            return one("related_id", TopKey::related_id);
        case 11:
            return one("sla_at_risk", TopKey::sla_at_risk);
        case 12:
            if (k == "sla_breached") return TopKey::sla_breached;
            if (k == "blocks_count") return TopKey::blocks_count;
            return one("no_next_step", TopKey::no_next_step);
        case 13:
            if (k == "customer_name") return TopKey::customer_name;
            if (k == "waiting_since") return TopKey::waiting_since;
            return one("related_model", TopKey::related_model);
        case 14:
            if (k == "decide_in_odoo") return TopKey::decide_in_odoo;
            if (k == "assignee_count") return TopKey::assignee_count;
            return one("mentioned_last", TopKey::mentioned_last);
        case 16:
            return one("missing_material", TopKey::missing_material);
        case 17:
            return one("external_customer", TopKey::external_customer);
        default:
            return TopKey::other;
    }
}

// The keys either detail block reads; bit i of a block's seen mask is key i + 1.
enum class BlockKey : std::uint8_t {
    other,
    requester,
    amount,
    currency,
    days,
    dateFrom,
    dateTo,
    waitingSince,
    canRefuse,
    probability,
    stage,
    status,
    validUntil,
    inOdoo,
};

BlockKey block_key(std::string_view k) {
    static constexpr std::pair<std::string_view, BlockKey> kKeys[] = {
        {"requester", BlockKey::requester},
        {"amount", BlockKey::amount},
        {"currency", BlockKey::currency},
        {"days", BlockKey::days},
        {"dateFrom", BlockKey::dateFrom},
        {"dateTo", BlockKey::dateTo},
        {"waitingSince", BlockKey::waitingSince},
        {"canRefuse", BlockKey::canRefuse},
        {"probability", BlockKey::probability},
        {"stage", BlockKey::stage},
        {"status", BlockKey::status},
        {"validUntil", BlockKey::validUntil},
        {"inOdoo", BlockKey::inOdoo},
    };
    // The size test comes first, and no name in the table is empty, so k[0] is not read from an
    // empty key.
    for (const auto& [name, key] : kKeys)
        if (name.size() == k.size() && name[0] == k[0] && name == k) return key;
    return BlockKey::other;
}

// A value as the readers see it; a container is only its type.
struct Value {
    // The default is null, which is how null() passes its value as {}. `text` points at the
    // parser's own string, valid during the event only, and a reader may move from it.
    enum class Type : std::uint8_t { null, boolean, number, text, container } type = Type::null;
    bool boolean = false;
    double number = 0;
    std::string* text = nullptr;
};

// One detail block while it is read: its keys (to catch a repeated one), the fields as
// read_approval / read_item_detail read them, and the raw numbers the weight takes.
struct Block {
    // `present` says the key occurred, `object` that its value was an object. `readable` turns
    // false at the first field of a wrong type and stays so; the details are then left out, yet
    // the raw numbers below still give the weight.
    bool present = false;
    bool object = false;
    bool repeated = false;
    bool readable = true;
    bool in_list = false;  // inside the document's "inOdoo" array
    std::uint32_t seen = 0;
    // Kept so that a repeated key is noticed even when it is one that no reader looks at.
    std::vector<std::string> other_keys;
    BlockKey key = BlockKey::other;
    DatosAprobacion approval;
    DatosDocumento document;
    // Separate from the fields of the same name in approval and document: these follow laxer
    // rules, where a value of a wrong type is just absent.
    std::optional<double> amount;
    std::optional<double> probability;
    std::optional<std::string> currency;

    void see(std::string_view name) {
        key = block_key(name);
        if (key == BlockKey::other) {
            for (const std::string& k : other_keys) repeated |= k == name;
            other_keys.emplace_back(name);
            return;
        }
        // A key's enum value is its bit number: requester sets 2, amount sets 4. Bit 0 stays free
        // because `other` has already returned above.
        const std::uint32_t bit = 1u << static_cast<unsigned>(key);
        repeated |= (seen & bit) != 0;
        seen |= bit;
    }
};

bool read_number(const Value& v, std::optional<double>& out) {
    // Null counts as a readable, absent value. Any other type but a number returns false, which
    // makes the whole block unreadable.
    if (v.type == Value::Type::null) {
        out.reset();
        return true;
    }
    if (v.type != Value::Type::number) return false;
    out = v.number;
    return true;
}

bool read_text(const Value& v, std::optional<std::string>& out) {
    if (v.type == Value::Type::null) {
        out.reset();
        return true;
    }
    if (v.type != Value::Type::text) return false;
    out = *v.text;
    return true;
}

// Takes the events of either parser and files values by depth. At depth 1 of a root object they go
// to the FeedMeta field of the current key; at depth 2 inside approval or document, to that Block;
// at depth 3, to the document's "inOdoo" list. Anything elsewhere is ignored. finish() must follow
// a successful parse, as the blocks reach the output there.
class MetaSax {
  public:
    using Str = Json::string_t;

    // Fills `out`, which starts empty.
    explicit MetaSax(FeedMeta& out) : out_(out) {}

    bool null() { return scalar({}); }
    bool boolean(bool b) { return scalar({Value::Type::boolean, b}); }
    bool number_integer(Json::number_integer_t i) {
        integer_ = i;
        // Cleared so that an unsigned value left from an earlier number is not taken for this one.
        unsigned_.reset();
        return scalar({Value::Type::number, false, static_cast<double>(i)});
    }
    bool number_unsigned(Json::number_unsigned_t u) {
        unsigned_ = u;
        return scalar({Value::Type::number, false, static_cast<double>(u)});
    }
    bool number_float(Json::number_float_t d, const Str&) {
        // Makes 3.0 differ from 3: fields that want an integer ignore it. scalar() clears the mark
        // once the value is used.
        not_integer_ = true;
        return scalar({Value::Type::number, false, d});
    }
    bool string(Str& s) { return scalar({Value::Type::text, false, 0, &s}); }
    bool binary(Json::binary_t&) { return scalar({Value::Type::container}); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Str& k) { return key_view(k); }
    bool key_view(std::string_view k) {
        // At this depth a key starts a new field and discards what an earlier occurrence stored.
        // Keys of nested objects fall through, so an "icon" inside some other object does not
        // touch the top-level one.
        if (depth_ == 1 && out_.object) {
            top_ = top_key(k);
            reset_top();
        } else if (depth_ == 2 && in_block()) {
            block().see(k);
        }
        return true;
    }

    // False makes sax_parse report failure, and the caller then discards what was filled in.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    void finish() {
        // Set here and not earlier, so it is true just for a text that parsed to its end.
        out_.json = true;
        const bool approval = approval_.present && approval_.object && approval_.readable;
        const bool document = document_.present && document_.object && document_.readable;
        if (approval) out_.approval = std::make_shared<const DatosAprobacion>(std::move(approval_.approval));
        if (document) out_.document = std::make_shared<const DatosDocumento>(std::move(document_.document));
        // An approval key takes precedence whatever it holds: with "approval": null beside a
        // document with an amount, no weight is set. An approval dropped for a repeated key counts
        // as absent, and the document is then weighed.
        Block* weighed = approval_.present ? &approval_ : document_.present ? &document_ : nullptr;
        if (weighed && weighed->object) {
            // Read even when the block was unreadable. Moving the details out above does not
            // disturb these, as they are separate fields.
            out_.weight_amount = weighed->amount;
            out_.weight_probability = weighed->probability;
            out_.weight_currency = std::move(weighed->currency);
        }
    }

  private:
    bool in_block() const {
        return (top_ == TopKey::approval && approval_.object) ||
               (top_ == TopKey::document && document_.object);
    }
    // Answers document_ for every key but approval, so callers check top_ or in_block() first.
    Block& block() { return top_ == TopKey::approval ? approval_ : document_; }

    // The last of repeated keys wins: each occurrence starts its field afresh.
    void reset_top() {
        // Resetting at the key, not at the value, matters when the last value has the wrong type:
        // {"icon":"a","icon":3} ends with no icon instead of "a".
        switch (top_) {
            case TopKey::source:
                // Records that the key occurred, even if its value turns out not to be a text.
                out_.has_source = true;
                out_.source.reset();
                break;
            case TopKey::icon:
                out_.icon.reset();
                break;
            case TopKey::customer_name:
                out_.customer_name.reset();
                break;
            case TopKey::decide_in_odoo:
                out_.decide_in_odoo.reset();
                break;
            case TopKey::waiting_since:
                out_.waiting_since.reset();
                break;
            case TopKey::related_model:
                out_.related_model.reset();
                break;
            case TopKey::related_id:
                out_.related_id.reset();
                break;
            case TopKey::assignee_count:
                out_.assignee_count.reset();
                break;
            case TopKey::blocks_count:
                out_.blocks_others = false;
                break;
            case TopKey::sla_breached:
                out_.sla_breached = false;
                break;
            case TopKey::sla_at_risk:
                out_.sla_at_risk = false;
                break;
            case TopKey::external_customer:
                out_.external_customer = false;
                break;
            case TopKey::mentioned_last:
                out_.mentioned_last = false;
                break;
            case TopKey::stalled:
                out_.stalled = false;
                break;
            case TopKey::no_next_step:
                out_.no_next_step = false;
                break;
            case TopKey::missing_material:
                out_.missing_material = false;
                break;
            case TopKey::soft_due:
                out_.soft_due = false;
                break;
            case TopKey::approval:
                // A fresh block also forgets the earlier one's seen keys, so two approval objects
                // naming the same fields do not count as a repetition within one.
                approval_ = Block{};
                approval_.present = true;
                break;
            case TopKey::document:
                document_ = Block{};
                document_.present = true;
                break;
            case TopKey::other:
                break;
        }
    }

    bool open(bool object) {
        // As deep as the parsed value may be, no deeper: the same texts count as JSON for both.
        if (depth_ >= kMaxJsonDepth) return false;
        // depth_ is still the parent's here; it grows at the end. A root array leaves `object`
        // false, and then none of its contents are stored.
        if (depth_ == 0) {
            out_.object = object;
        } else if (depth_ == 1 && out_.object) {
            // An array as the block's value leaves `object` false, so in_block() fails and its
            // elements are skipped.
            if (top_ == TopKey::approval || top_ == TopKey::document) block().object = object;
        } else if (depth_ == 2 && in_block()) {
            Block& b = block();
            if (top_ == TopKey::document && b.key == BlockKey::inOdoo && !object) {
                b.in_list = true;
                b.document.inOdoo.clear();
            } else {
                container_in_block(b);
            }
        } else if (depth_ == 3 && in_block() && block().in_list) {
            block().readable = false;  // a list of texts holds no containers
        }
        ++depth_;
        return true;
    }

    bool close() {
        // Lowered first, so the tests below see the depth of the parent: 1 means a top-level value
        // just ended, 2 a value inside a block.
        --depth_;
        if (depth_ == 1 && in_block()) {
            Block& b = block();
            // A block that names a key twice cannot be read: it is left out, as if absent.
            if (b.repeated) b = Block{};
        } else if (depth_ == 2 && in_block()) {
            // Also runs for other containers that close inside the block, which is harmless since
            // the list is not open then.
            block().in_list = false;
        }
        return true;
    }

    // A container where a block reads a value of its own: only "inOdoo" takes one.
    void container_in_block(Block& b) {
        switch (b.key) {
            case BlockKey::amount:
                b.amount.reset();
                break;
            case BlockKey::probability:
                b.probability.reset();
                break;
            case BlockKey::currency:
                b.currency.reset();
                break;
            default:
                break;
        }
        // A nested object under a key this block does not read is ignored: "stage": {} spoils a
        // document but not an approval.
        if (reads(b.key)) b.readable = false;
    }

    // Whether the current block's reader looks at a key.
    bool reads(BlockKey k) const {
        // Both blocks share one key enum, so each has names that mean nothing to it. These may
        // hold any type: "days": "x" makes an approval unreadable and leaves a document intact.
        if (k == BlockKey::other) return false;
        if (top_ == TopKey::approval)
            return k != BlockKey::probability && k != BlockKey::stage && k != BlockKey::status &&
                   k != BlockKey::validUntil && k != BlockKey::inOdoo;
        return k != BlockKey::requester && k != BlockKey::days && k != BlockKey::dateFrom &&
               k != BlockKey::dateTo && k != BlockKey::canRefuse;
    }

    bool scalar(const Value& v) {
        // A scalar at depth 0, a text that is just 5 for instance, matches no branch and stores
        // nothing, but the text still counts as JSON.
        if (depth_ == 1 && out_.object) {
            top_value(v);
        } else if (depth_ == 2 && in_block()) {
            block_value(block(), v);
        } else if (depth_ == 3 && in_block() && block().in_list) {
            Block& b = block();
            if (v.type == Value::Type::text)
                b.document.inOdoo.push_back(*v.text);
            else
                b.readable = false;
        }
        // Cleared after every scalar, stored or not, so that a fraction under an ignored key does
        // not affect the next integer.
        not_integer_ = false;
        return true;
    }

    void top_value(const Value& v) {
        const bool integer = v.type == Value::Type::number && !not_integer_;
        auto text = [&](std::optional<std::string>& out) {
            // Moving is allowed because both parsers refill their string before the next text. A
            // value of another type leaves the field empty.
            if (v.type == Value::Type::text) out = std::move(*v.text);
        };
        // Only a literal true sets a flag; 1 and "true" both give false.
        auto flag = [&](bool& out) { out = v.type == Value::Type::boolean && v.boolean; };
        switch (top_) {
            case TopKey::source:
                text(out_.source);
                break;
            case TopKey::icon:
                text(out_.icon);
                break;
            case TopKey::customer_name:
                text(out_.customer_name);
                break;
            case TopKey::decide_in_odoo:
                text(out_.decide_in_odoo);
                break;
            case TopKey::waiting_since:
                text(out_.waiting_since);
                break;
            case TopKey::related_model:
                text(out_.related_model);
                break;
            case TopKey::related_id:
                if (!integer) break;
                // Signed events are stored as they are. An unsigned value above the int64 maximum
                // leaves the id empty instead of turning negative.
                if (!unsigned_)
                    out_.related_id = integer_;
                else if (*unsigned_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    out_.related_id = static_cast<std::int64_t>(*unsigned_);
                break;
            case TopKey::assignee_count:
                if (!integer) break;
                // Both parsers raise the signed event for numbers with a minus sign, so of those
                // just -0 passes the test below and negative counts are left out.
                if (unsigned_)
                    out_.assignee_count = static_cast<std::uint32_t>(*unsigned_);
                else if (integer_ >= 0)
                    out_.assignee_count = static_cast<std::uint32_t>(static_cast<std::uint64_t>(integer_));
                break;
            case TopKey::blocks_count:
                // Only whether the count is non-zero is kept, so -1 also gives true; a fraction or
                // a text leaves the flag false.
                if (integer) out_.blocks_others = unsigned_ ? *unsigned_ != 0 : integer_ != 0;
                break;
            case TopKey::sla_breached:
                flag(out_.sla_breached);
                break;
            case TopKey::sla_at_risk:
                flag(out_.sla_at_risk);
                break;
            case TopKey::external_customer:
                flag(out_.external_customer);
                break;
            case TopKey::mentioned_last:
                flag(out_.mentioned_last);
                break;
            case TopKey::stalled:
                flag(out_.stalled);
                break;
            case TopKey::no_next_step:
                flag(out_.no_next_step);
                break;
            case TopKey::missing_material:
                flag(out_.missing_material);
                break;
            case TopKey::soft_due:
                flag(out_.soft_due);
                break;
            case TopKey::approval:
            // A scalar here is not an object, so the block keeps `object` false and finish()
            // leaves it out.
            case TopKey::document:
            case TopKey::other:
                break;
        }
    }

    // Serves two readers in turn: first the raw values for the weight, for either block, then the
    // typed fields of the block itself. An approval's "probability" therefore lowers its weight
    // although its details do not hold it.
    void block_value(Block& b, const Value& v) {
        const bool number = v.type == Value::Type::number;
        switch (b.key) {
            case BlockKey::amount:
                b.amount = number ? std::optional(v.number) : std::nullopt;
                break;
            case BlockKey::probability:
                b.probability = number ? std::optional(v.number) : std::nullopt;
                break;
            case BlockKey::currency:
                // Copied, not moved: read_text below may still need the same string for the
                // details.
                b.currency = v.type == Value::Type::text ? std::optional(*v.text) : std::nullopt;
                break;
            default:
                break;
        }
        // Keys foreign to this block stop here, before their type could make it unreadable.
        if (!reads(b.key)) return;
        bool ok = true;
        if (top_ == TopKey::approval) {
            DatosAprobacion& a = b.approval;
            switch (b.key) {
                case BlockKey::requester:
                    ok = read_text(v, a.requester);
                    break;
                case BlockKey::amount:
                    ok = read_number(v, a.amount);
                    break;
                case BlockKey::currency:
                    ok = read_text(v, a.currency);
                    break;
                case BlockKey::days:
                    ok = read_number(v, a.days);
                    break;
                case BlockKey::dateFrom:
                    ok = read_text(v, a.dateFrom);
                    break;
                case BlockKey::dateTo:
                    ok = read_text(v, a.dateTo);
                    break;
                case BlockKey::waitingSince:
                    ok = read_text(v, a.waitingSince);
                    break;
                case BlockKey::canRefuse:
                    // Stricter than the other fields: null is refused here too, because canRefuse
                    // is set from a boolean alone.
                    ok = v.type == Value::Type::boolean;
                    if (ok) a.canRefuse = v.boolean;
                    break;
                default:
                    break;
            }
        } else {
            DatosDocumento& d = b.document;
            switch (b.key) {
                case BlockKey::amount:
                    ok = read_number(v, d.amount);
                    break;
                case BlockKey::currency:
                    ok = read_text(v, d.currency);
                    break;
                case BlockKey::probability:
                    ok = read_number(v, d.probability);
                    break;
                case BlockKey::stage:
                    ok = read_text(v, d.stage);
                    break;
                case BlockKey::status:
                    ok = read_text(v, d.status);
                    break;
                case BlockKey::validUntil:
                    ok = read_text(v, d.validUntil);
                    break;
                case BlockKey::waitingSince:
                    ok = read_text(v, d.waitingSince);
                    break;
                case BlockKey::inOdoo:
                    ok = false;
                    break;  // a list, never a scalar
                default:
                    break;
            }
        }
        // One bad field drops the block's details as a whole; a later good field does not restore
        // them.
        if (!ok) b.readable = false;
    }

    FeedMeta& out_;
    // Containers open at the moment: 0 before the root, 1 directly inside it.
    std::size_t depth_ = 0;
    // Holds until the next key at depth 1, so it still names the enclosing field while nested
    // values are read.
    TopKey top_ = TopKey::other;
    Block approval_;
    Block document_;
    // The integer of the current number event, signed or unsigned as the lexer read it.
    Json::number_integer_t integer_ = 0;
    // Empty after a signed event; top_value uses this to tell which of the two to read.
    std::optional<Json::number_unsigned_t> unsigned_;
    bool not_integer_ = false;
};

// A parser for the plain JSON the cache mostly holds (no escapes, no byte order mark, integers
// of up to 18 digits) that feeds a handler the events nlohmann's parser would feed it. On
// anything else it gives up and nlohmann's parser decides, from the start.
class PlainJson {
  public:
    // Keeps pointers into the text, which must stay alive until run() returns.
    explicit PlainJson(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // False when the text is not plain; the handler may then have seen part of it.
    bool run(MetaSax& sax) {
        // Bounds the stack below, which remembers for each open container whether it is an object.
        // Deeper texts are left to the general parser.
        constexpr std::size_t kMaxDepth = 64;
        bool object[kMaxDepth];
        std::size_t depth = 0;
        skip_ws();
        for (;;) {
            // A value starts here.
            if (p_ == end_) return false;
            const char c = *p_;
            if (c == '{' || c == '[') {
                if (depth == kMaxDepth) return false;
                ++p_;
                const bool obj = c == '{';
                // The argument -1 tells the handler that the size is unknown, as nlohmann's parser
                // does for JSON text.
                if (obj)
                    sax.start_object(static_cast<std::size_t>(-1));
                else
                    sax.start_array(static_cast<std::size_t>(-1));
                object[depth++] = obj;
                skip_ws();
                // An empty container is a complete value, so it goes on to the closing loop.
                // Otherwise `continue` starts the first element, after reading its key when in an
                // object.
                if (p_ != end_ && *p_ == (obj ? '}' : ']')) {
                    ++p_;
                    --depth;
                    if (obj)
                        sax.end_object();
                    else
                        sax.end_array();
                } else {
                    if (obj && !key(sax)) return false;
                    continue;
                }
            } else if (c == '"') {
                std::string_view value;
                if (!text(value)) return false;
                // The handler wants a mutable string that it may move from, so the view is copied;
                // assign() refills it whatever state that left.
                scratch_.assign(value);
                sax.string(scratch_);
            } else if (c == '-' || digit(c)) {
                if (!number(sax)) return false;
            } else if (word("true")) {
                sax.boolean(true);
            } else if (word("false")) {
                sax.boolean(false);
            } else if (word("null")) {
                sax.null();
            } else {
                return false;
            }
            // A value ended: what follows closes containers or starts the next value.
            for (;;) {
                // One value can end several containers, hence the loop. In {"a":[1]}, after the 1
                // the ']' closes the array and '}' the object; depth is then 0 and nothing but
                // whitespace may have followed.
                skip_ws();
                if (depth == 0) return p_ == end_;
                if (p_ == end_) return false;
                const char d = *p_++;
                if (d == ',') {
                    skip_ws();
                    // A comma must be followed by a key in an object. {"a":1,} fails here, and
                    // [1,] fails in the outer loop, where ']' starts no value.
                    if (object[depth - 1] && !key(sax)) return false;
                    break;
                }
                // The bracket must match the innermost open container, so [1} is refused.
                if (d != (object[depth - 1] ? '}' : ']')) return false;
                if (object[--depth])
                    sax.end_object();
                else
                    sax.end_array();
            }
        }
    }

  private:
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool word(std::string_view w) {
        // The length is tested before the view is made, so it never reaches past the end. What
        // follows the word is left to the caller: in "truex" the x is neither a comma nor a
        // closing bracket, and the run fails.
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w)
            return false;
        p_ += w.size();
        return true;
    }

    // The length of one well-formed UTF-8 sequence of two to four bytes at p, else 0.
    std::size_t utf8_length(const char* p) const {
        // Past the end it answers -1, which lies in none of the ranges, so a sequence cut short
        // gives 0.
        auto at = [&](std::size_t i) -> int { return p + i < end_ ? static_cast<unsigned char>(p[i]) : -1; };
        auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
        const int b0 = at(0);
        // Starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII.
        if (in(b0, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) ? 2 : 0;
        if (in(b0, 0xE0, 0xEF)) {
            // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above
            // 0x9F would encode a surrogate. Both are invalid UTF-8.
            const int lo = b0 == 0xE0 ? 0xA0 : 0x80;
            const int hi = b0 == 0xED ? 0x9F : 0xBF;
            return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
        }
        if (in(b0, 0xF0, 0xF4)) {
            // The same for four bytes: 0xF0 needs at least 0x90 to avoid an overlong form, and
            // 0xF4 at most 0x8F to stay within U+10FFFF.
            const int lo = b0 == 0xF0 ? 0x90 : 0x80;
            const int hi = b0 == 0xF4 ? 0x8F : 0xBF;
            return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
        }
        return 0;
    }

    // The bytes a text runs over without a closer look: ASCII but controls, '"' and '\\'.
    static constexpr std::array<bool, 256> kPlainByte = [] {
        std::array<bool, 256> t{};
        for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
        return t;
    }();

    // The text starting at the opening quote, viewed in place.
    bool text(std::string_view& out) {
        // The caller has already seen the quote at p_, so it is skipped unchecked.
        ++p_;  // the opening quote
        const char* start = p_;
        while (p_ != end_) {
            while (p_ != end_ && kPlainByte[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_) break;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            // The quote was handled just above, so this is a control byte, which JSON forbids in a
            // text, or a backslash. Refusing escapes is what lets the result be a view of the raw
            // bytes.
            if (c < 0x80) return false;  // a control byte or an escape
            const std::size_t n = utf8_length(p_);
            if (n == 0) return false;
            p_ += n;
        }
        // The text ran out before a closing quote.
        if (p_ == end_) return false;
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
    }

    bool key(MetaSax& sax) {
        std::string_view name;
        if (p_ == end_ || *p_ != '"' || !text(name)) return false;
        // The handler learns of the key before the colon is checked. Should the check fail,
        // read_feed_meta discards what was filled in.
        sax.key_view(name);
        skip_ws();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        skip_ws();
        return true;
    }

    bool number(MetaSax& sax) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !digit(*p_)) return false;
        // JSON allows no leading zeros: 0 and 0.5 pass, 01 is refused.
        if (*p_ == '0') {
            ++p_;
            if (p_ != end_ && digit(*p_)) return false;
        } else {
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        const char* int_end = p_;
        bool fraction = false;
        if (p_ != end_ && *p_ == '.') {
            fraction = true;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            fraction = true;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (fraction) {
            double value = 0;
            auto [ptr, ec] = std::from_chars(start, p_, value);
            // A number out of double range, such as 1e400, is not settled here: the general parser
            // decides whether it is an error.
            if (ec != std::errc{} || ptr != p_ || !std::isfinite(value)) return false;
            // scratch_ only fills the parameter for the number's source text, which MetaSax
            // ignores.
            sax.number_float(value, scratch_);
            return true;
        }
        const char* first = start + (negative ? 1 : 0);
        // Eighteen digits reach at most 999999999999999999, below the int64 maximum, so neither
        // the sum below nor its negation can overflow. The sign is not counted.
        if (int_end - first > 18) return false;
        std::uint64_t value = 0;
        for (const char* q = first; q != int_end; ++q)
            value = value * 10 + static_cast<std::uint64_t>(*q - '0');
        // The sign picks the event, as in nlohmann's parser, so -0 arrives as a signed zero and 7
        // as unsigned.
        if (negative)
            sax.number_integer(-static_cast<std::int64_t>(value));
        else
            sax.number_unsigned(value);
        return true;
    }

    const char* p_;
    const char* end_;
    std::string scratch_;
};

}  // namespace

void read_feed_meta(std::string_view text, FeedMeta& out) {
    {
        // The first attempt writes straight into `out`, which must therefore arrive empty: fields
        // whose keys are missing from the text are not reset.
        MetaSax sax(out);
        if (PlainJson(text).run(sax)) {
            sax.finish();
            return;
        }
    }
    // The abandoned attempt may have filled some fields, so both `out` and the handler, with its
    // depth and blocks, start anew.
    out = FeedMeta{};
    MetaSax sax(out);
    if (!Json::sax_parse(text.data(), text.data() + text.size(), &sax)) {
        // Invalid JSON leaves an empty meta with `json` unset, not the fields read before the
        // error.
        out = FeedMeta{};
        return;
    }
    sax.finish();
}

FeedMeta read_feed_meta(std::string_view text) {
    FeedMeta out;
    read_feed_meta(text, out);
    return out;
}

FeedMeta feed_meta_of(const Json& value) {
    // Going through text applies the same rules to a built value as to a cached column. Invalid
    // UTF-8 is replaced instead of making dump throw. The temporary string lives until the call
    // returns, and the result owns its texts.
    return read_feed_meta(std::string_view(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

}  // namespace qv
