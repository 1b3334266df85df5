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
  'command.create.lost': 'No se creó en Odoo: «{text}». {reason}',
  'command.create.noProject': 'Creado en Odoo sin proyecto: ninguno se llama «{hint}». {title}',
  'command.create.noProjectUnread': 'Creado en Odoo sin proyecto: no se pudieron leer los proyectos. {title}',
  'command.create.noTeam': 'Creado en Odoo sin equipo: ninguno se llama «{hint}». {title}',
  'command.create.noTeamUnread': 'Creado en Odoo sin equipo: no se pudieron leer los equipos. {title}',
  'command.action.sync': 'Sincronizar ahora',
  'command.action.planner': 'Abrir la ventana de planificación',
  'command.action.timerStop': 'Parar el temporizador',
};
export default texts;
