import type { Dictionary } from '../types';

// The command palette.
const texts: Dictionary = {
  'command.section.matches': 'Matches',
  'command.section.create': 'Create',
  'command.section.actions': 'Actions',
  'command.empty.noMatches': 'Nothing in your list matches.',
  'command.empty.remotePending': 'Searching Odoo itself is not available yet.',
  'command.create.row': '{kind}: {query}',
  'command.create.done': 'Created in Odoo: {title}',
  'command.action.sync': 'Sync now',
  'command.action.planner': 'Open the planning window',
  'command.action.timerStop': 'Stop timer',
};
export default texts;
