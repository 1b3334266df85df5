// What went wrong, as a page says it. Every error a page can receive carries one of these codes
// and its parameters; the page writes its English or Spanish sentence from them
// ("error.code.<name>" in web/src/i18n), and never shows the native text, which only the log keeps.
// A code added here needs both sentences: web/tests/error-codes.test.ts reads this list.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

// clang-format off
#define QV_ERROR_CODES(X)                                                                             \
    /* Nothing more precise is known. */                                                              \
    X(failed)                                                                                         \
    /* The page and the native side disagree on a command: {command, key}. */                         \
    X(bad_request) X(not_ready) X(command_failed) X(no_answer) X(bad_uid)                             \
    /* This computer: the cache, the settings file, the keyring, the browser, log-in start. */        \
    X(cache_failed) X(cache_full) X(settings_not_saved) X(keyring_missing) X(keyring_failed)          \
    X(keyring_timeout) X(browser) X(autostart_failed) X(autostart_unreadable)                         \
    /* Connections. */                                                                                \
    X(connection_gone) X(no_connection) X(no_credential) X(sample_data) X(no_odoo) X(odoo_refused)    \
    X(sign_in_failed) X(sign_in_failed_key_preset) X(other_database) X(profile_unreadable) X(other_odoo) X(key_needed) X(no_stored_key)              \
    X(folder_identity_unreadable) X(folder_identity_unsaved) X(keys_folder_unknown)                                          \
    X(address_is_fixed) X(reconnect_drops_kept) X(forgotten_data_kept) X(monogram_empty) X(monogram_too_long)                 \
    X(monogram_taken) X(colour_unknown) X(not_optional_source) X(follow_limit)                        \
    /* What Odoo answered: {odoo} holds Odoo's own words where they are Odoo's, {model} the model. */ \
    X(auth_invalid) X(key_expired) X(access_error) X(model_missing) X(rate_limited) X(not_found)      \
    X(unsupported) X(decide_in_odoo) X(decide_in_odoo_sign) X(decide_in_odoo_refuse)                  \
    X(confirmation_required) X(confirmation_stale) X(state_changed) X(wizard_required)                \
    X(not_applied) X(not_queued) X(upstream_error) X(odoo_rejected) X(upstream_connect)               \
    X(upstream_timeout) X(upstream_incomplete) X(upstream_decode) X(upstream_network)                 \
    X(upstream_server) X(upstream_proxy) X(upstream_no_jsonrpc) X(upstream_http) X(upstream_answer)   \
    /* Actions, undo and follow-up notes: {cause} is the error that led to it. */                     \
    X(offline) X(offline_timer) X(offline_followed) X(offline_not_stored) X(unconfirmed)              \
    X(unconfirmed_timer_stop) X(queued_ahead) X(kept_behind) X(queued_ahead_not_stored) X(no_link) X(no_video_link)  \
    X(bad_link) X(no_related_record) X(activity_gone) X(bad_snooze_date) X(not_a_decision)            \
    X(decision_unread) X(note_record_gone) X(start_in_odoo) X(unknown_model) X(note_not_returned) X(follow_unsigned)      \
    X(follow_note_unprepared) X(follow_note_not_posted) X(follow_note_kept_action)                    \
    X(follow_note_action_undone) X(follow_note_undo_failed) X(nothing_to_undo) X(undo_expired)        \
    X(undo_gone) X(undo_changed) X(undo_later) X(undo_refused) X(undo_connect)                        \
    X(undo_note_unprepared) X(undo_note_not_posted) X(undo_note_posted_not_undone)                    \
    X(timer_not_started) X(timer_not_stopped) X(timer_unavailable) X(timer_task_no_timesheets)        \
    X(timer_ticket_no_timesheets) X(kept_other_login) X(timer_not_kept) X(timer_start_unconfirmed)    \
    X(timer_left_in_odoo) X(follow_note_unconfirmed) X(not_sent)                                      \
    /* Quick capture. */                                                                              \
    X(unknown_kind) X(project_elsewhere) X(team_elsewhere) X(contact_elsewhere) X(create_no_id)       \
    X(create_untitled) X(create_unconfirmed)                                                          \
    /* Updates and the phone code; a failed update names its cause. */                                \
    X(update_system_package) X(update_none) X(update_failed) X(update_no_start) X(update_unreachable)                    \
    X(update_server) X(update_unverified) X(update_not_written) X(phone_code_failed)
// clang-format on

enum class ErrorCode : std::uint8_t {
#define QV_ERROR_CODE_MEMBER(name) name,
    QV_ERROR_CODES(QV_ERROR_CODE_MEMBER)
#undef QV_ERROR_CODE_MEMBER
};

// The code's name as the page reads it ("failed", "offline"...).
std::string_view error_code_name(ErrorCode code);
std::optional<ErrorCode> error_code_from_name(std::string_view name);

}  // namespace qv
