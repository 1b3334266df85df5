import type { Dictionary } from '../types';

// Every error a page can show, one sentence per code: the page writes it from the error's code
// and parameters ({cause} is the sentence of the error that led to it). web/src/errors.ts picks
// the key of each code.
const texts: Dictionary = {
  'error.code.failed': 'That could not be done.',
  'error.code.bad_request':
    'Quorvalen made a request it cannot handle. That’s a Quorvalen bug: nothing was done.',
  'error.code.not_ready': 'Quorvalen is still starting. Try again in a moment.',
  'error.code.command_failed': 'Quorvalen could not finish “{command}”. That’s a Quorvalen bug: try again.',
  'error.code.no_answer': 'Quorvalen gave no answer to “{command}”. Try again.',
  'error.code.bad_uid': 'This item’s reference cannot be read. That’s a Quorvalen bug: nothing was done.',
  'error.code.cache_failed': 'Quorvalen could not read or write its data on this computer.',
  'error.code.cache_full':
    'The disk is full: Quorvalen could not save its data. Free some space and try again.',
  'error.code.settings_not_saved': 'The settings could not be saved on this computer.',
  'error.code.keyring_missing':
    'No keyring is running on this desktop (such as GNOME Keyring or KeePassXC), so the API key cannot be kept.',
  'error.code.keyring_failed': 'The desktop’s keyring did not answer as expected.',
  'error.code.keyring_timeout':
    'The desktop’s keyring did not answer in time: it may be waiting for you to unlock it.',
  'error.code.browser': 'The browser could not be opened.',
  'error.code.autostart_failed': 'Starting at log-in could not be changed.',
  'error.code.autostart_unreadable': 'Whether Quorvalen starts at log-in could not be read.',
  'error.connect.connection_gone': 'That connection is no longer there.',
  'error.code.no_connection': 'There is no Odoo connected.',
  'error.code.no_credential': 'No API key is saved for that connection: reconnect it in Settings.',
  'error.code.sample_data': 'These are sample items. Connect your Odoo so that actions really write to it.',
  'error.connect.no_odoo': 'No Odoo was found at that address.',
  'error.connect.odoo_refused': 'That Odoo refused the connection.',
  'error.connect.sign_in_failed': 'Could not sign in. Check the database, the user and the API key.',
  'error.connect.sign_in_failed_key_preset':
    'Could not sign in. Check the database, the user and the API key. Odoo’s key wizard preselects “1 Day”: if you accepted it unchanged, the key has already expired.',
  'error.connect.profile_unreadable': 'Could not read your user profile in Odoo.',
  'error.connect.other_odoo':
    'That address answers, but it is a different Odoo — not {name} with other data. Nothing was changed. If you really want that other server, connect it separately with “Connect another Odoo”.',
  'error.connect.key_needed':
    'That address is not the one saved for this connection: type the API key to use it there. Nothing was changed.',
  'error.connect.no_stored_key': 'No key is saved for this connection. Type a new one.',
  'error.code.folder_identity_unreadable':
    'The API key was not stored: Quorvalen could not read {file}, which tells this data folder’s keys from another profile’s.',
  'error.code.folder_identity_unsaved':
    'The API key was not stored: Quorvalen could not write {file}, which tells this data folder’s keys from another profile’s.',
  'error.code.other_database':
    'Another Odoo database ({db}) answers at this account’s address, not {expected}: nothing of it was synced.',
  'error.code.keys_folder_unknown':
    'The API key was not read: Quorvalen could not read {file}, which tells this data folder’s keys from another profile’s.',
  'error.code.address_is_fixed': 'A connection’s address, database or user are changed by reconnecting it.',
  'error.code.reconnect_drops_kept':
    'This account keeps actions for Odoo made as {login} ({count}). Signing in as another user drops them: they are never sent in someone else’s name.',
  'error.code.forgotten_data_kept':
    'The connection was removed, but its data is still stored on this computer.',
  'error.code.monogram_empty': 'The initials cannot be empty.',
  'error.code.monogram_too_long': 'The initials are three letters at most.',
  'error.code.monogram_taken': '“{monogram}” are already the initials of {name}.',
  'error.code.colour_unknown': 'That colour is not one of the palette’s.',
  'error.code.not_optional_source': '“{source}” is not an optional source.',
  'error.code.follow_limit': 'You can follow up to {max} people per Odoo; there are {count}.',
  'error.code.auth_invalid': 'Odoo refused the login or the API key. Check them in Settings.',
  'error.code.key_expired':
    'The Odoo API key has expired. Create a new one in Odoo and paste it in Settings.',
  'error.code.access_error': 'Your Odoo user may not do this.',
  'error.code.model_missing': 'This Odoo does not have the module this needs.',
  'error.code.rate_limited': 'Odoo asks us to slow down. Try again in a moment.',
  'error.code.not_found': 'The record no longer exists in Odoo.',
  'error.code.unsupported': 'This can’t be done from Quorvalen for this record.',
  'error.code.confirmation_required':
    'The confirmation sheet was skipped before deciding. That’s a Quorvalen bug: nothing was done.',
  'error.code.confirmation_stale':
    'The document changed in Odoo since you looked at it. Nothing was done: look at it again.',
  'error.code.state_changed': 'The record changed in Odoo in the meantime. Nothing was done.',
  'error.code.wizard_required': 'Odoo asks for a form to do this: open it in Odoo.',
  'error.code.not_applied': 'Odoo did not apply the change.',
  'error.code.not_queued':
    'No connection to Odoo. Approvals and refusals aren’t left pending: try again when you’re online.',
  'error.code.upstream_error': 'Odoo could not do it.',
  'error.code.odoo_rejected': 'Odoo refused it.',
  'error.upstream.connect': 'Odoo could not be reached.',
  'error.upstream.timeout': 'Odoo took too long to answer.',
  'error.upstream.decode': 'Odoo’s answer could not be read.',
  'error.upstream.incomplete': 'The request to Odoo did not complete.',
  'error.upstream.network': 'Network failure while talking to Odoo.',
  'error.upstream.server': 'Odoo returned a server error ({status}).',
  'error.code.upstream_proxy': 'A proxy in front of Odoo refused the request ({status}).',
  'error.code.upstream_no_jsonrpc': 'No Odoo answers at that address: check the connection’s address.',
  'error.code.upstream_http': 'The server answered something unexpected ({status}).',
  'error.code.upstream_answer': 'Odoo’s answer could not be used.',
  'error.code.offline':
    'No connection to Odoo ({cause}). This action isn’t left pending: try it again when you’re back online.',
  'error.code.offline_timer':
    'No connection to Odoo ({cause}). The timer isn’t left pending: try again when you’re back online.',
  'error.code.offline_followed':
    'No connection to Odoo ({cause}). Actions on other people’s work aren’t left pending: try it again when you’re back online.',
  'error.code.offline_not_stored':
    'No connection to Odoo ({cause}), and the action could not be kept for later ({store}): try it again when you’re back online.',
  'error.code.unconfirmed':
    'Odoo did not confirm the action ({cause}) and it may already be done, so it isn’t left pending: check the record in Odoo.',
  'error.code.unconfirmed_timer_stop':
    'Odoo did not confirm stopping the timer or its timesheet ({cause}). It isn’t left pending, so that no time is lost: check the task in Odoo.',
  'error.code.queued_ahead':
    'This record has actions still waiting to reach Odoo: try this one again once they are sent.',
  'error.code.update_no_start':
    'The update was not installed: the new version does not start. This version keeps running.',
  'error.code.note_record_gone': 'The note was not posted: its record is no longer in Odoo.',
  'error.code.kept_behind': 'Kept behind an earlier action on this record.',
  'error.code.queued_ahead_not_stored':
    'The action could not be kept behind this record’s waiting ones ({cause}): try it again later.',
  'error.code.no_link': 'This item has no link to Odoo.',
  'error.code.no_video_link': 'This event has no video-call link.',
  'error.code.bad_link': 'That link cannot be opened: it is not a web address.',
  'error.code.no_related_record': 'This activity does not say which record it belongs to.',
  'error.code.activity_gone': 'The activity no longer exists in Odoo.',
  'error.code.bad_snooze_date': '“{date}” is not a day to move it to.',
  'error.code.not_a_decision': '“{action}” is not a decision.',
  'error.code.decision_unread':
    'The decision reached Odoo, but how it ended could not be read ({cause}): the next sync will show it.',
  'error.code.start_in_odoo': 'In Odoo 17 manufacturing starts from its work order: open it in Odoo.',
  'error.code.unknown_model': 'This kind of record is not one Quorvalen reads.',
  'error.code.note_not_returned': 'Odoo did not return the note it should have posted.',
  'error.code.follow_unsigned': 'Nothing was done: it is not known who signs the follow-up note.',
  'error.code.follow_note_unprepared':
    'Nothing was done: the follow-up note could not be prepared ({cause}).',
  'error.code.follow_note_not_posted':
    'Nothing was done: the follow-up note could not be left on the record ({cause}).',
  'error.code.follow_note_kept_action':
    'The action was done, but the follow-up note could not be left ({cause}), and this action cannot be undone. Check the record in Odoo.',
  'error.code.follow_note_action_undone':
    'The follow-up note could not be left ({cause}), so the action was undone. The record is as it was.',
  'error.code.follow_note_undo_failed':
    'The action was done, but the follow-up note could not be left ({cause}) nor the action undone ({undo}). Check the record in Odoo.',
  'error.code.nothing_to_undo': 'There is nothing to undo.',
  'error.code.undo_expired': 'That action can no longer be undone.',
  'error.code.undo_gone': 'That can no longer be undone: the record is gone from Odoo.',
  'error.code.undo_changed':
    'The record changed in Odoo after that action: nothing was undone, so as not to overwrite that change.',
  'error.code.undo_later': 'It could not be undone now ({cause}). You can try again.',
  'error.code.undo_refused': 'That action cannot be undone ({cause}).',
  'error.code.undo_connect': 'Nothing was undone ({cause}). You can try again.',
  'error.code.undo_note_unprepared':
    'Nothing was undone: the follow-up note could not be prepared ({cause}).',
  'error.code.undo_note_not_posted': 'Nothing was undone: the follow-up note could not be left ({cause}).',
  'error.code.undo_note_posted_not_undone':
    'The follow-up note was left, but the action could not be undone ({cause}). Check the record in Odoo.',
  'error.code.timer_not_started': 'Odoo did not start the timer.',
  'error.code.timer_not_stopped': 'Odoo did not stop the timer.',
  'error.code.timer_unavailable': 'This Odoo has no timesheet timer.',
  'error.code.timer_task_no_timesheets':
    'This task has no timer: it needs to be in a project with timesheets.',
  'error.code.timer_ticket_no_timesheets': 'This ticket has no timer: its team does not use timesheets.',
  'error.code.kept_other_login':
    'It was kept by {login}, and the account now signs in as another user: it was not sent, so that it is not done in someone else’s name.',
  'error.code.timer_not_kept':
    'An earlier version kept this timer for later; started or stopped now it would time the wrong span, so it was not sent: check the timer in Odoo.',
  'error.code.timer_start_unconfirmed':
    'Odoo did not confirm starting the timer ({cause}): it may be running in Odoo. Check the task there before starting it again.',
  'error.code.timer_left_in_odoo':
    'The timer of “{title}” was taken off here, but its time in Odoo was not stopped from here ({cause}): stop it in Odoo.',
  'error.code.follow_note_unconfirmed':
    'The action was done, but Odoo did not confirm the follow-up note ({cause}). Check the record in Odoo.',
  'error.code.not_sent': 'It was not sent to Odoo before Quorvalen ended: you can do it again.',
  'error.code.unknown_kind': 'Quorvalen cannot create that kind of record.',
  'error.code.project_elsewhere': 'That project ({id}) is not one of {account}’s: choose one from its list.',
  'error.code.team_elsewhere': 'That team ({id}) is not one of {account}’s: choose one from its list.',
  'error.code.contact_elsewhere': 'That contact ({id}) is not one of {account}’s: choose one from its list.',
  'error.code.create_no_id':
    'Odoo’s {model}.create returned no id: check in Odoo whether the record was created.',
  'error.code.create_untitled': 'A record needs a title.',
  'error.code.create_unconfirmed':
    'Odoo did not answer the creation ({cause}): the record may have been created. A sync runs so that it shows if so; check before trying again.',
  'error.code.update_none': 'There is no newer version to install.',
  'error.code.update_unreachable': 'The connection to the update server failed.',
  'error.code.update_server': 'The update server answered with error {status}.',
  'error.code.update_unverified': 'The download did not pass the signature check.',
  'error.code.update_not_written': 'The new version could not be saved beside the program.',
  'error.code.phone_code_failed': 'The settings could not be packed into a link.',
  'error.code.bridge_timeout': 'The application did not answer in time. Try again.',
  'error.code.no_channel': 'This page is not connected to Quorvalen.',
  'error.code.answer_unreadable': 'Quorvalen’s answer could not be read. Try again.',
};
export default texts;
