// The command palette's list.
import { t } from '../i18n/state';
import { ACTION_KEYS, type PaletteEntry } from './palette';

// The palette under the header: matches, the two creations, the actions; a failed creation stays
// on screen with the query.
export function PaletteBody(p: {
  query: string;
  entries: PaletteEntry[];
  at: number;
  setAt: (i: number) => void;
  error: string | null;
  busy: boolean;
  onPick: (e: PaletteEntry) => void;
}) {
  const label = (e: PaletteEntry) => {
    if (e.type === 'match') return e.item.title;
    if (e.type === 'create')
      return t('command.create.row', { kind: t(`kind.${e.kind}`), query: p.query.trim() });
    return t(`command.action.${e.action}`);
  };
  const section = (type: PaletteEntry['type']) =>
    p.entries.map((e, i) => [e, i] as const).filter(([e]) => e.type === type);
  const matches = section('match');
  const list = (items: (readonly [PaletteEntry, number])[]) => (
    <ul class="palette-entries">
      {items.map(([e, i]) => (
        <li>
          <button
            id={`palette-${i}`}
            role="option"
            aria-selected={i === p.at}
            disabled={p.busy && e.type === 'create'}
            class={`palette-entry entry-${e.type}${e.type === 'create' ? ` create-${e.kind}` : e.type === 'action' ? ` action-${e.action}` : ''}`}
            onMouseDown={(ev) => ev.preventDefault()}
            onMouseMove={() => p.setAt(i)}
            onClick={() => p.onPick(e)}
          >
            {e.type === 'match' && e.item.monogram && (
              <span class={`mono c${e.item.color ?? 0}`}>{e.item.monogram}</span>
            )}
            <span class="entry-label">{label(e)}</span>
            {e.type === 'action' && <kbd class="entry-key">Ctrl+{ACTION_KEYS[e.action].toUpperCase()}</kbd>}
          </button>
        </li>
      ))}
    </ul>
  );
  return (
    <main class="river palette" id="palette-list" role="listbox" aria-label={t('panel.action.search')}>
      {p.error && (
        <p class="error palette-error" role="alert">
          {p.error}
        </p>
      )}
      {p.query.trim() !== '' && (
        <section>
          <h3>{t('command.section.matches')}</h3>
          {matches.length ? (
            list(matches)
          ) : (
            <p class="muted palette-empty">
              {t('command.empty.noMatches')} {t('command.empty.remotePending')}
            </p>
          )}
        </section>
      )}
      {section('create').length > 0 && (
        <section>
          <h3>{t('command.section.create')}</h3>
          {list(section('create'))}
        </section>
      )}
      <section>
        <h3>{t('command.section.actions')}</h3>
        {list(section('action'))}
      </section>
    </main>
  );
}

// The palette's query in the header, with the keys that walk and pick its entries.
export function PaletteQuery(p: {
  query: string;
  inputRef: preact.RefObject<HTMLInputElement>;
  count: number;
  at: number;
  onQuery: (value: string) => void;
  onMove: (step: 1 | -1) => void;
  onEnter: () => void;
  onClose: () => void;
}) {
  return (
    <input
      class="palette-query"
      ref={p.inputRef}
      value={p.query}
      role="combobox"
      aria-expanded="true"
      aria-controls="palette-list"
      aria-activedescendant={p.count ? `palette-${p.at}` : undefined}
      aria-label={t('panel.action.search')}
      onInput={(e) => p.onQuery((e.target as HTMLInputElement).value)}
      onKeyDown={(e) => {
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          p.onMove(e.key === 'ArrowDown' ? 1 : -1);
        } else if (e.key === 'Enter') {
          e.preventDefault();
          p.onEnter();
        } else if (e.key === 'Backspace' && p.query === '') {
          p.onClose();
        }
      }}
    />
  );
}
