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
  'command.create.lost': 'Not created in Odoo: “{text}”. {reason}',
  'command.create.noProject': 'Created in Odoo without a project: none is called “{hint}”. {title}',
  'command.create.noProjectUnread':
    'Created in Odoo without a project: the projects could not be read. {title}',
  'command.create.noTeam': 'Created in Odoo without a team: none is called “{hint}”. {title}',
  'command.create.noTeamUnread': 'Created in Odoo without a team: the teams could not be read. {title}',
  'command.action.sync': 'Sync now',
  'command.action.planner': 'Open the planning window',
  'command.action.timerStop': 'Stop timer',
};
export default texts;
