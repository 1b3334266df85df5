import type { Dictionary } from '../types';

// The update banner.
const texts: Dictionary = {
  'update.available': 'A new version is out ({version}).',
  'update.install': 'Update',
  'update.installing': 'Updating…',
  'update.later': 'Later',
  'update.failed': 'Could not update ({cause}). It will try again later.',
  'update.systemPackage':
    'This copy was installed by your system’s package manager: update it with your software tool (Software, Discover or apt).',
};
export default texts;
