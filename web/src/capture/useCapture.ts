// The capture's state: the lists its tokens choose from, the line with its parse and choices (and
// the draft kept of them), the open token menu, and the save.
import { useEffect, useRef, useState } from 'preact/hooks';
import { listen } from '../bridge';
import { useLatest } from '../hooks';
import { mensaje_de_error } from '../errors';
import { t } from '../i18n/state';
import {
  captureDraft,
  closeCapture,
  createItem,
  defaultInstance,
  keepCaptureDraft,
  listInstances,
  listPeople,
  listProjects,
  parseCapture,
  resizeCapture,
  tellLost,
  type InstanceRecord,
  type ParsedCapture,
  type Person,
  type Project,
} from '../native';
import {
  buildRequest,
  EMPTY_PARSE,
  ParseSequence,
  parseLine,
  type CaptureAccount,
  type Choices,
} from './logic';

export type Menu = 'account' | 'project' | 'day' | 'person' | null;

// The window grows under an open menu, and under the description.
const MENU_EXTRA = 300;
const DESCRIPTION_EXTRA = 120;

// Whether a draft holds anything of the user's: the chosen account stays after every reset.
const typed = (line: string, choices: Choices) =>
  line !== '' || Object.entries(choices).some(([k, v]) => k !== 'account' && v !== undefined && v !== '');

// The people, projects and teams, accounts and default account the tokens choose from.
export function useCaptureLists() {
  const [people, setPeople] = useState<Person[]>([]);
  const [projects, setProjects] = useState<Project[]>([]);
  const [records, setRecords] = useState<InstanceRecord[]>([]);
  const [defaultMonogram, setDefault] = useState<string | null>(null);
  const load = () => {
    listPeople().then(
      (l) => setPeople(Array.isArray(l) ? l : []),
      () => setPeople([]),
    );
    listProjects().then(
      (l) => setProjects(Array.isArray(l) ? l : []),
      () => setProjects([]),
    );
    listInstances().then(
      (l) => setRecords(Array.isArray(l) ? l : []),
      () => setRecords([]),
    );
    defaultInstance().then(
      (m) => setDefault(typeof m === 'string' ? m : null),
      () => setDefault(null),
    );
  };
  const accounts: CaptureAccount[] = records.map((r) => ({
    instance: r.instance,
    monogram: r.monogram ?? '',
  }));
  return { people, projects, records, defaultMonogram, accounts, load };
}

// The line as typed and the latest parse of it, the choices made from the tokens, and whether the
// description shows. A page loaded again (its web process died) gets back what was being typed.
export function useCaptureLine(input: { current: HTMLInputElement | null }) {
  const [line, setLine] = useState('');
  const [parsed, setParsed] = useState<{ text: string; parse: ParsedCapture }>({
    text: '',
    parse: EMPTY_PARSE,
  });
  const [choices, setChoices] = useState<Choices>({});
  const [describing, setDescribing] = useState(false);
  const seq = useRef(new ParseSequence());

  const change = (text: string) => {
    setLine(text);
    const n = seq.current.next();
    void parseLine(text, parseCapture).then((parse) => {
      if (seq.current.isLatest(n)) setParsed({ text, parse });
    });
  };

  // The application gives a draft back only for the capture still open; a capture shown while
  // the answer was on its way is another one.
  const draftRead = useRef(false);
  const shownCount = useRef(0);
  useEffect(() => {
    const asked = shownCount.current;
    captureDraft()
      .then(
        (d) => {
          if (shownCount.current !== asked) return;
          if (!d || !typed(d.line, d.choices as Choices) || input.current?.value) return;
          setChoices(d.choices as Choices);
          setDescribing(!!d.describing);
          change(d.line);
        },
        () => {},
      )
      .finally(() => (draftRead.current = true));
  }, [input]);
  useEffect(() => {
    if (draftRead.current) void keepCaptureDraft({ line, choices, describing }).catch(() => {});
  }, [line, choices, describing]);
  // The line as it is now, for an answer that comes after the person typed on (or opened the
  // capture again): kept again as the draft, which the application drops at a new capture and
  // once a line is created.
  const now = useLatest({ line, choices, describing });
  const keepDraft = () => void keepCaptureDraft(now.current).catch(() => {});

  // The line parsed again, for a save that comes before the parse of the last keystroke.
  const reparse = async (): Promise<ParsedCapture> => {
    const n = seq.current.next();
    const parse = await parseLine(line, parseCapture);
    if (seq.current.isLatest(n)) setParsed({ text: line, parse });
    return parse;
  };

  return {
    line,
    lineNow: () => now.current.line,
    keepDraft,
    parsed,
    choices,
    setChoices,
    describing,
    setDescribing,
    change,
    reparse,
    // A new capture shows: a draft still on its way is the old one's.
    shown: () => void shownCount.current++,
    // Everything but the chosen account goes.
    clear: () => {
      seq.current.next(); // an answer still on its way is for a line that is gone
      setLine('');
      setParsed({ text: '', parse: EMPTY_PARSE });
      setChoices((c) => ({ account: c.account }));
      setDescribing(false);
    },
  };
}

// The token menu open under the line, with its search; the window grows to hold it.
export function useMenu(describing: boolean) {
  const [menu, setMenuState] = useState<Menu>(null);
  const [query, setQuery] = useState('');
  const set = (next: Menu) => {
    setQuery('');
    setMenuState(next);
    void resizeCapture(next ? MENU_EXTRA : describing ? DESCRIPTION_EXTRA : 0).catch(() => {});
  };
  return {
    menu,
    query,
    setQuery,
    set,
    toggle: (which: Exclude<Menu, null>) => set(menu === which ? null : which),
    // Closed without a resize of its own: the reset that closes it resizes once.
    clear: () => {
      setMenuState(null);
      setQuery('');
    },
  };
}

// The description's height given back or taken, as it shows or goes.
export const resizeForDescription = (on: boolean) =>
  void resizeCapture(on ? DESCRIPTION_EXTRA : 0).catch(() => {});

// Saving: the item is created from the line as it is now, then the capture empties and closes.
// The line stays (and its draft) until Odoo has the item: put away while the request is on its
// way (`away`: Esc, or the window hidden), a failure is told where the person looks, with the
// line, which waits in the capture; a success empties only the line it was for.
export function useSave(
  typed: Pick<ReturnType<typeof useCaptureLine>, 'line' | 'lineNow' | 'keepDraft' | 'parsed' | 'reparse'>,
  request: (parse: ParsedCapture) => Parameters<typeof buildRequest>[0],
  reset: () => void,
  away: { readonly current: boolean },
) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    if (saving) return;
    setSaving(true);
    setError(null);
    const sent = typed.line;
    try {
      // Enter may come before the parse of the last keystroke: the text being saved is parsed now.
      let parse = typed.parsed.parse;
      if (typed.parsed.text !== typed.line) parse = await typed.reparse();
      if (!parse.title.trim()) return;
      await createItem(buildRequest(request(parse)));
      if (typed.lineNow() !== sent) {
        // Another line was typed meanwhile: it stays, and its draft with it.
        typed.keepDraft();
        return;
      }
      const shown = !gone(away);
      reset();
      if (shown) void closeCapture();
    } catch (e) {
      const reason = mensaje_de_error(e, t);
      setError(reason);
      if (gone(away)) tellLost(t('capture.lost', { text: sent.trim(), reason }));
    } finally {
      setSaving(false);
    }
  };
  return { saving, error, setError, save };
}

// Whether the capture is off the screen: put away by the page itself, or hidden by the desktop.
const gone = (away: { readonly current: boolean }) => away.current || document.visibilityState === 'hidden';

// The capture's window: the lists read and the page ready once mounted; each "capture:shown" a
// new capture; its height given back as the page goes; nothing dropped from outside navigates.
export function useCaptureWindow(load: () => void, shown: () => void) {
  const latest = useLatest({ load, shown });
  useEffect(() => {
    latest.current.load();
    document.body.dataset.ready = '1';
    const off = listen('capture:shown', () => latest.current.shown());
    const leave = () => void resizeCapture(0).catch(() => {});
    window.addEventListener('pagehide', leave);
    const refuse = (e: DragEvent) => e.preventDefault();
    document.addEventListener('dragover', refuse);
    document.addEventListener('drop', refuse);
    return () => {
      off();
      window.removeEventListener('pagehide', leave);
      document.removeEventListener('dragover', refuse);
      document.removeEventListener('drop', refuse);
    };
  }, [latest]);
}
