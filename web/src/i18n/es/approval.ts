import type { Dictionary } from '../types';

// The rest of the approval family: field names, sentences, the decision's results and errors.
const texts: Dictionary = {
  'approval.action.approveAria': 'Aprobar «{title}»',
  'approval.action.refuseAria': 'Rechazar «{title}»',
  'approval.action.refuseInOdooAria': 'Rechazar «{title}» en Odoo',
  'approval.action.approve.aria': 'Aprobar «{title}»',
  'approval.action.refuse.aria': 'Rechazar «{title}»',
  'approval.leave.from': 'desde el {date}',
  'approval.dates.range': '{from} – {to}',
  'approval.leave.sentence': '{name} pide {days} de ausencia: {dates}.',
  'approval.allocation.sentence': '{name} pide {days} más de ausencia.',
  'approval.waiting': { zero: 'desde hoy', one: '{count} día esperando', other: '{count} días esperando' },
  'approval.waiting.short': '{count} d',
  'approval.waitingSince': 'esperando desde el {date}',
  'approval.field.requester': 'Solicitante',
  'approval.field.amount': 'Importe',
  'approval.field.days': 'Días',
  'approval.field.dates': 'Fechas',
  'approval.confirm.already.approve': 'Alguien ya lo aprobó en Odoo.',
  'approval.confirm.already.refuse': 'Alguien ya lo rechazó en Odoo.',
  'approval.confirm.applying': 'Aplicando…',
  'approval.confirm.reason': 'Motivo',
  'approval.confirm.reasonNote': 'Se publica en la solicitud como nota.',
  'approval.refuse.reasonHint': 'Se publica en la solicitud como nota.',
  'approval.refuse.reasonFailed': 'Rechazado, pero el motivo no se publicó: {detail}',
  'approval.done.approve': 'Aprobado: {title}',
  'approval.done.refuse': 'Rechazado: {title}',
  'approval.done.already': 'Ya estaba decidido en Odoo: {title}',
  'approval.result.approved': 'Aprobado: {title}',
  'approval.result.refused': 'Rechazado: {title}',
  'approval.error.confirmation_required':
    'Faltaba confirmar la ficha antes de decidir. Es un fallo de Quorvalen: no se ha hecho nada.',
  'approval.error.confirmation_stale':
    'El documento cambió en Odoo desde que lo miraste. No se ha hecho: míralo otra vez.',
  'approval.error.state_changed': 'La solicitud cambió en Odoo mientras tanto. No se ha hecho nada.',
  'approval.error.wizard_required': 'Odoo pide un formulario para decidir esto: ábrelo en Odoo.',
  'approval.error.not_applied': 'Odoo no aplicó la decisión.',
  'approval.error.not_queued':
    'Sin conexión con Odoo. Aprobar y rechazar no se dejan pendientes: repítelo con conexión.',
  'approval.error.decide_in_odoo': 'Esto se decide en Odoo: ábrelo allí.',
};
export default texts;
