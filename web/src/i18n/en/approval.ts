import type { Dictionary } from '../types';

// The rest of the approval family: field names, sentences, the decision's results and errors.
const texts: Dictionary = {
  'approval.action.approveAria': 'Approve “{title}”',
  'approval.action.refuseAria': 'Refuse “{title}”',
  'approval.action.refuseInOdooAria': 'Refuse “{title}” in Odoo',
  'approval.action.approve.aria': 'Approve “{title}”',
  'approval.action.refuse.aria': 'Refuse “{title}”',
  'approval.leave.from': 'from {date}',
  'approval.dates.range': '{from} – {to}',
  'approval.leave.sentence': '{name} asks for {days} off: {dates}.',
  'approval.allocation.sentence': '{name} asks for {days} more of time off.',
  'approval.waiting': { zero: 'since today', one: '{count} day waiting', other: '{count} days waiting' },
  'approval.waiting.short': '{count} d',
  'approval.waitingSince': 'waiting since {date}',
  'approval.field.requester': 'Requester',
  'approval.field.amount': 'Amount',
  'approval.field.days': 'Days',
  'approval.field.dates': 'Dates',
  'approval.confirm.already.approve': 'Someone already approved this in Odoo.',
  'approval.confirm.already.refuse': 'Someone already refused this in Odoo.',
  'approval.confirm.applying': 'Applying…',
  'approval.confirm.reason': 'Reason',
  'approval.confirm.reasonNote': 'It is posted on the request as a note.',
  'approval.refuse.reasonHint': 'It is posted on the request as a note.',
  'approval.refuse.reasonFailed': 'Refused, but the reason was not posted: {detail}',
  'approval.done.approve': 'Approved: {title}',
  'approval.done.refuse': 'Refused: {title}',
  'approval.done.already': 'Already decided in Odoo: {title}',
  'approval.result.approved': 'Approved: {title}',
  'approval.result.refused': 'Refused: {title}',
  'approval.error.confirmation_required':
    'The confirmation sheet was skipped before deciding. That’s a Quorvalen bug: nothing was done.',
  'approval.error.confirmation_stale':
    'The document changed in Odoo since you looked at it. Nothing was done: look at it again.',
  'approval.error.state_changed': 'The request changed in Odoo in the meantime. Nothing was done.',
  'approval.error.wizard_required': 'Odoo asks for a form to decide this: open it in Odoo.',
  'approval.error.not_applied': 'Odoo did not apply the decision.',
  'approval.error.not_queued':
    'No connection to Odoo. Approvals and refusals aren’t left pending: try again when you’re online.',
  'approval.error.decide_in_odoo': 'This is decided in Odoo: open it there.',
};
export default texts;
