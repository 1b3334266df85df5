import type { Dictionary } from '../types';

// Every error a page can show, one sentence per code: the page writes it from the error's code
// and parameters ({cause} is the sentence of the error that led to it). web/src/errors.ts picks
// the key of each code.
const texts: Dictionary = {
  'error.code.failed': 'No se pudo hacer.',
  'error.code.bad_request':
    'Quorvalen hizo una petición que no sabe atender. Es un fallo de Quorvalen: no se ha hecho nada.',
  'error.code.not_ready': 'Quorvalen aún está arrancando. Inténtalo de nuevo en un momento.',
  'error.code.command_failed': 'El comando `{command}` falló.',
  'error.code.no_answer': "El comando '{command}' terminó sin respuesta.",
  'error.code.bad_uid': 'Uid sin instancia.',
  'error.code.cache_failed': 'Quorvalen no pudo leer ni escribir sus datos en este equipo.',
  'error.code.cache_full':
    'El disco está lleno: Quorvalen no pudo guardar sus datos. Libera espacio y vuelve a intentarlo.',
  'error.code.settings_not_saved': 'No se pudieron guardar los ajustes en este equipo.',
  'error.code.keyring_missing':
    'No hay ningún llavero en este escritorio (como GNOME Keyring o KeePassXC), así que la API key no se puede guardar.',
  'error.code.keyring_failed': 'El llavero del escritorio no respondió como se esperaba.',
  'error.code.keyring_timeout':
    'El llavero del escritorio no respondió a tiempo: puede que esté esperando a que lo desbloquees.',
  'error.code.browser': 'No se pudo abrir el navegador.',
  'error.code.autostart_failed': 'No se pudo cambiar el arranque automático.',
  'error.code.autostart_unreadable': 'No se pudo leer si Quorvalen arranca al iniciar sesión.',
  'error.connect.connection_gone': 'Esa conexión ya no está.',
  'error.code.no_connection': 'No hay ninguna instancia conectada.',
  'error.code.no_credential': 'Sin credencial para esa instancia.',
  'error.code.sample_data':
    'Estos son datos de ejemplo. Conecta tu Odoo para que las acciones escriban de verdad.',
  'error.connect.no_odoo': 'No se encontró un Odoo en esa dirección.',
  'error.connect.odoo_refused': 'Ese Odoo rechazó la conexión.',
  'error.connect.sign_in_failed': 'No se pudo autenticar. Comprueba la base, el usuario y la API key.',
  'error.connect.sign_in_failed_key_preset':
    'No se pudo autenticar. Comprueba la base, el usuario y la API key. Recuerda que el asistente de Odoo viene preseleccionado en «1 Day»: si aceptaste sin cambiarlo, la key ya caducó.',
  'error.connect.profile_unreadable': 'No se pudo leer el perfil del usuario.',
  'error.connect.other_odoo':
    'Esa dirección responde, pero es otro Odoo distinto — no {name} con otros datos. No se cambió nada. Si de verdad quieres ese otro servidor, conéctalo aparte con «Conectar otro Odoo».',
  'error.connect.key_needed':
    'Esa dirección no es la guardada para esta conexión: escribe la API key para usarla ahí. No se cambió nada.',
  'error.connect.no_stored_key': 'No hay ninguna clave guardada para esta conexión. Escribe una nueva.',
  'error.code.folder_identity_unreadable':
    'La clave API no se guardó: Quorvalen no pudo leer {file}, que distingue las claves de esta carpeta de datos de las de otro perfil.',
  'error.code.folder_identity_unsaved':
    'La clave API no se guardó: Quorvalen no pudo escribir {file}, que distingue las claves de esta carpeta de datos de las de otro perfil.',
  'error.code.other_database':
    'En la dirección de esta cuenta responde otra base de datos de Odoo ({db}), no {expected}: no se sincronizó nada de ella.',
  'error.code.keys_folder_unknown':
    'La clave API no se leyó: Quorvalen no pudo leer {file}, que distingue las claves de esta carpeta de datos de las de otro perfil.',
  'error.code.address_is_fixed':
    'La dirección, la base o el usuario de una conexión se cambian al reconectarla.',
  'error.code.reconnect_drops_kept':
    'Esta cuenta guarda acciones para Odoo hechas como {login} ({count}). Entrar con otro usuario las descarta: nunca se envían en nombre de otra persona.',
  'error.code.forgotten_data_kept': 'La conexión se olvidó, pero sus datos siguen guardados en este equipo.',
  'error.code.monogram_empty': 'Las siglas no pueden quedar vacías.',
  'error.code.monogram_too_long': 'Las siglas son de tres letras como mucho.',
  'error.code.monogram_taken': '«{monogram}» ya son las siglas de {name}.',
  'error.code.colour_unknown': 'Ese color no es de la paleta.',
  'error.code.not_optional_source': '«{source}» no es un origen opcional.',
  'error.code.follow_limit': 'Se pueden seguir hasta {max} personas por instancia; hay {count}.',
  'error.code.auth_invalid': 'Odoo rechazó el usuario o la API key. Revísalos en Ajustes.',
  'error.code.key_expired': 'La API key de Odoo caducó. Crea una nueva en Odoo y pégala en Ajustes.',
  'error.code.access_error': 'Tu usuario de Odoo no puede hacer esto.',
  'error.code.model_missing': 'Este Odoo no tiene el módulo que hace falta.',
  'error.code.rate_limited': 'Odoo pide ir más despacio. Repítelo en un momento.',
  'error.code.not_found': 'El registro ya no existe en Odoo.',
  'error.code.unsupported': 'Esto no se puede hacer desde Quorvalen para este registro.',
  'error.code.confirmation_required':
    'Faltaba confirmar la ficha antes de decidir. Es un fallo de Quorvalen: no se ha hecho nada.',
  'error.code.confirmation_stale':
    'El documento cambió en Odoo desde que lo miraste. No se ha hecho: míralo otra vez.',
  'error.code.state_changed': 'El registro cambió en Odoo mientras tanto. No se ha hecho nada.',
  'error.code.wizard_required': 'Odoo pide un formulario para esto: ábrelo en Odoo.',
  'error.code.not_applied': 'Odoo no aplicó el cambio.',
  'error.code.not_queued':
    'Sin conexión con Odoo. Aprobar y rechazar no se dejan pendientes: repítelo con conexión.',
  'error.code.upstream_error': 'Odoo no pudo hacerlo.',
  'error.code.odoo_rejected': 'Odoo lo rechazó.',
  'error.upstream.connect': 'No se pudo conectar con Odoo.',
  'error.upstream.timeout': 'Odoo tardó demasiado en responder.',
  'error.upstream.decode': 'No se pudo leer la respuesta de Odoo.',
  'error.upstream.incomplete': 'La petición a Odoo no llegó a completarse.',
  'error.upstream.network': 'Fallo de red al hablar con Odoo.',
  'error.upstream.server': 'Odoo devolvió un error del servidor ({status}).',
  'error.code.upstream_proxy': 'Un proxy delante de Odoo rechazó la petición ({status}).',
  'error.code.upstream_no_jsonrpc':
    'Ningún Odoo responde en esa dirección: revisa la dirección de la conexión.',
  'error.code.upstream_http': 'El servidor respondió algo inesperado ({status}).',
  'error.code.upstream_answer': 'No se pudo usar la respuesta de Odoo.',
  'error.code.offline':
    'Sin conexión con Odoo ({cause}). Esta acción no se deja pendiente: repítela cuando vuelva la conexión.',
  'error.code.offline_timer':
    'Sin conexión con Odoo ({cause}). El temporizador no se deja pendiente: vuelve a intentarlo cuando haya conexión.',
  'error.code.offline_followed':
    'Sin conexión con Odoo ({cause}). Las acciones sobre el trabajo de otras personas no se dejan pendientes: repítela cuando vuelva la conexión.',
  'error.code.offline_not_stored':
    'Sin conexión con Odoo ({cause}) y no se pudo guardar la acción para más tarde ({store}): repítela cuando vuelva la conexión.',
  'error.code.unconfirmed':
    'Odoo no confirmó la acción ({cause}) y puede que ya esté hecha, así que no se deja pendiente: revisa el registro en Odoo.',
  'error.code.unconfirmed_timer_stop':
    'Odoo no confirmó la parada del temporizador ni su hoja de horas ({cause}). No se deja pendiente para no perder el tiempo: revisa la tarea en Odoo.',
  'error.code.queued_ahead':
    'Este registro tiene acciones pendientes de enviar a Odoo: repite esta cuando se hayan enviado.',
  'error.code.update_no_start':
    'La actualización no se instaló: la nueva versión no arranca. Esta versión sigue en marcha.',
  'error.code.note_record_gone': 'La nota no se publicó: su registro ya no está en Odoo.',
  'error.code.kept_behind': 'Queda detrás de una acción anterior de este registro.',
  'error.code.queued_ahead_not_stored':
    'No se pudo dejar la acción detrás de las pendientes de este registro ({cause}): repítela más tarde.',
  'error.code.no_link': 'Este ítem no trae enlace a Odoo.',
  'error.code.no_video_link': 'Este evento no trae enlace de videollamada.',
  'error.code.bad_link': 'Enlace no válido.',
  'error.code.no_related_record': 'Esta actividad no dice a qué registro pertenece.',
  'error.code.activity_gone': 'La actividad no existe.',
  'error.code.bad_snooze_date': 'La fecha «{date}» no es válida.',
  'error.code.not_a_decision': "'{action}' no es una decisión.",
  'error.code.decision_unread':
    'La decisión se envió a Odoo, pero no se pudo leer cómo quedó ({cause}): la próxima sincronización lo mostrará.',
  'error.code.start_in_odoo': 'En Odoo 17 la fabricación empieza desde su orden de trabajo: ábrela en Odoo.',
  'error.code.unknown_model': 'Ese modelo no es de ningún origen conocido.',
  'error.code.note_not_returned': 'Message_post no devolvió el mensaje creado.',
  'error.code.follow_unsigned': 'No se hizo nada: no se sabe quién firma la nota de seguimiento.',
  'error.code.follow_note_unprepared':
    'No se hizo nada: no se pudo preparar la nota de seguimiento ({cause}).',
  'error.code.follow_note_not_posted':
    'No se hizo nada: no se pudo dejar la nota de seguimiento en el registro ({cause}).',
  'error.code.follow_note_kept_action':
    'La acción se hizo pero no se pudo dejar la nota de seguimiento ({cause}), y esta acción no se puede deshacer. Revisa el registro en Odoo.',
  'error.code.follow_note_action_undone':
    'No se pudo dejar la nota de seguimiento ({cause}), así que la acción se deshizo. El registro está como estaba.',
  'error.code.follow_note_undo_failed':
    'La acción se hizo pero no se pudo dejar la nota de seguimiento ({cause}) ni deshacerla ({undo}). Revisa el registro en Odoo.',
  'error.code.nothing_to_undo': 'No hay nada que deshacer.',
  'error.code.undo_expired': 'Esa acción ya no se puede deshacer.',
  'error.code.undo_gone': 'Esa acción ya no se puede deshacer: Odoo ya no tiene el registro.',
  'error.code.undo_changed':
    'El registro cambió en Odoo después de esa acción: no se deshizo nada, para no pisar ese cambio.',
  'error.code.undo_later': 'No se pudo deshacer ahora ({cause}). Se puede volver a intentar.',
  'error.code.undo_refused': 'Esa acción no se puede deshacer ({cause}).',
  'error.code.undo_connect': 'No se deshizo nada ({cause}). Se puede volver a intentar.',
  'error.code.undo_note_unprepared':
    'No se deshizo nada: no se pudo preparar la nota de seguimiento ({cause}).',
  'error.code.undo_note_not_posted': 'No se deshizo nada: no se pudo dejar la nota de seguimiento ({cause}).',
  'error.code.undo_note_posted_not_undone':
    'Se dejó la nota de seguimiento pero no se pudo deshacer ({cause}). Revisa el registro en Odoo.',
  'error.code.timer_not_started': 'Odoo no arrancó el temporizador.',
  'error.code.timer_not_stopped': 'Odoo no paró el temporizador.',
  'error.code.timer_unavailable': 'Este Odoo no tiene el temporizador de las hojas de horas.',
  'error.code.timer_task_no_timesheets':
    'Esta tarea no lleva temporizador: necesita estar en un proyecto con hojas de horas.',
  'error.code.timer_ticket_no_timesheets':
    'Este ticket no lleva temporizador: su equipo no usa hojas de horas.',
  'error.code.kept_other_login':
    'La guardó {login} y la cuenta entra ahora con otro usuario: no se envió, para no hacerla en nombre de otra persona.',
  'error.code.timer_not_kept':
    'Una versión anterior dejó este temporizador para más tarde; arrancarlo o pararlo ahora contaría un tiempo que no es, así que no se envió: revisa el temporizador en Odoo.',
  'error.code.timer_start_unconfirmed':
    'Odoo no confirmó el inicio del temporizador ({cause}): puede que esté en marcha en Odoo. Revisa la tarea allí antes de volver a arrancarlo.',
  'error.code.timer_left_in_odoo':
    'El temporizador de «{title}» se quitó de aquí, pero su tiempo en Odoo no se paró desde aquí ({cause}): páralo en Odoo.',
  'error.code.follow_note_unconfirmed':
    'La acción se hizo, pero Odoo no confirmó la nota de seguimiento ({cause}). Revisa el registro en Odoo.',
  'error.code.not_sent':
    'No llegó a enviarse a Odoo antes de que Quorvalen se cerrara: puedes volver a hacerlo.',
  'error.code.unknown_kind': 'Tipo desconocido.',
  'error.code.project_elsewhere': 'El proyecto {id} no es de la conexión {account}: elige uno de su lista.',
  'error.code.team_elsewhere': 'El equipo {id} no es de la conexión {account}: elige uno de su lista.',
  'error.code.contact_elsewhere': 'El contacto {id} no es de la conexión {account}: elige uno de su lista.',
  'error.code.create_no_id': '{model}.create no devolvio un id.',
  'error.code.create_untitled': 'No se crea un registro sin titulo.',
  'error.code.create_unconfirmed':
    'Odoo no respondió a la creación ({cause}): puede que el registro se haya creado. Se sincroniza para que aparezca si es así; compruébalo antes de repetirla.',
  'error.code.update_none': 'No hay ninguna versión nueva que instalar.',
  'error.code.update_unreachable': 'Falló la conexión con el servidor de actualizaciones.',
  'error.code.update_server': 'El servidor de actualizaciones respondió con el error {status}.',
  'error.code.update_unverified': 'La descarga no pasó la comprobación de la firma.',
  'error.code.update_not_written': 'No se pudo guardar la versión nueva junto al programa.',
  'error.code.phone_code_failed': 'No se pudieron empaquetar los ajustes en un enlace.',
  'error.code.bridge_timeout': 'La aplicación no respondió a tiempo. Vuelve a intentarlo.',
  'error.code.no_channel': 'Esta página no está conectada con Quorvalen.',
  'error.code.answer_unreadable': 'No se pudo leer la respuesta de Quorvalen. Vuelve a intentarlo.',
};
export default texts;
