import type { Dictionary } from '../types';

// The capture overlay: the line, its tokens and their menus, the footer.
const texts: Dictionary = {
  'capture.lost': 'Not created in Odoo: “{text}”. {reason} The line waits in the quick capture.',
  'capture.placeholder': 'What needs doing? Send the quote to Ana #Website',
  'capture.date.today': 'Today',
  'capture.date.clear': 'Clear the date',
  'capture.token.noProject': 'No project',
  'capture.project.search': 'Search for a project…',
  'capture.token.noTeam': 'No team',
  'capture.team.search': 'Search for a team…',
  'capture.people.search': 'Search for someone…',
  'capture.people.noMatch': 'Nobody matches what you typed.',
  'capture.people.hint': 'Someone missing? Sync to refresh the list.',
  'capture.token.noDate': 'no date',
  'capture.token.assignedToMe': 'Assigned to me',
  'capture.tickets.hint': 'A ticket goes to a Helpdesk team.',
  'capture.descripcion.anadir': '+ description',
  'capture.descripcion.conTexto': 'description written',
  'capture.descripcion.placeholder': 'Description (optional)',
  'capture.foot.cycleKind': 'change type',
  'capture.foot.instance': 'account',
  'capture.foot.save': 'Save to Odoo',
  'capture.foot.saving': 'Saving…',
};
export default texts;
