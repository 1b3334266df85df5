import type { Dictionary } from '../types';

// The follow-up view and its section in the settings.
const texts: Dictionary = {
  'follow.view.title': 'Seguimiento',
  'follow.view.switch.aria': 'Mi trabajo o seguimiento',
  'follow.view.scope': 'Solo ves lo que Odoo te deja ver.',
  'follow.view.trace': 'Todo lo que hagas aquí deja una nota interna en el registro, con tu nombre.',
  'follow.view.person.aria': 'Asignado a {name}',
  'follow.view.truncated': 'Se muestran los 1.000 más recientes de: {kinds}.',
  'follow.view.off.title': 'El seguimiento está apagado',
  'follow.view.off.sub': 'Enciéndelo en Ajustes para seguir el trabajo de otras personas.',
  'follow.view.syncing.title': 'Trayendo el trabajo que sigues…',
  'follow.view.syncing.sub': 'La primera vez tarda un poco.',
  'follow.view.failed.title': 'Todavía no se ha traído nada',
  'follow.view.failed.sub': 'Quorvalen lo intentará de nuevo en la próxima sincronización.',
  'follow.view.fetchFailed': 'No se pudo traer el trabajo que sigues: {detail}',
  'follow.view.refreshFailed':
    'No se pudo actualizar el trabajo que sigues: {detail} Esto es lo que trajo la última actualización.',
  'follow.view.empty.title': 'Nada abierto',
  'follow.view.empty.sub': 'Las personas que sigues no tienen nada abierto.',
  'follow.settings.intro': 'Sigue el trabajo abierto de las personas que elijas, junto al tuyo.',
  'follow.settings.off': 'Apagado',
  'follow.settings.on': 'Encendido',
  'follow.settings.people': 'Personas · {count} de {max}',
  'follow.settings.people.search': 'Busca a alguien…',
  'follow.settings.people.none': 'Nadie coincide con lo que has escrito.',
  'follow.settings.people.empty': 'Esta cuenta no tiene a nadie más a quien seguir.',
  'follow.settings.people.max': 'Hasta {max} personas por cuenta.',
  'follow.settings.unassigned.note': 'Trabajo abierto que no tiene responsable.',
  'follow.settings.delegated': 'Mantener en mi lista lo que asigné a otros',
  'follow.settings.delegated.note': 'Lo que pasas a otra persona sigue a la vista hasta que se hace.',
  'follow.settings.unavailable': 'Tu usuario no puede ver el trabajo de otras personas en este Odoo.',
  'follow.settings.checking': 'Comprobando tus permisos en este Odoo. Si tarda, sincroniza.',
  'follow.settings.noTasks': 'Sin acceso a Proyecto, las tareas quedan fuera.',
  'follow.settings.noTickets': 'Sin acceso a Helpdesk, los tickets quedan fuera.',
  'follow.settings.trace':
    'Lo que hagas sobre el trabajo de otros deja una nota en el registro, firmada con tu nombre.',
  'follow.settings.privacy': 'Al apagarlo se borran de este equipo los datos descargados.',
  'follow.settings.saved': 'Seguimiento guardado.',
};
export default texts;
