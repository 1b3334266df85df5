// The capture overlay: one typed line becomes a task or a ticket, with its tokens (kind, account,
// project or team, day, person) changeable from small menus, and an optional description. The
// layout of its regions over the hooks that hold its state.
import { useRef } from 'preact/hooks';
import { addDays, formatDay, formatDayTime, isoDay, nextMonday } from '../format';
import { currentLocale, t, useLocale } from '../i18n/state';
import { useDocumentKeys } from '../keys';
import { closeCapture, resizeCapture, type InstanceRecord, type Person, type Project } from '../native';
import { fold } from '../planner/logic';
import {
  chooseAccount,
  effectiveAccount,
  effectiveDue,
  effectiveKind,
  effectivePerson,
  effectiveProject,
  projectChoices,
  projectKey,
  type CaptureAccount,
  type Choices,
} from './logic';
import {
  resizeForDescription,
  useCaptureLine,
  useCaptureLists,
  useCaptureWindow,
  useMenu,
  useSave,
  type Menu,
} from './useCapture';

function accountName(r: InstanceRecord): string {
  const company = typeof r.company === 'string' ? r.company : (r.company as { name?: string } | null)?.name;
  return r.label || company || (r.base_url ?? '').replace(/^https?:\/\//, '');
}

// No field or button has the key: the focus rests on the page itself.
const outsideControls = (target: EventTarget | null) =>
  target === document.body || target === document.documentElement;

export function Capture() {
  useLocale();
  const input = useRef<HTMLInputElement>(null);
  const description = useRef<HTMLTextAreaElement>(null);
  const lists = useCaptureLists();
  const typed = useCaptureLine(input);
  const { line, parsed, choices, setChoices, describing } = typed;
  const menus = useMenu(describing);
  const { menu, set: setMenu } = menus;
  const { people, projects, records, defaultMonogram, accounts } = lists;

  const kind = effectiveKind(choices, parsed.parse);
  const account = effectiveAccount(choices, parsed.parse, defaultMonogram, accounts);
  const offered = projectChoices(projects, kind, account);
  const project = effectiveProject(choices, parsed.parse, offered);
  const person = effectivePerson(choices, account);
  const due = effectiveDue(choices, parsed.parse);

  // Put away (Esc) while a line is on its way to Odoo: the line stays, and what becomes of it is
  // told where the person looks. Cleared when the capture shows again.
  const away = useRef(false);
  // Everything but the chosen account goes.
  const reset = () => {
    typed.clear();
    menus.clear();
    saver.setError(null);
    void resizeCapture(0).catch(() => {});
  };
  const saver = useSave(
    typed,
    (parse) => ({ parse, choices, defaultMonogram, accounts, projects }),
    () => reset(),
    away,
  );
  const { saving, error, save } = saver;
  useCaptureWindow(lists.load, () => {
    typed.shown();
    away.current = false;
    // A line on its way, or one Odoo refused while the capture was away, is still the person's:
    // it shows again (with why), and stays the draft of this capture.
    if (saving || error) typed.keepDraft();
    else reset();
    lists.load();
    input.current?.focus();
  });

  const choose = (next: Partial<Choices>) => {
    setChoices((c) => ({ ...c, ...next }));
    setMenu(null);
    input.current?.focus();
  };

  // Bound on the document: after a click on an empty area the focus is on the body, outside the
  // overlay's element, and the keys must still close and save.
  useDocumentKeys((e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      if (menu) return setMenu(null);
      // A line on its way stays: its outcome is told, and a failure leaves it here.
      if (saving) away.current = true;
      else reset();
      void closeCapture();
    } else if (e.key === 'Tab' && !e.shiftKey && e.target === input.current) {
      e.preventDefault();
      setChoices((c) => ({ ...c, kind: kind === 'task' ? 'ticket' : 'task', projectKey: undefined }));
    } else if (
      e.key === 'Enter' &&
      !e.shiftKey &&
      (e.target === input.current || outsideControls(e.target))
    ) {
      e.preventDefault();
      void save();
    }
  });

  const toggleDescription = () => {
    const next = !describing;
    typed.setDescribing(next);
    resizeForDescription(next);
    if (next) window.setTimeout(() => description.current?.focus(), 0);
  };

  const locale = currentLocale();
  // What create_item will receive, time included.
  const dayText = due.day
    ? due.minutes !== null
      ? formatDayTime(due.day, due.minutes, locale)
      : formatDay(due.day, locale)
    : t('capture.token.noDate');
  const noProject = t(kind === 'ticket' ? 'capture.token.noTeam' : 'capture.token.noProject');
  const canSave =
    !saving && (parsed.parse.title.trim() !== '' || (line.trim() !== '' && parsed.text !== line));

  return (
    <div class="capture">
      <div class="capture-line">
        <span class={`plus k-${kind}`} aria-hidden="true">
          +
        </span>
        <input
          ref={input}
          type="text"
          autoFocus
          value={line}
          placeholder={t('capture.placeholder')}
          aria-label={t('capture.placeholder')}
          onInput={(e) => typed.change((e.target as HTMLInputElement).value)}
        />
      </div>
      <div class="capture-tokens">
        {(['task', 'ticket'] as const).map((k) => (
          <button
            class={`chip kind k-${k}`}
            aria-pressed={kind === k}
            onClick={() => choose({ kind: k, projectKey: undefined })}
          >
            {t(`kind.${k}`)}
          </button>
        ))}
        {accounts.length >= 2 && account && (
          <button
            class="chip token-account"
            aria-expanded={menu === 'account'}
            onClick={() => menus.toggle('account')}
          >
            @{account.monogram}
          </button>
        )}
        <button
          class="chip token-project"
          aria-expanded={menu === 'project'}
          onClick={() => menus.toggle('project')}
        >
          {project ? `#${project.name}` : noProject}
        </button>
        <button class="chip token-day" aria-expanded={menu === 'day'} onClick={() => menus.toggle('day')}>
          {dayText}
        </button>
        <button
          class="chip token-person"
          aria-expanded={menu === 'person'}
          onClick={() => menus.toggle('person')}
        >
          {person ? person.name : t('capture.token.assignedToMe')}
        </button>
      </div>
      <TokenMenu
        menu={menu}
        query={menus.query}
        setQuery={menus.setQuery}
        close={() => setMenu(null)}
        records={records}
        kind={kind}
        offered={offered}
        account={account}
        people={people}
        day={due.day}
        noProject={noProject}
        choices={choices}
        choose={choose}
      />
      {describing && (
        <textarea
          ref={description}
          class="capture-description"
          placeholder={t('capture.descripcion.placeholder')}
          value={choices.descripcion ?? ''}
          onInput={(e) => {
            const v = (e.target as HTMLTextAreaElement).value;
            setChoices((c) => ({ ...c, descripcion: v }));
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              e.stopPropagation();
              void save();
            } else if (e.key === 'Escape') {
              e.preventDefault();
              e.stopPropagation();
              toggleDescription();
            } else if (e.key === 'Enter') e.stopPropagation();
          }}
        />
      )}
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      <footer class="capture-foot">
        <span class="muted">
          <kbd>tab</kbd> {t('capture.foot.cycleKind')} · <kbd>@</kbd> {t('capture.foot.instance')}
        </span>
        <button class="link toggle-description" aria-pressed={describing} onClick={toggleDescription}>
          {(choices.descripcion ?? '').trim()
            ? t('capture.descripcion.conTexto')
            : t('capture.descripcion.anadir')}
        </button>
        <button class="primary save" disabled={!canSave} onClick={() => void save()}>
          {saving ? t('capture.foot.saving') : t('capture.foot.save')}
        </button>
      </footer>
    </div>
  );
}

// The open token's menu: the accounts, the projects or teams and the people (each with its
// search), or the days.
function TokenMenu(p: {
  menu: Menu;
  query: string;
  setQuery: (q: string) => void;
  close: () => void;
  records: InstanceRecord[];
  kind: 'task' | 'ticket';
  offered: Project[];
  account: CaptureAccount | null;
  people: Person[];
  day: string | null;
  noProject: string;
  choices: Choices;
  choose: (next: Partial<Choices>) => void;
}) {
  const { menu, query, records, kind, offered, account, people, noProject, choices, choose } = p;
  const locale = currentLocale();
  const today = new Date();
  const q = fold(query.trim());
  const sameName = (x: Project) =>
    offered.some((o) => o !== x && o.instance === x.instance && fold(o.name) === fold(x.name));
  const peopleShown = people.filter(
    (x) => (!account || x.instance === account.instance) && fold(`${x.name} ${x.monogram ?? ''}`).includes(q),
  );
  const projectsShown = offered.filter((x) => fold(x.name).includes(q));
  const searchBox = (placeholder: string, first: () => void) => (
    <input
      type="search"
      class="menu-search"
      placeholder={placeholder}
      aria-label={placeholder}
      value={query}
      autoFocus
      onInput={(e) => p.setQuery((e.target as HTMLInputElement).value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          e.stopPropagation();
          first();
        }
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          p.close();
        }
      }}
    />
  );
  return (
    <>
      {menu === 'account' && (
        <div class="capture-menu" role="menu" aria-label={t('filter.section.account')}>
          {records.map((r) => (
            <button
              role="menuitem"
              class="choice"
              onClick={() => {
                // Another account's project and person cannot go with it.
                choose(chooseAccount(choices, { instance: r.instance, monogram: r.monogram ?? '' }));
              }}
            >
              <span>{r.monogram}</span>
              <span class="muted">{accountName(r)}</span>
            </button>
          ))}
        </div>
      )}
      {menu === 'project' && (
        <div class="capture-menu" role="menu">
          {searchBox(
            t(kind === 'ticket' ? 'capture.team.search' : 'capture.project.search'),
            () => projectsShown[0] && choose({ projectKey: projectKey(projectsShown[0]) }),
          )}
          <button role="menuitem" class="choice" onClick={() => choose({ projectKey: '' })}>
            {noProject}
          </button>
          {projectsShown.map((x) => (
            <button role="menuitem" class="choice" onClick={() => choose({ projectKey: projectKey(x) })}>
              <span>
                {x.name}
                {sameName(x) && x.company ? <span class="muted"> · {x.company}</span> : null}
              </span>
              <span class="muted">{x.monogram}</span>
            </button>
          ))}
          <p class="muted">{t('capture.people.hint')}</p>
        </div>
      )}
      {menu === 'day' && (
        <div class="capture-menu" role="menu">
          {(
            [
              ['capture.date.today', today],
              ['snooze.option.tomorrow', addDays(today, 1)],
              ['snooze.option.nextWeek', nextMonday(today)],
            ] as [string, Date][]
          ).map(([key, d]) => (
            <button role="menuitem" class="choice" onClick={() => choose({ day: isoDay(d) })}>
              <span>{t(key)}</span>
              <span class="muted">{formatDay(isoDay(d), locale)}</span>
            </button>
          ))}
          {p.day && (
            <button role="menuitem" class="choice" onClick={() => choose({ day: null })}>
              {t('capture.date.clear')}
            </button>
          )}
        </div>
      )}
      {menu === 'person' && (
        <div class="capture-menu" role="menu">
          {searchBox(t('capture.people.search'), () => peopleShown[0] && choose({ person: peopleShown[0] }))}
          <button role="menuitem" class="choice" onClick={() => choose({ person: undefined })}>
            {t('capture.token.assignedToMe')}
          </button>
          {peopleShown.map((x) => (
            <button role="menuitem" class="choice" onClick={() => choose({ person: x })}>
              <span>{x.name}</span>
              <span class="muted">{x.monogram}</span>
            </button>
          ))}
          {!peopleShown.length && <p class="muted">{t('capture.people.noMatch')}</p>}
          <p class="muted">{t('capture.people.hint')}</p>
        </div>
      )}
    </>
  );
}
