import type { Dictionary } from '../types';

// The rest of the action family: starting an operation.
const texts: Dictionary = {
  'action.start.tip': 'Lo inicia en Odoo al momento, sin la espera para deshacer.',
  'action.start.done': 'Iniciado: {title}',
  'action.start.queued': 'Se iniciará en cuanto Odoo responda: {title}',
  'action.start.already': 'Ya estaba iniciado: {title}',
  'action.start.stateChanged': 'Cambió en Odoo mientras tanto y no se ha iniciado.',
};
export default texts;
