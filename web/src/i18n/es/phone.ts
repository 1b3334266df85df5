import type { Dictionary } from '../types';

// The settings section that sends the accounts to a phone by QR code.
const texts: Dictionary = {
  'phone.note': 'Lleva tus cuentas a la app del teléfono con un código QR.',
  'phone.show': 'Mostrar código QR',
  'phone.hide': 'Cerrar',
  'phone.regenerate': 'Generar otro',
  'phone.scan': 'Escanéalo desde los ajustes de la app del teléfono.',
  'phone.includes': { one: 'Lleva {count} cuenta: {accounts}.', other: 'Lleva {count} cuentas: {accounts}.' },
  'phone.noKey': 'La API key no va en el código: el teléfono te la pedirá.',
  'phone.excluded.sin_cifrar':
    '{monogram} queda fuera: su conexión no está cifrada (http) y el teléfono no la aceptaría.',
  'phone.excluded.tope': '{monogram} queda fuera: un código QR admite {max} cuentas.',
  'phone.valid': 'Vale {time} más. Escanéalo antes.',
  'phone.expired': 'Este código QR ha caducado. Genera otro.',
  'phone.error': 'No se pudo generar el código QR: {detail}',
};
export default texts;
