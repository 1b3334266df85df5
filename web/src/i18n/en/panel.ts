import type { Dictionary } from '../types';

// The panel's header, notices, undo bar, hints and footer.
const texts: Dictionary = {
  'panel.stale.tooltip': 'Data older than 5 minutes',
  'panel.action.search': 'Search',
  'panel.action.settings': 'Settings',
  'panel.action.sync': 'Sync now',
  'panel.action.undoLast': "Undo “{title}” — writes to Odoo again and stays in the record's history",
  'panel.action.create': 'New task',
  'panel.action.planner': 'Plan',
  'panel.notice.keyExpiring': {
    zero: 'Your API key expires today.',
    one: 'Your API key expires in {count} day.',
    other: 'Your API key expires in {count} days.',
  },
  'panel.notice.keyExpiring.action': 'Renew it',
  'panel.notice.unreachable':
    'No response from {sources}. It keeps retrying; meanwhile you are seeing the last data that could be read.',
  'panel.notice.credentialBlocked':
    'The system’s credential store refuses to hand over the keys of {sources}.',
  'panel.notice.identityUnreadable':
    'Quorvalen could not read {file}, which tells this data folder’s API keys from another profile’s: {sources} do not sync.',
  'panel.notice.otherDatabase':
    'Another Odoo database answers at the address of {sources}: it does not sync. Check the account’s address and database.',
  'panel.notice.offline': 'Nothing synced for more than 15 minutes.',
  'panel.notice.keyRefused':
    'Odoo refused the API key of {source}: it no longer syncs. Make a new key in Odoo and paste it in the account’s settings.',
  'panel.notice.keyRefused.action': 'Open {source}’s settings',
  'panel.notice.oldOdoo':
    '{sources}: this Odoo is older than version 17. Its activities and business documents are not read, and other parts may fail.',
  'panel.undo.done': 'Done: {title}',
  'panel.undo.doneMany': '{count} done: {title}',
  'panel.undo.snoozed': 'Snoozed: {title}',
  'panel.undo.snoozedMany': '{count} snoozed: {title}',
  'panel.undo.assigned': 'Reassigned: {title}',
  'panel.undo.assignedMany': '{count} reassigned: {title}',
  'panel.undo.won': 'Won: {title}',
  'panel.undo.wonMany': '{count} won: {title}',
  'panel.undo.lost': 'Lost: {title}',
  'panel.undo.lostMany': '{count} lost: {title}',
  'panel.undo.rescheduled': 'Rescheduled: {title}',
  'panel.undo.rescheduledMany': '{count} rescheduled: {title}',
  'panel.undo.action': 'Undo',
  'panel.undo.failed': 'Could not save: {detail}',
  'panel.undo.dismiss': 'Got it',
  'panel.queued': 'Odoo cannot be reached: kept here, it goes to Odoo as soon as it answers. {title}',
  'panel.queued.behind':
    'Kept behind an earlier action on this record: it goes to Odoo right after that one. {title}',
  'panel.foot.back': 'Back',
  'panel.foot.connected': 'Connected',
  'panel.foot.accounts': 'Accounts · {instances}',
  'panel.foot.connect': 'Connect Odoo',
  'panel.foot.search': 'Search',
  'panel.hint.rio': '↑↓ move · D done · S snooze · L conversation · O open · Ctrl+K search',
  'panel.hint.command': '↑↓ choose · Enter picks · Esc closes',
  'panel.hint.approval': '↑↓ · V approve · X refuse · L conversation · O open · Esc closes',
  'panel.hint.part.won': 'V won',
  'panel.hint.part.lost': 'X lost',
  'panel.hint.part.start': 'E start',
  'panel.hint.part.reschedule': 'S reschedule',
  'panel.hint.part.stage': 'P stage',
  'panel.hint.part.assign': 'A assign',
  'panel.hint.part.note': 'L conversation',
  'panel.hint.part.open': 'O open',
  'panel.hint.part.close': 'Esc closes',
};
export default texts;
