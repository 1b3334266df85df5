import type { Dictionary } from '../types';

// The command palette.
const texts: Dictionary = {
  'command.section.matches': 'Coincidencias',
  'command.section.create': 'Crear',
  'command.section.actions': 'Acciones',
  'command.empty.noMatches': 'Nada de tu lista coincide.',
  'command.empty.remotePending': 'Buscar en el propio Odoo todavía no está disponible.',
  'command.create.row': '{kind}: {query}',
  'command.create.done': 'Creado en Odoo: {title}',
  'command.action.sync': 'Sincronizar ahora',
  'command.action.planner': 'Abrir la ventana de planificación',
  'command.action.timerStop': 'Parar el temporizador',
};
export default texts;
