import type { Dictionary } from '../types';

// The update banner.
const texts: Dictionary = {
  'update.available': 'A new version is out ({version}).',
  'update.install': 'Update',
  'update.installing': 'Updating…',
  'update.later': 'Later',
  'update.failed': 'Could not update. It will try again later.',
};
export default texts;
