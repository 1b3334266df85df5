import type { Dictionary } from '../types';

// The planner: tabs, quadrants' batch actions, the tray of unclassified items and the cards.
const texts: Dictionary = {
  'planner.tab.matrix': 'Matriz',
  'planner.tab.bySource': 'Por origen',
  'planner.action.search': 'Buscar en lo que hay aquí',
  'planner.action.close': 'Cerrar',
  'planner.action.close.hint': 'Cerrar (⌘W)',
  'planner.quadrant.do.action': 'Marcar urgente',
  'planner.quadrant.schedule.action': 'Posponer todo',
  'planner.quadrant.delegate.action': 'Reasignar',
  'planner.quadrant.drop.action': 'Cerrar todo',
  'planner.quadrant.empty': 'Nada aquí.',
  'planner.batch.confirm': '{action} {count}',
  'planner.batch.cancel': 'Cancelar',
  'planner.batch.running': '{done} de {total}…',
  'planner.batch.failed': { one: '{count} no se pudo guardar.', other: '{count} no se pudieron guardar.' },
  'planner.batch.kept': {
    one: 'No se llega a Odoo: {count} queda guardada para más tarde y se enviará en cuanto responda.',
    other: 'No se llega a Odoo: {count} quedan guardadas para más tarde y se enviarán en cuanto responda.',
  },
  'planner.batch.behind': {
    one: '{count} queda detrás de una acción anterior de su registro: irá a Odoo justo después de ella.',
    other:
      '{count} quedan detrás de acciones anteriores de sus registros: cada una irá a Odoo justo después de ellas.',
  },
  'planner.batch.decideHere': {
    one: '{count} aprobación queda fuera: las aprobaciones se deciden de una en una.',
    other: '{count} aprobaciones quedan fuera: las aprobaciones se deciden de una en una.',
  },
  'planner.batch.decideInOdoo': {
    one: '{count} se aprueba o se firma en Odoo.',
    other: '{count} se aprueban o se firman en Odoo.',
  },
  'planner.batch.inOdoo': {
    one: '{count} queda fuera: eso se hace en Odoo.',
    other: '{count} quedan fuera: eso se hace en Odoo.',
  },
  'planner.people.failed': 'No se pudo leer la gente de este Odoo: {detail}',
  'planner.people.none': 'Aún no se conoce a nadie de este Odoo: se lee con la próxima sincronización.',
  'planner.batch.assignTo': '¿A quién?',
  'planner.tray.hint': '{count} · marca las importantes y encontrarán su cuadrante',
  'planner.tray.keys': '1–4 a un cuadrante · 0 vuelve aquí',
  'planner.tray.resize': 'Arrastra para cambiar el ancho; doble clic para el ancho de siempre',
  'planner.tray.hide': 'Ocultar',
  'planner.tray.show': 'Mostrar sin clasificar',
  'planner.axis.urgent': 'Urgente',
  'planner.axis.notUrgent': 'No urgente',
  'planner.axis.important': 'Importante',
  'planner.axis.notImportant': 'No importante',
  'planner.card.reassign': 'Reasignar',
  'planner.card.done': 'Marcar hecho',
  'planner.card.date': 'Vence {date}',
  'planner.card.markImportant': 'Marcar importante',
  'planner.card.markNotImportant': 'Marcar no importante',
  // A view's first read of its rows, and its failure.
  'view.loading': 'Cargando tus elementos…',
  'view.retry': 'Reintentar',
};
export default texts;
