// The filters of a view: the popover, the line of active choices, and the type labels.
import { useEffect, useRef } from 'preact/hooks';
import { useLatest } from '../hooks';
import type { Account, FeedResponse, Persona } from '../feed';
import { activeCount, chooseAccount, companyKey, PANEL_BASIC_TYPES, type Choices } from '../filters';
import { has, t } from '../i18n/state';

export function typeLabel(key: string): string {
  if (has(`kind.${key}`) && PANEL_BASIC_TYPES.includes(key)) return t(`kind.${key}`);
  return has(`source.${key}`) ? t(`source.${key}`) : key;
}

// The line of active filters: one pill per choice, each reopening the popover, and Clear.
// A person's key and label in the follow-up view's filter.
export const personKey = (x: Pick<Persona, 'instance' | 'userId'>) => `${x.instance}:${x.userId}`;
const personLabel = (x: Persona) => (x.unassigned ? t('follow.unassigned') : x.name);

export function FilterLine(p: {
  accounts: Account[];
  companies: FeedResponse['companies'];
  choices: Choices;
  persons?: Persona[];
  onOpen: () => void;
  onChange: (c: Choices) => void;
}) {
  const c = p.choices;
  return (
    <div class="filter-line">
      {c.account && (
        <button class="pill" onClick={p.onOpen}>
          {p.accounts.find((a) => a.instance === c.account)?.name}
        </button>
      )}
      {c.companies.map((k) => (
        <button class="pill" onClick={p.onOpen}>
          {p.companies.find((x) => companyKey(x) === k)?.name ?? k}
        </button>
      ))}
      {c.types.map((k) => (
        <button class="pill" onClick={p.onOpen}>
          {typeLabel(k)}
        </button>
      ))}
      {c.persons.map((k) => {
        const x = p.persons?.find((y) => personKey(y) === k);
        return (
          x && (
            <button class="pill person" onClick={p.onOpen}>
              {personLabel(x)}
            </button>
          )
        );
      })}
      <button
        class="link"
        aria-label={t('filter.clear.aria')}
        onClick={() => p.onChange({ account: null, companies: [], types: [], persons: [] })}
      >
        {t('filter.clear')}
      </button>
    </div>
  );
}

export function FilterPopover(p: {
  accounts: Account[];
  companies: FeedResponse['companies'];
  types: string[];
  choices: Choices;
  persons?: Persona[];
  onChange: (c: Choices) => void;
  onClose: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const c = p.choices;
  const pool = c.account ? p.companies.filter((x) => x.instance === c.account) : p.companies;
  const onClose = useLatest(p.onClose);
  useEffect(() => {
    const first =
      box.current?.querySelector<HTMLElement>('[aria-pressed="true"]') ??
      box.current?.querySelector<HTMLElement>('button');
    first?.focus();
    const outside = (e: PointerEvent) => {
      const el = e.target as Element;
      if (!box.current?.contains(el) && !el.closest('.filter-button')) onClose.current();
    };
    document.addEventListener('pointerdown', outside);
    return () => document.removeEventListener('pointerdown', outside);
  }, [onClose]);
  const toggle = (list: string[], k: string) =>
    list.includes(k) ? list.filter((x) => x !== k) : [...list, k];
  const mono = (instance: string) => p.accounts.find((a) => a.instance === instance)?.monogram;
  return (
    <div
      class="popover"
      ref={box}
      role="dialog"
      aria-label={t('filter.button')}
      tabIndex={-1}
      onFocusOut={(e) => {
        // Focus leaving the popover closes it (its own button toggles it by itself).
        const next = e.relatedTarget as Element | null;
        if (!next || (!box.current?.contains(next) && !next.closest('.filter-button'))) p.onClose();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          p.onClose();
          (document.querySelector('.filter-button') as HTMLElement | null)?.focus();
        }
      }}
    >
      {p.accounts.length >= 2 && (
        <section>
          <h3>{t('filter.section.account')}</h3>
          <button
            class="chip"
            aria-pressed={c.account === null}
            onClick={() => p.onChange(chooseAccount(c, null))}
          >
            {t('filter.instance.all')}
          </button>
          {p.accounts.map((a) => (
            <button
              class="chip"
              aria-pressed={c.account === a.instance}
              aria-label={t('filter.instance.chip.aria', { name: a.name })}
              onClick={() => p.onChange(chooseAccount(c, a.instance))}
            >
              <span class={`mono c${a.color ?? 0}`}>{a.monogram}</span> {a.name}
            </button>
          ))}
        </section>
      )}
      {pool.length >= 2 && (
        <section>
          <h3>{t('filter.section.company')}</h3>
          <button
            class="chip"
            aria-pressed={!c.companies.length}
            onClick={() => p.onChange({ ...c, companies: [] })}
          >
            {t('filter.company.all')}
          </button>
          {pool.map((x) => (
            <button
              class="chip"
              aria-pressed={c.companies.includes(companyKey(x))}
              onClick={() => p.onChange({ ...c, companies: toggle(c.companies, companyKey(x)) })}
            >
              {p.accounts.length >= 2 && <span class="mono">{mono(x.instance)}</span>} {x.name}
            </button>
          ))}
        </section>
      )}
      {p.types.length > 0 && (
        <section>
          <h3>{t('filter.section.type')}</h3>
          {p.types.map((k) => (
            <button
              class={`chip type-${k}`}
              aria-pressed={c.types.includes(k)}
              onClick={() => p.onChange({ ...c, types: toggle(c.types, k) })}
            >
              <span class="dot" /> {typeLabel(k)}
            </button>
          ))}
        </section>
      )}
      {(p.persons?.length ?? 0) >= 2 && (
        <section>
          <h3>{t('filter.section.person')}</h3>
          <button
            class="chip"
            aria-pressed={!c.persons.length}
            onClick={() => p.onChange({ ...c, persons: [] })}
          >
            {t('follow.view.everyone')}
          </button>
          {p.persons!.map((x) => (
            <button
              class={`chip person${x.unassigned ? ' unassigned' : ''}`}
              aria-pressed={c.persons.includes(personKey(x))}
              onClick={() => p.onChange({ ...c, persons: toggle(c.persons, personKey(x)) })}
            >
              {x.monogram && <span class="mono">{x.monogram}</span>} {personLabel(x)}
            </button>
          ))}
        </section>
      )}
      <footer>
        <button
          disabled={!activeCount(c)}
          onClick={() => p.onChange({ account: null, companies: [], types: [], persons: [] })}
        >
          {t('filter.clearAll')}
        </button>
        <button class="primary" onClick={p.onClose}>
          {t('filter.done')}
        </button>
      </footer>
    </div>
  );
}
