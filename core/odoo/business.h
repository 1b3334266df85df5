// Business sources: approvals, commercial and operations documents. Each is one constant
// BusinessDescriptor; the shared implementation reads everything from it.
//
// Descriptors are immutable for the life of the program: safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/common/clock.h"
#include "core/odoo/detail_blocks.h"
#include "core/odoo/source.h"

namespace qv {

enum class FieldType : std::uint8_t { date, datetime };

struct TypedField {
    std::string_view field;
    FieldType type = FieldType::date;
};

struct DueFallback {
    std::string_view field;
    FieldType type = FieldType::date;
    bool soft = false;  // a due taken from it is marked "soft_due"
};

struct DueSpec {
    std::string_view field;
    FieldType type = FieldType::date;
    bool waiting_since = false;  // the field is when the request started waiting, not a due
    bool soft = false;
    std::optional<DueFallback> fallback;
};

// Codes as the follow-up settings count them.
enum class FollowMode : std::uint8_t { people, people_or_unassigned, no_follow };

struct FollowSpec {
    FollowMode mode = FollowMode::no_follow;
    std::optional<std::string_view> user_field;
    // Extra terms of the follow-up domain, each (field, "=", value text).
    std::optional<std::pair<std::string_view, std::string_view>> additional_equals;
    std::optional<std::string_view> follow_due_field;  // a date, never soft
};

struct ApprovalSpec {
    std::string_view status_field;
    std::span<const std::string_view> pending;
    std::span<const std::string_view> approved;
    std::span<const std::string_view> refused;
    std::string_view approve_method;
    std::optional<std::string_view> refuse_method;
};

struct StatusEntry {
    std::string_view value;
    std::string_view label;
    std::span<const std::string_view> in_odoo;
};

struct DocumentSpec {
    std::optional<std::string_view> probability_field;
    std::optional<std::string_view> stage_field;
    std::optional<std::string_view> status_field;
    std::span<const StatusEntry> status_map;
    std::optional<std::string_view> valid_until_field;
    std::span<const std::string_view> in_odoo_default;
};

struct PriorityEntry {
    std::string_view value;
    std::uint8_t priority = 1;
};

struct MissingMaterial {
    std::string_view field;
    std::span<const std::string_view> values;
};

struct BusinessDescriptor {
    std::string_view key;
    Kind family = Kind::approval;
    std::string_view model;
    std::string_view icon;
    std::string_view app;
    std::optional<std::string_view> required_group;
    std::optional<std::string_view> required_field;
    bool optional = false;  // read only once the user switches it on for the instance

    std::span<const std::string_view> base_fields;
    std::span<const std::string_view> optional_fields;
    std::span<const std::string_view> title_fields;
    std::optional<std::string_view> subtitle_field;
    std::optional<std::string_view> ref_field;
    std::optional<std::string_view> customer_field;

    DueSpec due_spec;
    std::optional<TypedField> snooze_field;
    FollowSpec follow_spec;

    std::optional<ApprovalSpec> approval_spec;
    std::optional<std::string_view> requester_field;
    std::optional<std::string_view> amount_field;
    std::optional<std::string_view> currency_field;
    std::optional<std::string_view> days_field;
    std::optional<std::string_view> date_from_field;
    std::optional<std::string_view> date_to_field;
    std::optional<DocumentSpec> document;

    std::optional<std::string_view> priority_field;
    std::span<const PriorityEntry> priority_map;
    std::optional<std::string_view> stalled_field;
    std::optional<std::string_view> no_next_step_field;
    std::optional<MissingMaterial> missing_material;

    std::optional<std::uint32_t> limit;
    std::optional<std::string_view> order;

    std::span<const ActionKind> actions;

    // The user's own records, and the terms that keep only open ones (some compare with today's
    // UTC date).
    Domain (*scope)(const ScopeContext&) = nullptr;
    Domain (*open)(const Clock&) = nullptr;
};

// The fourteen descriptors in registry order: approval_request, leave, allocation, expense,
// expense_sheet, purchase_approval, sign, opportunity, quotation, purchase, receivable, manufacturing,
// maintenance, vendor_bill.
std::span<const BusinessDescriptor> business_descriptors();

const BusinessDescriptor* descriptor_by_key(std::string_view key);

// The key of the first descriptor of that family and model, else the family's name.
std::string_view source_key_for(Kind kind, std::string_view model);

// The source of one descriptor. In follow mode (the follow-up round) it reads the colleague's
// user field, and its items lose amounts and the approve and refuse actions. Immutable: any thread
// may call it.
class BusinessSource final : public Source {
  public:
    BusinessSource(const BusinessDescriptor& descriptor, bool follow_mode,
                   const Clock& clock = system_clock())
        : descriptor_(&descriptor), follow_mode_(follow_mode), clock_(&clock) {}

    const BusinessDescriptor& descriptor() const { return *descriptor_; }
    bool follow_mode() const { return follow_mode_; }

    Kind kind() const override { return descriptor_->family; }
    std::string_view key() const override { return descriptor_->key; }
    std::optional<std::string_view> required_group() const override { return descriptor_->required_group; }
    std::optional<std::string_view> required_field() const override { return descriptor_->required_field; }
    std::string_view model() const override { return descriptor_->model; }
    Domain scope_domain(const ScopeContext& scope) const override { return descriptor_->scope(scope); }
    std::optional<Domain> follow_domain(const FollowScope& scope) const override;
    bool follow_flag() const override { return false; }
    Domain open_domain(const FieldSet* fields) const override;
    std::span<const std::string_view> base_fields() const override { return descriptor_->base_fields; }
    std::span<const std::string_view> optional_fields() const override {
        return descriptor_->optional_fields;
    }
    std::optional<std::string_view> company_field() const override { return "company_id"; }
    bool company_via_related() const override { return false; }
    std::vector<std::string> read_fields(const FieldSet* fields) const override;
    std::span<const ActionKind> source_actions() const override { return descriptor_->actions; }
    std::optional<std::pair<std::uint32_t, std::string_view>> order_and_limit() const override;
    bool skips_last_activity() const override { return true; }
    OdooResult<SourceItem> parse_row(const Json& row, const RowContext& ctx) const override;

  private:
    const BusinessDescriptor* descriptor_;
    bool follow_mode_;
    const Clock* clock_;
};

// The open opportunities on a server with or without crm.lead's won_status.
Domain open_opportunity_domain(const FieldSet* fields);

SourceHandle wrap_business_descriptor(const BusinessDescriptor& descriptor, bool follow_mode,
                                      const Clock& clock = system_clock());

// The approval details of one record of the descriptor's model.
DatosAprobacion datos_aprobacion_from_row(const BusinessDescriptor& descriptor, const Json& row,
                                          const TimeZone& zone);

}  // namespace qv
