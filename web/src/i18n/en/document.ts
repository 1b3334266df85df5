import type { Dictionary } from '../types';

// The rest of the document family.
const texts: Dictionary = {
  'document.openFor': 'Open in Odoo to {action}',
};
export default texts;
