import type { Dictionary } from '../types';

// The update banner.
const texts: Dictionary = {
  'update.available': 'Hay una versión nueva ({version}).',
  'update.install': 'Actualizar',
  'update.installing': 'Actualizando…',
  'update.later': 'Más tarde',
  'update.failed': 'No se pudo actualizar. Se volverá a intentar más tarde.',
};
export default texts;
