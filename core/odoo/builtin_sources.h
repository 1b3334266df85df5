// The four built-in sources: project tasks, helpdesk tickets, calendar events and mail
// activities. They carry no data: safe to share and call from any thread.
#pragma once

#include "core/odoo/source.h"

namespace qv {

// Only short constant answers are given inline here; domains, field lists, actions and row parsing
// are defined out of line. The inline views point at string literals, so they stay valid however
// long a caller keeps them.
class TaskSource final : public Source {
  public:
    Kind kind() const override { return Kind::task; }
    std::string_view key() const override { return "task"; }
    std::optional<std::string_view> required_group() const override { return std::nullopt; }
    std::string_view model() const override { return "project.task"; }
    Domain scope_domain(const ScopeContext& scope) const override;
    // Nullopt and an empty Domain are different answers: nullopt means there is nothing to query,
    // while an empty domain matches every record in Odoo. Callers must test the optional before
    // using it.
    std::optional<Domain> follow_domain(const FollowScope& scope) const override;
    bool follow_flag() const override { return false; }
    Domain open_domain(const FieldSet* fields) const override;
    // A span does not own its elements, so the array behind it must outlive the call; an
    // implementation that built the list in a local would return dangling views.
    std::span<const std::string_view> base_fields() const override;
    std::span<const std::string_view> optional_fields() const override;
    std::optional<std::string_view> company_field() const override { return "company_id"; }
    bool company_via_related() const override { return false; }
    std::span<const ActionKind> source_actions() const override;
    // Nullopt leaves the query without an order or limit of this source's own. When a source does
    // give the pair, the limit comes first and the order second.
    std::optional<std::pair<std::uint32_t, std::string_view>> order_and_limit() const override {
        return std::nullopt;
    }
    bool skips_last_activity() const override { return false; }
    // The result can carry an error instead of an item, so a row that cannot be turned into an
    // item is reported and not passed on half filled.
    OdooResult<SourceItem> parse_row(const Json& row, const RowContext& ctx) const override;
};

// Differs from TaskSource inline only in kind, key and model; whatever else sets tickets apart has
// to be in the members defined out of line.
class TicketSource final : public Source {
  public:
    Kind kind() const override { return Kind::ticket; }
    std::string_view key() const override { return "ticket"; }
    std::optional<std::string_view> required_group() const override { return std::nullopt; }
    std::string_view model() const override { return "helpdesk.ticket"; }
    Domain scope_domain(const ScopeContext& scope) const override;
    std::optional<Domain> follow_domain(const FollowScope& scope) const override;
    bool follow_flag() const override { return false; }
    Domain open_domain(const FieldSet* fields) const override;
    std::span<const std::string_view> base_fields() const override;
    std::span<const std::string_view> optional_fields() const override;
    std::optional<std::string_view> company_field() const override { return "company_id"; }
    bool company_via_related() const override { return false; }
    std::span<const ActionKind> source_actions() const override;
    std::optional<std::pair<std::uint32_t, std::string_view>> order_and_limit() const override {
        return std::nullopt;
    }
    bool skips_last_activity() const override { return false; }
    OdooResult<SourceItem> parse_row(const Json& row, const RowContext& ctx) const override;
};

// Events are the one source here without a follow query, and they add no open condition and name
// no company field, so scope_domain alone carries what narrows them.
class EventSource final : public Source {
  public:
    Kind kind() const override { return Kind::event; }
    std::string_view key() const override { return "event"; }
    std::optional<std::string_view> required_group() const override { return std::nullopt; }
    std::string_view model() const override { return "calendar.event"; }
    Domain scope_domain(const ScopeContext& scope) const override;
    std::optional<Domain> follow_domain(const FollowScope&) const override { return std::nullopt; }
    bool follow_flag() const override { return false; }
    // An empty domain adds no condition, so this must be combined with scope_domain; sent alone it
    // would match every event the Odoo user may read.
    Domain open_domain(const FieldSet*) const override { return {}; }
    std::span<const std::string_view> base_fields() const override;
    std::span<const std::string_view> optional_fields() const override;
    std::optional<std::string_view> company_field() const override { return std::nullopt; }
    bool company_via_related() const override { return false; }
    std::span<const ActionKind> source_actions() const override;
    std::optional<std::pair<std::uint32_t, std::string_view>> order_and_limit() const override {
        return std::nullopt;
    }
    bool skips_last_activity() const override { return true; }
    OdooResult<SourceItem> parse_row(const Json& row, const RowContext& ctx) const override;
};

// Activities name no company field of their own but answer true to company_via_related, the only
// source here that does; the two answers belong together and should change together.
class ActivitySource final : public Source {
  public:
    Kind kind() const override { return Kind::activity; }
    std::string_view key() const override { return "activity"; }
    std::optional<std::string_view> required_group() const override { return std::nullopt; }
    std::string_view model() const override { return "mail.activity"; }
    Domain scope_domain(const ScopeContext& scope) const override;
    std::optional<Domain> follow_domain(const FollowScope& scope) const override;
    bool follow_flag() const override { return true; }
    // The field set is ignored because no term depends on it; as with events, the narrowing is
    // left to scope_domain.
    Domain open_domain(const FieldSet*) const override { return {}; }
    std::span<const std::string_view> base_fields() const override;
    std::span<const std::string_view> optional_fields() const override;
    std::optional<std::string_view> company_field() const override { return std::nullopt; }
    bool company_via_related() const override { return true; }
    std::span<const ActionKind> source_actions() const override;
    std::optional<std::pair<std::uint32_t, std::string_view>> order_and_limit() const override {
        return std::nullopt;
    }
    bool skips_last_activity() const override { return true; }
    OdooResult<SourceItem> parse_row(const Json& row, const RowContext& ctx) const override;
};

// "priority" as tasks and tickets send it, clamped to 0..3; 1 when it does not read.
std::uint8_t priority_of_row(const Json& row);

// How an activity's related request is decided in Odoo; none for ordinary records.
std::optional<DecisionStyle> approval_decision_kind(std::string_view model);

}  // namespace qv
