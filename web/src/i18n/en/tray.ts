import type { Dictionary } from '../types';

// The settings section on the tray icon.
const texts: Dictionary = {
  'tray.label': 'Tray icon',
  'tray.rendered.quoted': '“{title}”',
  'tray.rendered.glyphOnly': 'glyph only',
  'tray.rendered.loading': '…',
  'tray.group.aria': 'What the tray icon shows',
  'tray.preset.live.label': 'Text',
  'tray.preset.live.hint': 'Daily · 8 min — truncated to 16 characters',
  'tray.preset.counter.label': 'Counter',
  'tray.preset.counter.hint': 'overdue only; invisible at zero',
  'tray.preset.glyph.label': 'Glyph',
  'tray.preset.glyph.hint': 'no embellishments',
};
export default texts;
