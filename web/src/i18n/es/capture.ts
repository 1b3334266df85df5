import type { Dictionary } from '../types';

// The capture overlay: the line, its tokens and their menus, the footer.
const texts: Dictionary = {
  'capture.lost': 'No se creó en Odoo: «{text}». {reason} La línea te espera en la captura rápida.',
  'capture.placeholder': '¿Qué hay que hacer? Llamar a Ana mañana 10:00 #Web',
  'capture.date.today': 'Hoy',
  'capture.date.clear': 'Quitar la fecha',
  'capture.token.noProject': 'Sin proyecto',
  'capture.project.search': 'Busca un proyecto…',
  'capture.token.noTeam': 'Sin equipo',
  'capture.team.search': 'Busca un equipo…',
  'capture.people.search': 'Busca a alguien…',
  'capture.people.noMatch': 'Nadie coincide con lo que has escrito.',
  'capture.people.hint': '¿Falta alguien? Sincroniza para actualizar la lista.',
  'capture.token.noDate': 'sin fecha',
  'capture.token.assignedToMe': 'Asignada a mí',
  'capture.tickets.hint': 'Un ticket va a un equipo de Helpdesk.',
  'capture.descripcion.anadir': '+ descripción',
  'capture.descripcion.conTexto': 'descripción escrita',
  'capture.descripcion.placeholder': 'Descripción (opcional)',
  'capture.foot.cycleKind': 'cambiar tipo',
  'capture.foot.instance': 'cuenta',
  'capture.foot.save': 'Guardar en Odoo',
  'capture.foot.saving': 'Guardando…',
};
export default texts;
