import type { Dictionary } from '../types';

// The rest of the document family.
const texts: Dictionary = {
  'document.openFor': 'Abrir en Odoo para {action}',
};
export default texts;
