/*
 * Turns action names and error codes into short English or Spanish phrases for notifications. The
 * two functions are independent: action_words looks a name up in a constant table, and
 * reason_words maps the error's code to a phrase, then appends the text found under "odoo" in the
 * error's params. Neither changes any state, so calls need no order or lock.
 */
#include "core/app/sync/told.h"

#include <fmt/format.h>

#include <array>

namespace qv {

namespace {

// The views point at string literals, so they stay valid for the whole run of the program.
struct Words {
    std::string_view key, en, es;
};

// Several keys share one phrase on purpose: "rsvp_yes" and "rsvp_no" both read as the answer to
// the invitation, and "reply" reads as a note. The array size is written out, so a new row needs
// the 23 raised too or the table does not compile.
constexpr std::array<Words, 23> ACTIONS{{
    {"done", "Done", "Hecho"},
    {"close", "Close", "Cierre"},
    {"snooze", "Snooze", "Posponer"},
    {"stage", "Stage change", "Cambio de etapa"},
    {"priority", "Priority", "Prioridad"},
    {"escalate", "Escalate", "Escalado"},
    {"assign", "Reassign", "Reasignar"},
    {"rsvp", "Answer to the invitation", "Respuesta a la invitación"},
    {"rsvp_yes", "Answer to the invitation", "Respuesta a la invitación"},
    {"rsvp_no", "Answer to the invitation", "Respuesta a la invitación"},
    {"rsvp_maybe", "Answer to the invitation", "Respuesta a la invitación"},
    {"note", "Note", "Nota"},
    {"reply", "Note", "Nota"},
    {"timer", "Timer start", "Inicio del temporizador"},
    {"timer_start", "Timer start", "Inicio del temporizador"},
    {"timer_stop", "Timer stop", "Parada del temporizador"},
    {"won", "Won", "Ganada"},
    {"lost", "Lost", "Perdida"},
    {"approve", "Approval", "Aprobación"},
    {"refuse", "Refusal", "Rechazo"},
    {"sign", "Signature", "Firma"},
    {"start", "Start", "Inicio"},
    {"undo", "Undo", "Deshacer"},
}};

}  // namespace

// Matches the whole name, case included. A known name gives a view of static text, but an unknown
// one gives back the caller's own view, which lasts only as long as the string behind it.
std::string_view action_words(std::string_view action, bool english) {
    for (const Words& w : ACTIONS)
        if (w.key == action) return english ? w.en : w.es;
    return action;
}

std::string reason_words(const Error& e, bool english) {
    // value() on JSON that is not an object throws, so params of another type are replaced by an
    // empty object. It is static because `params` is a reference and needs something that outlives
    // this statement; it is never modified, so threads can share it.
    static const Json none = Json::object();
    const Json& params = e.params.is_object() ? e.params : none;
    const auto say = [english](std::string_view en, std::string_view es) {
        return std::string(english ? en : es);
    };
    std::string reason;
    // Codes are grouped by what the user can do next, not by where the error arose. A code belongs
    // in the group whose advice fits it, since the phrase is all the notification says about the
    // cause.
    switch (e.code) {
        case ErrorCode::note_record_gone:
        case ErrorCode::not_found:
        case ErrorCode::activity_gone:
        case ErrorCode::undo_gone:
            reason = say("its record is no longer in Odoo", "su registro ya no está en Odoo");
            break;
        case ErrorCode::access_error:
            reason = say("Odoo does not let you change it", "Odoo no te deja cambiarlo");
            break;
        case ErrorCode::auth_invalid:
        case ErrorCode::key_expired:
            reason = say("Odoo refused the API key", "Odoo rechazó la API key");
            break;
        case ErrorCode::state_changed:
        case ErrorCode::not_applied:
        case ErrorCode::confirmation_stale:
            reason = say("its state changed in Odoo", "su estado cambió en Odoo");
            break;
        // The outcome is unknown for these codes, so the phrase sends the user to look in Odoo
        // first; inviting a repeat could do the action twice.
        case ErrorCode::unconfirmed:
        case ErrorCode::unconfirmed_timer_stop:
        case ErrorCode::timer_start_unconfirmed:
        case ErrorCode::decision_unread:
        case ErrorCode::create_unconfirmed:
            reason = say("Odoo did not confirm it and it may already be done: check it in Odoo",
                         "Odoo no lo confirmó y puede que ya esté hecho: revísalo en Odoo");
            break;
        case ErrorCode::offline:
        case ErrorCode::offline_timer:
        case ErrorCode::offline_followed:
        case ErrorCode::offline_not_stored:
        case ErrorCode::not_queued:
        case ErrorCode::rate_limited:
        case ErrorCode::upstream_error:
        case ErrorCode::upstream_connect:
        case ErrorCode::upstream_timeout:
        case ErrorCode::upstream_incomplete:
        case ErrorCode::upstream_decode:
        case ErrorCode::upstream_network:
        case ErrorCode::upstream_server:
        case ErrorCode::upstream_proxy:
        case ErrorCode::upstream_http:
        case ErrorCode::upstream_answer:
            reason = say("Odoo did not answer: check it in Odoo", "Odoo no contestó: revísalo en Odoo");
            break;
        // Kept apart from the codes above because nothing reached Odoo: this is the one phrase
        // that tells the user to do it again.
        case ErrorCode::not_sent:
            reason = say("it was not sent to Odoo: you can do it again",
                         "no llegó a enviarse a Odoo: puedes volver a hacerlo");
            break;
        // The action itself succeeded and only its note is missing, so the phrase must say that it
        // was done.
        case ErrorCode::follow_note_kept_action:
        case ErrorCode::follow_note_undo_failed:
        case ErrorCode::follow_note_unconfirmed:
            reason = say("it was done in Odoo, but its follow-up note was not left: check it in Odoo",
                         "se hizo en Odoo, pero no se dejó su nota de seguimiento: revísalo en Odoo");
            break;
        case ErrorCode::timer_left_in_odoo:
            reason = say("its time in Odoo was not stopped from here: stop it in Odoo",
                         "su tiempo en Odoo no se paró desde aquí: páralo en Odoo");
            break;
        case ErrorCode::bad_snooze_date:
            reason = say("its date is not a day to move it to", "su fecha no es un día al que moverlo");
            break;
        case ErrorCode::connection_gone:
            reason = say("its account is no longer connected", "su cuenta ya no está conectada");
            break;
        // The login falls at a different place in each language, so each has its own format string
        // with a single {}. The choice is made at run time, hence fmt::runtime, which gives up the
        // compile-time check: an edit must keep exactly one {} in both. With login "demo" the
        // English text starts "demo kept it"; with no login in params, "?" takes its place.
        case ErrorCode::kept_other_login:
            reason =
                fmt::format(fmt::runtime(english ? "{} kept it, and the account now signs in as another user"
                                                 : "la guardó {} y la cuenta entra ahora con otro usuario"),
                            params.value("login", std::string("?")));
            break;
        case ErrorCode::timer_not_kept:
            reason = say("a timer kept for later would time the wrong span: check it in Odoo",
                         "un temporizador guardado contaría un tiempo que no es: revísalo en Odoo");
            break;
        case ErrorCode::unsupported:
        case ErrorCode::wizard_required:
        case ErrorCode::decide_in_odoo:
        case ErrorCode::decide_in_odoo_sign:
        case ErrorCode::decide_in_odoo_refuse:
        case ErrorCode::start_in_odoo:
            reason = say("it has to be done in Odoo itself", "hay que hacerlo en el propio Odoo");
            break;
        case ErrorCode::odoo_rejected:
        case ErrorCode::model_missing:
            reason = say("Odoo refused it", "Odoo lo rechazó");
            break;
        // A code added to ErrorCode and not listed above ends up here, and because of this default
        // the compiler does not warn about the omission.
        default:
            // Odoo's own words say whether it refused; without them nothing says it did.
            reason = params.contains("odoo") ? say("Odoo refused it", "Odoo lo rechazó")
                                             : say("it could not be done", "no se pudo hacer");
            break;
    }
    // The default Json() is null, so a missing entry fails is_string() and nothing is added; the
    // type test must come before get_ref, which throws on another type. An empty text is skipped
    // too, to avoid a dangling colon. For odoo_rejected with "Period closed" the English result is
    // "Odoo refused it: Period closed".
    if (const Json odoo = params.value("odoo", Json());
        odoo.is_string() && !odoo.get_ref<const std::string&>().empty())
        reason += fmt::format(": {}", odoo.get_ref<const std::string&>());
    return reason;
}

}  // namespace qv
