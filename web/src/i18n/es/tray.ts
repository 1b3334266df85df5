import type { Dictionary } from '../types';

// The settings section on the tray icon.
const texts: Dictionary = {
  'tray.label': 'Icono de la bandeja',
  'tray.rendered.quoted': '«{title}»',
  'tray.rendered.glyphOnly': 'solo el glifo',
  'tray.rendered.loading': '…',
  'tray.group.aria': 'Qué muestra el icono de la bandeja',
  'tray.preset.live.label': 'Texto',
  'tray.preset.live.hint': 'Diaria · 8 min — cortado a 16 caracteres',
  'tray.preset.counter.label': 'Contador',
  'tray.preset.counter.hint': 'solo vencidos; invisible en cero',
  'tray.preset.glyph.label': 'Glifo',
  'tray.preset.glyph.hint': 'sin adornos',
};
export default texts;
