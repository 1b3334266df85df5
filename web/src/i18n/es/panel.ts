import type { Dictionary } from '../types';

// The panel's header, notices, undo bar, hints and footer.
const texts: Dictionary = {
  'panel.stale.tooltip': 'Datos de hace más de 5 minutos',
  'panel.action.search': 'Buscar',
  'panel.action.settings': 'Ajustes',
  'panel.action.sync': 'Sincronizar ahora',
  'panel.action.undoLast':
    'Deshacer «{title}»: vuelve a escribir en Odoo y queda en el historial del registro',
  'panel.action.create': 'Nueva tarea',
  'panel.action.planner': 'Planificar',
  'panel.notice.keyExpiring': {
    zero: 'Tu API key caduca hoy.',
    one: 'Tu API key caduca en {count} día.',
    other: 'Tu API key caduca en {count} días.',
  },
  'panel.notice.keyExpiring.action': 'Renovarla',
  'panel.notice.unreachable':
    'Sin respuesta de {sources}. Se sigue reintentando; mientras tanto ves los últimos datos que se pudieron leer.',
  'panel.notice.credentialBlocked':
    'El almacén de credenciales del sistema no entrega las claves de {sources}.',
  'panel.notice.identityUnreadable':
    'Quorvalen no pudo leer {file}, que distingue las claves API de esta carpeta de datos de las de otro perfil: {sources} no se sincronizan.',
  'panel.notice.otherDatabase':
    'En la dirección de {sources} responde otra base de datos de Odoo: no se sincroniza. Revisa la dirección y la base de la cuenta.',
  'panel.notice.offline': 'Nada sincronizado desde hace más de 15 minutos.',
  'panel.notice.keyRefused':
    'Odoo rechazó la API key de {source}: ya no se sincroniza. Crea una nueva en Odoo y pégala en los ajustes de la cuenta.',
  'panel.notice.keyRefused.action': 'Abrir los ajustes de {source}',
  'panel.notice.oldOdoo':
    '{sources}: este Odoo es anterior a la versión 17. No se leen sus actividades ni sus documentos de negocio, y otras partes pueden fallar.',
  'panel.undo.done': 'Hecho: {title}',
  'panel.undo.doneMany': 'Hechas {count}: {title}',
  'panel.undo.snoozed': 'Pospuesto: {title}',
  'panel.undo.snoozedMany': 'Pospuestas {count}: {title}',
  'panel.undo.assigned': 'Reasignado: {title}',
  'panel.undo.assignedMany': 'Reasignados {count}: {title}',
  'panel.undo.won': 'Ganada: {title}',
  'panel.undo.wonMany': 'Ganadas {count}: {title}',
  'panel.undo.lost': 'Perdida: {title}',
  'panel.undo.lostMany': 'Perdidas {count}: {title}',
  'panel.undo.rescheduled': 'Reprogramado: {title}',
  'panel.undo.rescheduledMany': 'Reprogramados {count}: {title}',
  'panel.undo.action': 'Deshacer',
  'panel.undo.failed': 'No se pudo guardar: {detail}',
  'panel.undo.dismiss': 'Entendido',
  'panel.queued': 'No se llega a Odoo: queda guardado aquí y se enviará en cuanto responda. {title}',
  'panel.queued.behind':
    'Queda detrás de una acción anterior de este registro: irá a Odoo justo después de ella. {title}',
  'panel.foot.back': 'Volver',
  'panel.foot.connected': 'Conectado',
  'panel.foot.accounts': 'Cuentas · {instances}',
  'panel.foot.connect': 'Conectar Odoo',
  'panel.foot.search': 'Buscar',
  'panel.hint.rio': '↑↓ moverse · D hecho · S posponer · L conversación · O abrir · Ctrl+K buscar',
  'panel.hint.command': '↑↓ elegir · Intro acepta · Esc cierra',
  'panel.hint.approval': '↑↓ · V aprobar · X rechazar · L conversación · O abrir · Esc cierra',
  'panel.hint.part.won': 'V ganada',
  'panel.hint.part.lost': 'X perdida',
  'panel.hint.part.start': 'E iniciar',
  'panel.hint.part.reschedule': 'S reprogramar',
  'panel.hint.part.stage': 'P etapa',
  'panel.hint.part.assign': 'A asignar',
  'panel.hint.part.note': 'L conversación',
  'panel.hint.part.open': 'O abrir',
  'panel.hint.part.close': 'Esc cierra',
};
export default texts;
