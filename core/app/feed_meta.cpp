// One pass over a meta column's JSON text that keeps only what the feeds read, without building
// a JSON value: the feed reads every open item on every request, and a value per row costs more
// than the read itself. The parser is nlohmann's, so what parses is what parse_meta_column takes.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/feed_rows.h"
#include "core/app/meta.h"

namespace qv {

namespace {

// Keys of the root object that have a field to fill. Values under `other` are skipped, though they
// must still be valid JSON.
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

// Names match exactly, case included. A new key needs a line here, a reset in reset_top and a case
// in top_value, or its value is lost.
TopKey top_key(std::string_view k) {
    static constexpr std::pair<std::string_view, TopKey> kKeys[] = {
        {"source", TopKey::source},
        {"icon", TopKey::icon},
        {"customer_name", TopKey::customer_name},
        {"decide_in_odoo", TopKey::decide_in_odoo},
        {"waiting_since", TopKey::waiting_since},
        {"related_model", TopKey::related_model},
        {"related_id", TopKey::related_id},
        {"assignee_count", TopKey::assignee_count},
        {"blocks_count", TopKey::blocks_count},
        {"sla_breached", TopKey::sla_breached},
        {"sla_at_risk", TopKey::sla_at_risk},
        {"external_customer", TopKey::external_customer},
        {"mentioned_last", TopKey::mentioned_last},
        {"stalled", TopKey::stalled},
        {"no_next_step", TopKey::no_next_step},
        {"missing_material", TopKey::missing_material},
        {"soft_due", TopKey::soft_due},
        {"approval", TopKey::approval},
        {"document", TopKey::document},
    };
    for (const auto& [name, key] : kKeys)
        if (name == k) return key;
    return TopKey::other;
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

// Both blocks share this table, so a name being known does not mean the current block takes it;
// reads() decides that.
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
    for (const auto& [name, key] : kKeys)
        if (name == k) return key;
    return BlockKey::other;
}

// A value as the readers see it; a container is only its type.
struct Value {
    enum class Type : std::uint8_t { null, boolean, number, text, container } type = Type::null;
    bool boolean = false;
    double number = 0;
    // Points at the parser's own string and holds only during the event, so whoever keeps the text
    // must copy or move it.
    std::string* text = nullptr;
};

// One detail block while it is read: its keys (to catch a repeated one), the fields as
// read_approval / read_item_detail read them, and the raw numbers the weight takes.
struct Block {
    bool present = false;
    bool object = false;
    bool repeated = false;
    // Cleared by one value of the wrong type and not set again within the block, so finish()
    // leaves the whole block out.
    bool readable = true;
    bool in_list = false;  // inside the document's "inOdoo" array
    std::uint32_t seen = 0;
    std::vector<std::string> other_keys;
    BlockKey key = BlockKey::other;
    DatosAprobacion approval;
    DatosDocumento document;
    // Kept apart from the same fields in `approval` and `document` because the weight is more
    // lenient. A text in "days" makes an approval unreadable, yet its numeric amount still reaches
    // the weight.
    std::optional<double> amount;
    std::optional<double> probability;
    std::optional<std::string> currency;

    // Makes the key current for the value that follows and notes whether the block has named it
    // before. Unknown names are compared as text, since a repeat of those spoils the block too.
    void see(std::string_view name) {
        key = block_key(name);
        if (key == BlockKey::other) {
            for (const std::string& k : other_keys) repeated |= k == name;
            other_keys.emplace_back(name);
            return;
        }
        // The bit number is the enum value: requester sets bit 1, inOdoo bit 13. The 32-bit mask
        // therefore holds only while the values stay below 32.
        const std::uint32_t bit = 1u << static_cast<unsigned>(key);
        repeated |= (seen & bit) != 0;
        seen |= bit;
    }
};

// Null is accepted and clears the field. Any other type that is not a number returns false and
// leaves `out` as it was.
bool read_number(const Value& v, std::optional<double>& out) {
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
    // Copied, not moved, so the parser's string stays intact for its other readers: block_value
    // takes a currency twice, for the weight and for the block.
    out = *v.text;
    return true;
}

// Receives nlohmann's parse events in text order. key() selects a field and clears it, then
// scalar() or open() handles the value by how deep it lies. Nothing is remembered about values no
// reader wants. One object serves one text, and finish() may be called only after the parse
// succeeded.
class MetaSax {
  public:
    using Str = Json::string_t;

    bool null() { return scalar({}); }
    bool boolean(bool b) { return scalar({Value::Type::boolean, b}); }
    bool number_integer(Json::number_integer_t i) {
        integer_ = i;
        // The parser reports negative integers here and the others as unsigned. Clearing
        // `unsigned_` tells top_value which of the two members holds the current number.
        unsigned_.reset();
        return scalar({Value::Type::number, false, static_cast<double>(i)});
    }
    bool number_unsigned(Json::number_unsigned_t u) {
        // The exact integer is kept beside the double, which cannot hold every whole number above
        // 2^53 and so could change a large id.
        unsigned_ = u;
        return scalar({Value::Type::number, false, static_cast<double>(u)});
    }
    bool number_float(Json::number_float_t d, const Str&) {
        // A number written with a fraction or exponent is not an integer even if its value is
        // whole: 7.0 leaves related_id empty.
        not_integer_ = true;
        return scalar({Value::Type::number, false, d});
    }
    bool string(Str& s) { return scalar({Value::Type::text, false, 0, &s}); }
    bool binary(Json::binary_t&) { return scalar({Value::Type::container}); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Str& k) {
        // Only keys of the root object and of an open detail block matter. A "source" nested
        // anywhere else is passed over and cannot overwrite the real one.
        if (depth_ == 1 && out_.object) {
            top_ = top_key(k);
            reset_top();
        } else if (depth_ == 2 && in_block()) {
            block().see(k);
        }
        return true;
    }

    // Returning false ends the parse, and read_feed_meta then drops everything gathered so far.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    FeedMeta finish() {
        out_.json = true;
        const bool approval = approval_.present && approval_.object && approval_.readable;
        const bool document = document_.present && document_.object && document_.readable;
        // The shared blocks are allocated only when at least one is usable, so a row without
        // details carries a null pointer.
        if (approval || document) {
            auto blocks = std::make_shared<MetaBlocks>();
            if (approval) blocks->approval = std::move(approval_.approval);
            if (document) blocks->document = std::move(document_.document);
            out_.blocks = std::move(blocks);
        }
        // Being present is enough for the approval to win, whatever its type. With "approval":
        // null and a document of amount 500 there is no weight at all. An unreadable block still
        // gives its numbers here, as only `object` is checked.
        Block* weighed = approval_.present ? &approval_ : document_.present ? &document_ : nullptr;
        if (weighed && weighed->object) {
            out_.weight_amount = weighed->amount;
            out_.weight_probability = weighed->probability;
            out_.weight_currency = std::move(weighed->currency);
        }
        return std::move(out_);
    }

  private:
    // Stays true after the block has closed, until the next root key, so callers must check depth_
    // as well.
    bool in_block() const {
        return (top_ == TopKey::approval && approval_.object) ||
               (top_ == TopKey::document && document_.object);
    }
    Block& block() { return top_ == TopKey::approval ? approval_ : document_; }

    // The last of repeated keys wins: each occurrence starts its field afresh.
    void reset_top() {
        switch (top_) {
            case TopKey::source:
                // Set by the key alone: "source": null gives has_source true and an empty source.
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
                // A second "approval" discards the first entirely, including its seen keys and
                // unreadable mark, so only the last one counts.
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

    // depth_ is still that of the parent here, so depth 0 is the root itself, depth 1 a root value
    // and depth 2 a value in a block.
    bool open(bool object) {
        if (depth_ == 0) {
            // If the root is an array this stays false and no field is filled, though finish()
            // still reports valid JSON.
            out_.object = object;
        } else if (depth_ == 1 && out_.object) {
            // An array leaves `object` false, so the block counts as present but yields neither
            // details nor weight.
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
        // The depth drops first, so 1 means a root value has just closed and 2 a value inside a
        // block.
        --depth_;
        if (depth_ == 1 && in_block()) {
            Block& b = block();
            // A block that names a key twice cannot be read: it is left out, as if absent.
            if (b.repeated) b = Block{};
        } else if (depth_ == 2 && in_block()) {
            // Ends the "inOdoo" list, so that later containers in the block are not taken for its
            // elements.
            block().in_list = false;
        }
        return true;
    }

    // A container where a block reads a value of its own: only "inOdoo" takes one.
    void container_in_block(Block& b) {
        // The raw number is dropped even if this block's reader ignores the key, as with a
        // probability in an approval.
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
        // In an approval, "stage": {} is harmless, while "requester": {} makes the block
        // unreadable.
        if (reads(b.key)) b.readable = false;
    }

    // Whether the current block's reader looks at a key.
    bool reads(BlockKey k) const {
        if (k == BlockKey::other) return false;
        // Both lists name what a block does not read. A new BlockKey therefore counts as read by
        // both blocks until it is excluded here.
        if (top_ == TopKey::approval)
            return k != BlockKey::probability && k != BlockKey::stage && k != BlockKey::status &&
                   k != BlockKey::validUntil && k != BlockKey::inOdoo;
        return k != BlockKey::requester && k != BlockKey::days && k != BlockKey::dateFrom &&
               k != BlockKey::dateTo && k != BlockKey::canRefuse;
    }

    // Sends a plain value to the root fields, the open block or the "inOdoo" list, according to
    // depth. A text that is just one number or string matches none of these and fills nothing.
    bool scalar(const Value& v) {
        if (depth_ == 1 && out_.object) {
            top_value(v);
        } else if (depth_ == 2 && in_block()) {
            block_value(block(), v);
        } else if (depth_ == 3 && in_block() && block().in_list) {
            Block& b = block();
            // Elements must be texts; even a null makes the document unreadable.
            if (v.type == Value::Type::text)
                b.document.inOdoo.push_back(*v.text);
            else
                b.readable = false;
        }
        // Only number_float sets this flag, so it must be cleared after each value. Otherwise an
        // integer following a 1.5 would be taken for a fraction.
        not_integer_ = false;
        return true;
    }

    // A value of the wrong type leaves its field as reset_top cleared it, so one bad value costs
    // that field and not the row.
    void top_value(const Value& v) {
        const bool integer = v.type == Value::Type::number && !not_integer_;
        auto text = [&](std::optional<std::string>& out) {
            // Moving is fine here because a root text has only this one reader.
            if (v.type == Value::Type::text) out = std::move(*v.text);
        };
        // Only a JSON true sets a flag; 1 and "true" both give false.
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
                // An unsigned id is taken only if it fits a signed 64-bit integer.
                // 9223372036854775808 is one too large and leaves the field empty.
                if (!unsigned_)
                    out_.related_id = integer_;
                else if (*unsigned_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    out_.related_id = static_cast<std::int64_t>(*unsigned_);
                break;
            case TopKey::assignee_count:
                if (!integer) break;
                // A negative count such as -1 matches neither branch and leaves the field empty.
                if (unsigned_)
                    out_.assignee_count = static_cast<std::uint32_t>(*unsigned_);
                else if (integer_ >= 0)
                    out_.assignee_count = static_cast<std::uint32_t>(static_cast<std::uint64_t>(integer_));
                break;
            case TopKey::blocks_count:
                // Only whether the count is zero is kept: 3 gives true, 0 gives false, and 3.0
                // leaves the false from reset_top.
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
            // A plain value in place of a block stores nothing. The block stays present without
            // being an object, which finish() relies on when it picks the weight.
            case TopKey::approval:
            case TopKey::document:
            case TopKey::other:
                break;
        }
    }

    // Works in two steps: first the raw number or currency for the weight, whichever block is
    // open, then the typed field for that block's reader. "probability": 40 in an approval so
    // reaches the weight without becoming an approval field.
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
                b.currency = v.type == Value::Type::text ? std::optional(*v.text) : std::nullopt;
                break;
            default:
                break;
        }
        // A key this block does not read cannot spoil it, whatever the type of its value.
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
                    // Unlike the optional fields, this one does not accept null: "canRefuse": null
                    // makes the approval unreadable.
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
        if (!ok) b.readable = false;
    }

    FeedMeta out_;
    // Number of containers open: 1 inside the root, 2 inside a block, 3 inside its "inOdoo" list.
    std::size_t depth_ = 0;
    // Keeps its value while nested containers are read, which is how deeper events know which
    // block they belong to.
    TopKey top_ = TopKey::other;
    Block approval_;
    Block document_;
    // The integer of the current number event, signed or unsigned as the lexer read it.
    Json::number_integer_t integer_ = 0;
    std::optional<Json::number_unsigned_t> unsigned_;
    bool not_integer_ = false;
};

}  // namespace

// All or nothing: empty text, broken JSON or anything after the root value gives a default
// FeedMeta, even if good keys came before the error.
FeedMeta read_feed_meta(std::string_view text) {
    MetaSax sax;
    if (!Json::sax_parse(text.data(), text.data() + text.size(), &sax)) return FeedMeta{};
    return sax.finish();
}

// Writes the value out and reads it back through the same pass, so both entry points follow the
// same rules. The replace handler substitutes invalid UTF-8, where the default one would throw.
// The temporary text lives until the call returns, so the view into it holds.
FeedMeta feed_meta_of(const Json& value) {
    return read_feed_meta(std::string_view(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

}  // namespace qv
