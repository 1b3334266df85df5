import type { Dictionary } from '../types';

// The update banner.
const texts: Dictionary = {
  'update.available': 'Hay una versión nueva ({version}).',
  'update.install': 'Actualizar',
  'update.installing': 'Actualizando…',
  'update.later': 'Más tarde',
  'update.failed': 'No se pudo actualizar ({cause}). Se volverá a intentar más tarde.',
  'update.systemPackage':
    'Esta copia la instaló el gestor de paquetes del sistema: actualízala con su herramienta de software (Software, Discover o apt).',
};
export default texts;
