import type { Dictionary } from '../types';

// The settings section that sends the accounts to a phone by QR code.
const texts: Dictionary = {
  'phone.note': 'Bring your accounts to the phone app with a QR code.',
  'phone.show': 'Show QR code',
  'phone.hide': 'Close',
  'phone.regenerate': 'Make a new one',
  'phone.scan': 'Scan it from the phone app’s settings.',
  'phone.includes': {
    one: 'It carries {count} account: {accounts}.',
    other: 'It carries {count} accounts: {accounts}.',
  },
  'phone.noKey': 'The API key is not in the code: the phone asks for it.',
  'phone.excluded.sin_cifrar':
    '{monogram} is left out: its connection isn’t encrypted (http) and the phone wouldn’t accept it.',
  'phone.excluded.tope': '{monogram} is left out: a QR code holds {max} accounts.',
  'phone.valid': 'Valid for {time} more. Scan it before then.',
  'phone.expired': 'This QR code has expired. Make a new one.',
  'phone.error': 'Couldn’t make the QR code: {detail}',
};
export default texts;
