import type { Dictionary } from '../types';

// The rest of the action family: starting an operation.
const texts: Dictionary = {
  'action.start.tip': 'Starts it in Odoo at once, without the undo wait.',
  'action.start.done': 'Started: {title}',
  'action.start.queued': 'It will start as soon as Odoo can be reached: {title}',
  'action.start.already': 'It was already started: {title}',
  'action.start.stateChanged': 'It changed in Odoo in the meantime and was not started.',
};
export default texts;
