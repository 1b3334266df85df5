// The capture overlay: one typed line becomes a task or a ticket, with its tokens (kind, account,
// project or team, day, person) changeable from small menus, and an optional description.
import { useEffect, useRef, useState } from 'preact/hooks';
import { listen } from '../bridge';
import { mensaje_de_error } from '../errors';
import { addDays, formatDay, formatDayTime, isoDay, nextMonday } from '../format';
import { currentLocale, t, useLocale } from '../i18n/state';
import { useDocumentKeys } from '../keys';
import {
  captureDraft, closeCapture, createItem, defaultInstance, keepCaptureDraft, listInstances, listPeople, listProjects,
  parseCapture, resizeCapture, type ParsedCapture, type InstanceRecord, type Person, type Project,
} from '../native';
import { fold } from '../planner/logic';
import {
  buildRequest, chooseAccount, effectiveAccount, effectiveDue, effectiveKind, effectivePerson, effectiveProject, EMPTY_PARSE,
  ParseSequence, parseLine, projectChoices, projectKey, type CaptureAccount, type Choices,
} from './logic';

type Menu = 'account' | 'project' | 'day' | 'person' | null;

const MENU_EXTRA = 300;
const DESCRIPTION_EXTRA = 120;

function accountName(r: InstanceRecord): string {
  const company = typeof r.company === 'string' ? r.company : (r.company as { name?: string } | null)?.name;
  return r.label || company || (r.base_url ?? '').replace(/^https?:\/\//, '');
}

// Whether a draft holds anything of the user's: the chosen account stays after every reset.
const typed = (line: string, choices: Choices) =>
  line !== '' || Object.entries(choices).some(([k, v]) => k !== 'account' && v !== undefined && v !== '');

// No field or button has the key: the focus rests on the page itself.
const outsideControls = (target: EventTarget | null) =>
  target === document.body || target === document.documentElement;

export function Capture() {
  useLocale();
  const [line, setLine] = useState('');
  const [parsed, setParsed] = useState<{ text: string; parse: ParsedCapture }>({ text: '', parse: EMPTY_PARSE });
  const [choices, setChoices] = useState<Choices>({});
  const [menu, setMenuState] = useState<Menu>(null);
  const [query, setQuery] = useState('');
  const [describing, setDescribing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [people, setPeople] = useState<Person[]>([]);
  const [projects, setProjects] = useState<Project[]>([]);
  const [records, setRecords] = useState<InstanceRecord[]>([]);
  const [defaultMonogram, setDefault] = useState<string | null>(null);
  const seq = useRef(new ParseSequence());
  const input = useRef<HTMLInputElement>(null);
  const description = useRef<HTMLTextAreaElement>(null);

  const accounts: CaptureAccount[] = records.map((r) => ({ instance: r.instance, monogram: r.monogram ?? '' }));

  const loadLists = () => {
    listPeople().then((l) => setPeople(Array.isArray(l) ? l : []), () => setPeople([]));
    listProjects().then((l) => setProjects(Array.isArray(l) ? l : []), () => setProjects([]));
    listInstances().then((l) => setRecords(Array.isArray(l) ? l : []), () => setRecords([]));
    defaultInstance().then((m) => setDefault(typeof m === 'string' ? m : null), () => setDefault(null));
  };

  const setMenu = (next: Menu) => {
    setQuery('');
    setMenuState(next);
    void resizeCapture(next ? MENU_EXTRA : describing ? DESCRIPTION_EXTRA : 0).catch(() => {});
  };

  // Everything but the chosen account goes.
  const reset = () => {
    seq.current.next(); // an answer still on its way is for a line that is gone
    setLine('');
    setParsed({ text: '', parse: EMPTY_PARSE });
    setChoices((c) => ({ account: c.account }));
    setMenuState(null);
    setQuery('');
    setError(null);
    setDescribing(false);
    void resizeCapture(0).catch(() => {});
  };

  // A page loaded again (its web process died) gets back what was being typed. The application
  // gives a draft back only for the capture still open; a capture shown while the answer was on
  // its way is another one.
  const draftRead = useRef(false);
  const shownCount = useRef(0);
  useEffect(() => {
    const asked = shownCount.current;
    captureDraft().then((d) => {
      if (shownCount.current !== asked) return;
      if (!d || !typed(d.line, d.choices as Choices) || input.current?.value) return;
      setChoices(d.choices as Choices);
      setDescribing(!!d.describing);
      change(d.line);
    }, () => {}).finally(() => (draftRead.current = true));
  }, []);
  useEffect(() => {
    if (draftRead.current) void keepCaptureDraft({ line, choices, describing }).catch(() => {});
  }, [line, choices, describing]);

  useEffect(() => {
    loadLists();
    document.body.dataset.ready = '1';
    const off = listen('capture:shown', () => {
      shownCount.current++;
      reset();
      loadLists();
      input.current?.focus();
    });
    const leave = () => void resizeCapture(0).catch(() => {});
    window.addEventListener('pagehide', leave);
    // Nothing dropped from outside becomes a navigation.
    const refuse = (e: DragEvent) => e.preventDefault();
    document.addEventListener('dragover', refuse);
    document.addEventListener('drop', refuse);
    return () => {
      off();
      window.removeEventListener('pagehide', leave);
      document.removeEventListener('dragover', refuse);
      document.removeEventListener('drop', refuse);
    };
  }, []);

  const change = (text: string) => {
    setLine(text);
    const n = seq.current.next();
    void parseLine(text, parseCapture).then((parse) => {
      if (seq.current.isLatest(n)) setParsed({ text, parse });
    });
  };

  const state = { parse: parsed.parse, choices, defaultMonogram, accounts, projects };
  const kind = effectiveKind(choices, parsed.parse);
  const account = effectiveAccount(choices, parsed.parse, defaultMonogram, accounts);
  const offered = projectChoices(projects, kind, account);
  const project = effectiveProject(choices, parsed.parse, offered);
  const person = effectivePerson(choices, account);
  const due = effectiveDue(choices, parsed.parse);

  const save = async () => {
    if (saving) return;
    setSaving(true);
    setError(null);
    try {
      // Enter may come before the parse of the last keystroke: the text being saved is parsed now.
      let parse = parsed.parse;
      if (parsed.text !== line) {
        const n = seq.current.next();
        parse = await parseLine(line, parseCapture);
        if (seq.current.isLatest(n)) setParsed({ text: line, parse });
      }
      if (!parse.title.trim()) return;
      await createItem(buildRequest({ ...state, parse }));
      reset();
      void closeCapture();
    } catch (e) {
      setError(mensaje_de_error(e, t));
    } finally {
      setSaving(false);
    }
  };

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
      reset();
      void closeCapture();
    } else if (e.key === 'Tab' && !e.shiftKey && e.target === input.current) {
      e.preventDefault();
      setChoices((c) => ({ ...c, kind: kind === 'task' ? 'ticket' : 'task', projectKey: undefined }));
    } else if (e.key === 'Enter' && !e.shiftKey && (e.target === input.current || outsideControls(e.target))) {
      e.preventDefault();
      void save();
    }
  });

  const toggleDescription = () => {
    const next = !describing;
    setDescribing(next);
    void resizeCapture(next ? DESCRIPTION_EXTRA : 0).catch(() => {});
    if (next) window.setTimeout(() => description.current?.focus(), 0);
  };

  const locale = currentLocale();
  const today = new Date();
  const q = fold(query.trim());
  // What create_item will receive, time included.
  const dayText = due.day
    ? (due.minutes !== null ? formatDayTime(due.day, due.minutes, locale) : formatDay(due.day, locale))
    : t('capture.token.noDate');
  const noProject = t(kind === 'ticket' ? 'capture.token.noTeam' : 'capture.token.noProject');
  const sameName = (p: Project) => offered.some((o) => o !== p && o.instance === p.instance && fold(o.name) === fold(p.name));
  const peopleShown = people.filter((p) => (!account || p.instance === account.instance) && fold(`${p.name} ${p.monogram ?? ''}`).includes(q));
  const projectsShown = offered.filter((p) => fold(p.name).includes(q));
  const canSave = !saving && (parsed.parse.title.trim() !== '' || (line.trim() !== '' && parsed.text !== line));

  const searchBox = (placeholder: string, first: () => void) => (
    <input type="search" class="menu-search" placeholder={placeholder} aria-label={placeholder} value={query} autoFocus
      onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') { e.preventDefault(); e.stopPropagation(); first(); }
        if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); setMenu(null); }
      }} />
  );

  return (
    <div class="capture">
      <div class="capture-line">
        <span class={`plus k-${kind}`} aria-hidden="true">+</span>
        <input ref={input} type="text" autoFocus value={line} placeholder={t('capture.placeholder')}
          aria-label={t('capture.placeholder')} onInput={(e) => change((e.target as HTMLInputElement).value)} />
      </div>
      <div class="capture-tokens">
        {(['task', 'ticket'] as const).map((k) => (
          <button class={`chip kind k-${k}`} aria-pressed={kind === k} onClick={() => choose({ kind: k, projectKey: undefined })}>{t(`kind.${k}`)}</button>
        ))}
        {accounts.length >= 2 && account && (
          <button class="chip token-account" aria-expanded={menu === 'account'} onClick={() => setMenu(menu === 'account' ? null : 'account')}>@{account.monogram}</button>
        )}
        <button class="chip token-project" aria-expanded={menu === 'project'} onClick={() => setMenu(menu === 'project' ? null : 'project')}>
          {project ? `#${project.name}` : noProject}
        </button>
        <button class="chip token-day" aria-expanded={menu === 'day'} onClick={() => setMenu(menu === 'day' ? null : 'day')}>{dayText}</button>
        <button class="chip token-person" aria-expanded={menu === 'person'} onClick={() => setMenu(menu === 'person' ? null : 'person')}>
          {person ? person.name : t('capture.token.assignedToMe')}
        </button>
      </div>
      {menu === 'account' && (
        <div class="capture-menu" role="menu" aria-label={t('filter.section.account')}>
          {records.map((r) => (
            <button role="menuitem" class="choice" onClick={() => {
              // Another account's project and person cannot go with it.
              choose(chooseAccount(choices, { instance: r.instance, monogram: r.monogram ?? '' }));
            }}>
              <span>{r.monogram}</span><span class="muted">{accountName(r)}</span>
            </button>
          ))}
        </div>
      )}
      {menu === 'project' && (
        <div class="capture-menu" role="menu">
          {searchBox(t(kind === 'ticket' ? 'capture.team.search' : 'capture.project.search'),
            () => projectsShown[0] && choose({ projectKey: projectKey(projectsShown[0]) }))}
          <button role="menuitem" class="choice" onClick={() => choose({ projectKey: '' })}>{noProject}</button>
          {projectsShown.map((p) => (
            <button role="menuitem" class="choice" onClick={() => choose({ projectKey: projectKey(p) })}>
              <span>{p.name}{sameName(p) && p.company ? <span class="muted"> · {p.company}</span> : null}</span>
              <span class="muted">{p.monogram}</span>
            </button>
          ))}
          <p class="muted">{t('capture.people.hint')}</p>
        </div>
      )}
      {menu === 'day' && (
        <div class="capture-menu" role="menu">
          {([
            ['capture.date.today', today], ['snooze.option.tomorrow', addDays(today, 1)], ['snooze.option.nextWeek', nextMonday(today)],
          ] as [string, Date][]).map(([key, d]) => (
            <button role="menuitem" class="choice" onClick={() => choose({ day: isoDay(d) })}>
              <span>{t(key)}</span><span class="muted">{formatDay(isoDay(d), locale)}</span>
            </button>
          ))}
          {due.day && <button role="menuitem" class="choice" onClick={() => choose({ day: null })}>{t('capture.date.clear')}</button>}
        </div>
      )}
      {menu === 'person' && (
        <div class="capture-menu" role="menu">
          {searchBox(t('capture.people.search'), () => peopleShown[0] && choose({ person: peopleShown[0] }))}
          <button role="menuitem" class="choice" onClick={() => choose({ person: undefined })}>{t('capture.token.assignedToMe')}</button>
          {peopleShown.map((p) => (
            <button role="menuitem" class="choice" onClick={() => choose({ person: p })}>
              <span>{p.name}</span><span class="muted">{p.monogram}</span>
            </button>
          ))}
          {!peopleShown.length && <p class="muted">{t('capture.people.noMatch')}</p>}
          <p class="muted">{t('capture.people.hint')}</p>
        </div>
      )}
      {describing && (
        <textarea ref={description} class="capture-description" placeholder={t('capture.descripcion.placeholder')}
          value={choices.descripcion ?? ''}
          onInput={(e) => {
            const v = (e.target as HTMLTextAreaElement).value;
            setChoices((c) => ({ ...c, descripcion: v }));
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); e.stopPropagation(); void save(); }
            else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); toggleDescription(); }
            else if (e.key === 'Enter') e.stopPropagation();
          }} />
      )}
      {error && <p class="error" role="alert">{error}</p>}
      <footer class="capture-foot">
        <span class="muted"><kbd>tab</kbd> {t('capture.foot.cycleKind')} · <kbd>@</kbd> {t('capture.foot.instance')}</span>
        <button class="link toggle-description" aria-pressed={describing} onClick={toggleDescription}>
          {(choices.descripcion ?? '').trim() ? t('capture.descripcion.conTexto') : t('capture.descripcion.anadir')}
        </button>
        <button class="primary save" disabled={!canSave} onClick={() => void save()}>
          {saving ? t('capture.foot.saving') : t('capture.foot.save')}
        </button>
      </footer>
    </div>
  );
}
