import type { Dictionary } from '../types';

// The follow-up view and its section in the settings.
const texts: Dictionary = {
  'follow.view.title': 'Follow-up',
  'follow.view.switch.aria': 'My work or follow-up',
  'follow.view.scope': 'You only see what Odoo lets you see.',
  'follow.view.trace': 'Anything you do here leaves an internal note on the record, under your name.',
  'follow.view.person.aria': 'Assigned to {name}',
  'follow.view.truncated': 'Showing the 1,000 most recent of: {kinds}.',
  'follow.view.off.title': 'Follow-up is off',
  'follow.view.off.sub': 'Switch it on in Settings to follow other people’s work.',
  'follow.view.syncing.title': 'Fetching the work you follow…',
  'follow.view.syncing.sub': 'The first time takes a moment.',
  'follow.view.failed.title': 'Nothing fetched yet',
  'follow.view.failed.sub': 'Quorvalen tries again at the next sync.',
  'follow.view.fetchFailed': 'The work you follow could not be fetched: {detail}',
  'follow.view.refreshFailed':
    'The work you follow could not be refreshed: {detail} This is what the last refresh brought.',
  'follow.view.empty.title': 'Nothing open',
  'follow.view.empty.sub': 'The people you follow have nothing open.',
  'follow.settings.intro': 'Follow the open work of the people you choose, next to your own.',
  'follow.settings.off': 'Off',
  'follow.settings.on': 'On',
  'follow.settings.people': 'People · {count} of {max}',
  'follow.settings.people.search': 'Search for someone…',
  'follow.settings.people.none': 'Nobody matches what you typed.',
  'follow.settings.people.empty': 'This account has nobody else to follow.',
  'follow.settings.people.max': 'Up to {max} people per account.',
  'follow.settings.unassigned.note': 'Open work that nobody has been given.',
  'follow.settings.delegated': 'Keep what I assigned to others in my list',
  'follow.settings.delegated.note': 'What you hand to someone else stays in view until it is done.',
  'follow.settings.unavailable': 'Your Odoo user can’t see other people’s work in this Odoo.',
  'follow.settings.checking': 'Checking your permissions in this Odoo. If it takes a while, sync.',
  'follow.settings.noTasks': 'Without access to Project, tasks are left out.',
  'follow.settings.noTickets': 'Without access to Helpdesk, tickets are left out.',
  'follow.settings.trace':
    'What you do on other people’s work leaves a note on the record, signed with your name.',
  'follow.settings.privacy': 'Switching it off deletes the downloaded data from this device.',
  'follow.settings.saved': 'Follow-up saved.',
};
export default texts;
