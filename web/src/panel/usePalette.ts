// The command palette: its query while it is open, the selected entry, and a creation from it.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import * as native from '../native';
import { mensaje_de_error } from '../errors';
import type { Account, Item } from '../feed';
import { currentLocale, has, t } from '../i18n/state';
import { metaLine } from '../items';
import { buildRequest, parseLine } from '../capture/logic';
import { moveSelection } from './keys';
import { createdText, paletteEntries, type PaletteEntry } from './palette';

export type Palette = ReturnType<typeof usePalette>;

export function usePalette(p: {
  // The rows it finds, and the time their meta lines are written for.
  rows: Item[];
  now: Date;
  timer: native.TimerState | null;
  accounts: Account[];
  clearSelection: () => void;
  flash: (text: string) => void;
  reload: () => void;
  openItem: (item: Item) => void;
  syncNow: () => void;
}) {
  // The query while it is open, its selected entry, and a failed creation's text.
  const [query, setQuery] = useState<string | null>(null);
  const [at, setAt] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  // Focused as the palette is drawn, before the next key is read: a key typed right after the one
  // that opened it would otherwise reach the page, which leaves it to the field, and be lost.
  const isOpen = query !== null;
  useLayoutEffect(() => {
    if (isOpen) input.current?.focus();
  }, [isOpen]);

  // Each opening of the palette: a creation's answer that comes after it closed (or opened anew)
  // is no longer its to show.
  const opening = useRef(0);
  const open = (q: string) => {
    opening.current++;
    setQuery(q);
    setAt(0);
    setError(null);
  };
  const close = () => {
    opening.current++;
    setQuery(null);
    setError(null);
    p.clearSelection();
  };

  // The same request rules as the capture line: the parsed kind gives way to the chosen one, the
  // project hint only filters names, ids go only to their own account.
  const create = async (kind: 'task' | 'ticket', text: string) => {
    setCreating(true);
    setError(null);
    const mine = opening.current;
    try {
      const [parse, projects, defaultMonogram] = await Promise.all([
        parseLine(text, native.parseCapture),
        native.listProjects().then(
          (l) => (Array.isArray(l) ? l : []),
          () => null,
        ),
        native.defaultInstance().then(
          (m) => (typeof m === 'string' ? m : null),
          () => null,
        ),
      ]);
      const req = buildRequest({
        parse,
        choices: { kind },
        defaultMonogram,
        projects: projects ?? [],
        accounts: p.accounts.map((a) => ({ instance: a.instance, monogram: a.monogram })),
      });
      await native.createItem(req);
      if (opening.current === mine) close();
      const said = createdText(req, parse.project_hint, projects);
      p.flash(t(said.key, said.values));
      p.reload();
    } catch (e) {
      const reason = mensaje_de_error(e, t);
      // The query stays: nothing typed is lost. A palette closed meanwhile can no longer say so:
      // the panel's action line does, with the text (and the desktop, with no panel on screen).
      if (opening.current === mine) setError(reason);
      else native.tellLost(t('command.create.lost', { text: text.trim(), reason }));
    } finally {
      setCreating(false);
    }
  };

  const ctx = { t, has, locale: currentLocale(), now: p.now };
  const entries =
    query === null
      ? []
      : paletteEntries(
          query,
          p.rows,
          (item) => [item.title, item.monogram ?? '', metaLine(item, ctx)],
          !!p.timer?.uid,
        );
  const timer = p.timer;
  const pick = (entry: PaletteEntry) => {
    if (creating) return;
    if (entry.type === 'create') return void create(entry.kind, query ?? '');
    close();
    if (entry.type === 'match') return p.openItem(entry.item);
    if (entry.action === 'sync') return p.syncNow();
    if (entry.action === 'planner')
      return void native.openPlanner().catch((e) => p.flash(mensaje_de_error(e, t)));
    if (timer?.uid)
      void native.toggleTimer(timer.uid, timer.title ?? '').then(
        () => p.reload(),
        (e) => p.flash(mensaje_de_error(e, t)),
      );
  };

  return {
    query,
    at,
    setAt,
    error,
    creating,
    input,
    entries,
    open,
    close,
    pick,
    toggle: () => (query === null ? open('') : close()),
    // The field's own keys: typing (emptied, it closes), Up and Down, Enter.
    type: (value: string) => {
      if (value === '') return close();
      setQuery(value);
      setAt(0);
      setError(null);
    },
    move: (step: 1 | -1) => setAt((i) => moveSelection(i, entries.length, step) ?? 0),
    enter: () => {
      const entry = entries[at];
      if (entry) pick(entry);
    },
  };
}
