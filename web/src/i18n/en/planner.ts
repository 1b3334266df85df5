import type { Dictionary } from '../types';

// The planner: tabs, quadrants' batch actions, the tray of unclassified items and the cards.
const texts: Dictionary = {
  'planner.tab.matrix': 'Matrix',
  'planner.tab.bySource': 'By source',
  'planner.action.search': "Search what's here",
  'planner.action.close': 'Close',
  'planner.action.close.hint': 'Close (⌘W)',
  'planner.quadrant.do.action': 'Mark urgent',
  'planner.quadrant.schedule.action': 'Snooze all',
  'planner.quadrant.delegate.action': 'Reassign',
  'planner.quadrant.drop.action': 'Close all',
  'planner.quadrant.empty': 'Nothing here.',
  'planner.batch.confirm': '{action} {count}',
  'planner.batch.cancel': 'Cancel',
  'planner.batch.running': '{done} of {total}…',
  'planner.batch.failed': '{count} could not be saved.',
  'planner.batch.kept': {
    one: 'Odoo cannot be reached: {count} is kept for later and goes to Odoo as soon as it answers.',
    other: 'Odoo cannot be reached: {count} are kept for later and go to Odoo as soon as it answers.',
  },
  'planner.batch.behind': {
    one: '{count} is kept behind an earlier action on its record: it goes to Odoo right after that one.',
    other: '{count} are kept behind earlier actions on their records: each goes to Odoo right after those.',
  },
  'planner.batch.decideHere': {
    one: '{count} approval is left out: approvals are decided one by one.',
    other: '{count} approvals are left out: approvals are decided one by one.',
  },
  'planner.batch.decideInOdoo': {
    one: '{count} is approved or signed in Odoo.',
    other: '{count} are approved or signed in Odoo.',
  },
  'planner.batch.inOdoo': {
    one: '{count} is left out: that is done in Odoo.',
    other: '{count} are left out: that is done in Odoo.',
  },
  'planner.people.failed': 'The people of this Odoo could not be read: {detail}',
  'planner.people.none': 'Nobody of this Odoo is known yet: they are read with the next sync.',
  'planner.batch.assignTo': 'To whom?',
  'planner.tray.hint': '{count} · mark the important ones and they will find their quadrant',
  'planner.tray.keys': '1–4 move to a quadrant · 0 back here',
  'planner.tray.resize': 'Drag to resize; double-click for the usual width',
  'planner.tray.hide': 'Hide',
  'planner.tray.show': 'Show unclassified',
  'planner.axis.urgent': 'Urgent',
  'planner.axis.notUrgent': 'Not urgent',
  'planner.axis.important': 'Important',
  'planner.axis.notImportant': 'Not important',
  'planner.card.reassign': 'Reassign',
  'planner.card.done': 'Mark done',
  'planner.card.date': 'Due {date}',
  'planner.card.markImportant': 'Mark important',
  'planner.card.markNotImportant': 'Mark not important',
  // A view's first read of its rows, and its failure.
  'view.loading': 'Loading your items…',
  'view.retry': 'Try again',
};
export default texts;
