// The item dialogs. Each loads what it needs, and hands its choice back to the surface.
import { useEffect, useState } from 'preact/hooks';
import * as native from '../native';
import type { ChatterMessage, ItemOptions, Person, Prepared } from '../native';
import { asNativeError, mensaje_de_error, type NativeError } from '../errors';
import type { Item } from '../feed';
import {
  addDays,
  calendarDaysSince,
  formatAmount,
  formatDay,
  formatMessageTime,
  isoDay,
  nextMonday,
} from '../format';
import { currentLocale, t } from '../i18n/state';
import { familyLabel, itemTitle } from '../items';
import { has } from '../i18n/state';
import { Dialog } from './Dialog';
import { DatePicker } from '../datepicker';
import { decisionParams, noteParams, type StageChoice } from './requests';
import { keptKey } from './hold';
import { dropNoteDraft, keepNoteDraft, noteDraft } from './noteDrafts';
import { useMounted } from '../hooks';
import { peopleEmpty } from '../planner/logic';

const errorText = (e: unknown) => mensaje_de_error(e, t);

export function SnoozeDialog(p: {
  item: Item;
  today: Date;
  onPick: (day: string) => void;
  onClose: () => void;
}) {
  const choices: [string, Date][] = [
    ['snooze.option.tomorrow', addDays(p.today, 1)],
    ['snooze.option.inThreeDays', addDays(p.today, 3)],
    ['snooze.option.nextWeek', nextMonday(p.today)],
  ];
  const [calendar, setCalendar] = useState(false);
  return (
    <Dialog
      title={t('rio.row.snooze.aria', { title: p.item.title })}
      onClose={p.onClose}
      foot={<button onClick={p.onClose}>{t('snooze.cancel')}</button>}
    >
      <div class="choices">
        {choices.map(([key, day], i) => (
          <button
            class="choice"
            data-autofocus={i === 0 ? '' : undefined}
            onClick={() => p.onPick(isoDay(day))}
          >
            <span>{t(key)}</span>
            <span class="muted">{formatDay(isoDay(day), currentLocale())}</span>
          </button>
        ))}
        <button class="choice on-date" aria-expanded={calendar} onClick={() => setCalendar(!calendar)}>
          <span>{t('snooze.option.onDate')}</span>
        </button>
        {calendar && (
          <DatePicker
            locale={currentLocale()}
            min={isoDay(p.today)}
            label={t('snooze.option.onDate')}
            prevLabel={t('snooze.calendar.previous')}
            nextLabel={t('snooze.calendar.next')}
            onPick={p.onPick}
          />
        )}
      </div>
    </Dialog>
  );
}

const QUADRANTS = ['do', 'schedule', 'delegate', 'drop'] as const;

export function QuadrantDialog(p: { item: Item; onPick: (q: string) => void; onClose: () => void }) {
  const current = p.item.quadrant ?? 'unclassified';
  return (
    <Dialog title={t('rio.row.quadrant.aria', { title: p.item.title })} onClose={p.onClose}>
      <div class="choices">
        {QUADRANTS.map((q) => (
          <button class={`choice q-${q}`} aria-pressed={current === q} onClick={() => p.onPick(q)}>
            <span>{t(`planner.quadrant.${q}.title`)}</span>
            <span class="muted">{t(`planner.quadrant.${q}.sub`)}</span>
          </button>
        ))}
        <button
          class="choice"
          aria-pressed={current === 'unclassified'}
          onClick={() => p.onPick('unclassified')}
        >
          <span>{t('planner.tray.title')}</span>
        </button>
      </div>
    </Dialog>
  );
}

type Load<T> = { state: 'loading' } | { state: 'ready'; value: T } | { state: 'failed'; error: NativeError };

// `start` runs again when `deps` change; the lint checks the callers' lists as it checks an effect's.
function useLoadEffect<T>(start: () => Promise<T>, deps: unknown[]): Load<T> {
  const [load, setLoad] = useState<Load<T>>({ state: 'loading' });
  useEffect(() => {
    let live = true;
    setLoad({ state: 'loading' });
    start().then(
      (value) => live && setLoad({ state: 'ready', value }),
      (e) => live && setLoad({ state: 'failed', error: asNativeError(e) }),
    );
    return () => void (live = false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return load;
}

export type { StageChoice } from './requests';

export function StageDialog(p: { item: Item; onPick: (choice: StageChoice) => void; onClose: () => void }) {
  const load = useLoadEffect<ItemOptions>(() => native.itemOptions(p.item.uid), [p.item.uid]);
  return (
    <Dialog title={t('rio.row.stage.aria', { title: p.item.title })} onClose={p.onClose}>
      {load.state === 'loading' && <p class="muted">{t('stage.loading')}</p>}
      {load.state === 'failed' && <p class="error">{errorText(load.error)}</p>}
      {load.state === 'ready' &&
        (() => {
          const stages = load.value?.stages ?? [];
          const priorities = load.value?.priorities ?? [];
          if (!stages.length && !priorities.length) return <p class="muted">{t('stage.none')}</p>;
          return (
            <div>
              {stages.length > 0 && <h3>{t('stage.section.stage')}</h3>}
              {stages.map((s) => (
                <button
                  class="choice"
                  aria-pressed={!!s.current}
                  onClick={() => p.onPick({ kind: 'stage', id: Number(s.id) })}
                >
                  {s.label}
                </button>
              ))}
              {priorities.length > 0 && <h3>{t('stage.section.priority')}</h3>}
              {priorities.map((s) => (
                <button
                  class="choice"
                  aria-pressed={!!s.current}
                  onClick={() => p.onPick({ kind: 'priority', id: String(s.id) })}
                >
                  {s.label}
                </button>
              ))}
            </div>
          );
        })()}
    </Dialog>
  );
}

export function LostDialog(p: { item: Item; onPick: (reason: number | null) => void; onClose: () => void }) {
  const load = useLoadEffect<ItemOptions>(() => native.itemOptions(p.item.uid), [p.item.uid]);
  return (
    <Dialog
      title={t('action.lost.title')}
      onClose={p.onClose}
      foot={<span class="muted">{t('action.lost.undo')}</span>}
    >
      <div class="choices">
        <button class="choice" data-autofocus="" onClick={() => p.onPick(null)}>
          {t('action.lost.none')}
        </button>
        {load.state === 'loading' && <p class="muted">{t('action.lost.loading')}</p>}
        {load.state === 'failed' && (
          <p class="error">{t('action.lost.unavailable', { detail: errorText(load.error) })}</p>
        )}
        {load.state === 'ready' &&
          (load.value?.lostReasons ?? []).map((r) => (
            <button class="choice" onClick={() => p.onPick(Number(r.id))}>
              {r.label}
            </button>
          ))}
      </div>
    </Dialog>
  );
}

export const fold = (s: string) =>
  s
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase();

export function AssignDialog(p: { item: Item; onPick: (userId: number) => void; onClose: () => void }) {
  const load = useLoadEffect<Person[]>(() => native.listPeople(), []);
  const [query, setQuery] = useState('');
  // User ids belong to one Odoo: only the people of the row's own account.
  const instance = p.item.instance || native.uidInstance(p.item.uid);
  const people =
    load.state === 'ready' && Array.isArray(load.value)
      ? load.value.filter((x) => x.instance === instance)
      : [];
  const shown = people.filter((x) => fold(x.name).includes(fold(query.trim())));
  return (
    <Dialog title={t('rio.row.assign.aria', { title: p.item.title })} onClose={p.onClose}>
      <input
        type="search"
        value={query}
        aria-label={t('filter.section.person')}
        onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
        onKeyDown={(e) => e.key === 'Enter' && shown.length === 1 && p.onPick(shown[0].user_id)}
      />
      {(() => {
        // Nobody shown says why, as the planner does: none matches, none could be read, or
        // none is known yet.
        if (load.state === 'loading') return null;
        const empty = peopleEmpty(
          people.length,
          shown.length,
          load.state === 'failed' ? errorText(load.error) : null,
        );
        return (
          empty && (
            <p class={load.state === 'failed' ? 'error people-empty' : 'muted people-empty'}>
              {t(empty.key, empty.values)}
            </p>
          )
        );
      })()}
      <div class="choices">
        {shown.map((x) => (
          <button class="choice" onClick={() => p.onPick(x.user_id)}>
            {x.name}
          </button>
        ))}
      </div>
    </Dialog>
  );
}

export function ConversationDialog(p: {
  item: Item;
  onDecide?: (action: 'approve' | 'refuse') => void;
  onClose: () => void;
  // A note kept for later: the dialog closes and the surface says so.
  onKept: (text: string) => void;
}) {
  const load = useLoadEffect<ChatterMessage[]>(() => native.itemChatter(p.item.uid), [p.item.uid]);
  // A note sent from a conversation closed before Odoo answered waits here until Odoo has it.
  const [text, setText] = useState(() => noteDraft(p.item.uid));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useMounted();
  const messages = load.state === 'ready' && Array.isArray(load.value) ? load.value : [];
  const post = async () => {
    const body = text.trim();
    if (!body || busy) return;
    setBusy(true);
    setError(null);
    keepNoteDraft(p.item.uid, text);
    // Said in the dialog; once it is closed, where the person looks, with the note's text.
    const failed = (reason: string) => {
      if (mounted.current) return setError(reason);
      native.tellLost(t('note.lost', { title: p.item.title, text: body, reason }));
    };
    try {
      const answer = await native.runAction(native.actionRequest(p.item.uid, 'note', noteParams(body)));
      if (answer?.outcome === 'applied' || answer?.outcome === 'queued') dropNoteDraft(p.item.uid, text);
      if (answer?.outcome === 'applied') return mounted.current && p.onClose();
      // Kept: another press would keep another copy.
      if (answer?.outcome === 'queued')
        return p.onKept(t(keptKey(answer, 'note.kept'), { title: p.item.title }));
      if (answer?.outcome === 'gone') return failed(t('error.code.not_found'));
      failed(
        answer?.error
          ? errorText(answer.error)
          : t('note.error.notPublished', { outcome: String(answer?.outcome ?? '') }),
      );
    } catch (e) {
      failed(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog title={itemTitle(p.item, { t, has })} onClose={p.onClose}>
      <p class="muted">
        {p.item.customer && <span>{t('note.customer', { name: p.item.customer })} </span>}
        {p.item.createdAt && (
          <span>{t('note.created', { date: formatDay(p.item.createdAt, currentLocale()) })}</span>
        )}
      </p>
      {p.item.kind === 'approval' && p.onDecide && (
        <div class="row-actions">
          <button onClick={() => p.onDecide!('approve')}>{t('approval.action.approve')}</button>
          {p.item.approval?.canRefuse && (
            <button onClick={() => p.onDecide!('refuse')}>{t('approval.action.refuse')}</button>
          )}
        </div>
      )}
      <h3>{t('note.section.conversation')}</h3>
      {load.state === 'loading' && <p class="muted">{t('note.thread.loading')}</p>}
      {load.state === 'failed' && <p class="error">{errorText(load.error)}</p>}
      {load.state === 'ready' && !messages.length && <p class="muted">{t('note.thread.empty')}</p>}
      <ol class="thread">
        {messages.map((m) => (
          <li class="message">
            <div class="message-head">
              <strong>{m.author || t('note.thread.system')}</strong>{' '}
              <span class="muted message-time">{formatMessageTime(m.at, currentLocale())}</span>
            </div>
            <div class="message-body">{m.body ?? ''}</div>
          </li>
        ))}
      </ol>
      <textarea
        value={text}
        placeholder={t('note.placeholder')}
        onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
        onKeyDown={(e) => (e.ctrlKey || e.metaKey) && e.key === 'Enter' && post()}
      />
      {error && <p class="error">{error}</p>}
      <div class="row-actions">
        <span class="muted">{t('note.foot.visibility')}</span>
        <button onClick={p.onClose}>{t('note.action.cancel')}</button>
        <button class="primary" disabled={busy || !text.trim()} onClick={post}>
          {busy ? t('note.action.publishing') : t('note.action.publish')}
        </button>
      </div>
    </Dialog>
  );
}

export function DecisionDialog(p: {
  item: Item;
  action: 'approve' | 'refuse';
  onDone: (text: string) => void;
  onClose: () => void;
}) {
  const [round, setRound] = useState(0);
  const load = useLoadEffect<Prepared>(
    () => native.prepareDecision(p.item.uid, p.action),
    [p.item.uid, p.action, round],
  );
  const [reason, setReason] = useState('');
  const [stale, setStale] = useState(false);
  const [failure, setFailure] = useState<{ text: string; way: 'open' | 'retry' | 'close' } | null>(null);
  const [busy, setBusy] = useState(false);
  const mounted = useMounted();

  const fail = (e: unknown) => {
    const error = asNativeError(e);
    // Closed while Odoo answered: said where the person looks, with what it was about.
    if (!mounted.current)
      return native.tellLost(
        t('decision.lost', {
          action: t(p.action === 'approve' ? 'panel.kept.op.approve' : 'panel.kept.op.refuse'),
          title: p.item.title,
          reason: errorText(error),
        }),
      );
    if (error.code === 'confirmation_stale') {
      setStale(true);
      setRound((n) => n + 1);
      return;
    }
    const way =
      error.code === 'wizard_required' || error.code.startsWith('decide_in_odoo')
        ? 'open'
        : error.code === 'not_queued'
          ? 'retry'
          : 'close';
    setFailure({ text: errorText(error), way });
  };

  const confirm = async () => {
    if (load.state !== 'ready' || busy) return;
    setBusy(true);
    setFailure(null);
    const token = load.value.token;
    try {
      const answer = await native.runAction(
        native.actionRequest(p.item.uid, p.action, decisionParams(token)),
      );
      const outcome = answer?.outcome;
      if (outcome === 'applied' || outcome === 'already_done') {
        if (p.action === 'refuse' && reason.trim() && outcome === 'applied') {
          let note: native.ActionOutcome | null = null;
          let noteError: unknown = null;
          try {
            note = await native.runAction(native.actionRequest(p.item.uid, 'note', noteParams(reason)));
          } catch (e) {
            noteError = e;
          }
          if (note?.outcome === 'queued')
            return p.onDone(
              t(
                note.error?.code === 'kept_behind'
                  ? 'approval.result.noteBehind'
                  : 'approval.result.noteKept',
                {
                  title: p.item.title,
                },
              ),
            );
          if (note?.outcome !== 'applied') {
            const why = note ? native.outcomeError(note) : noteError;
            return p.onDone(t('approval.result.noteFailed', { detail: errorText(why) }));
          }
        }
        return p.onDone(
          t(p.action === 'approve' ? 'decision.done.approve' : 'decision.done.refuse', {
            title: p.item.title,
          }),
        );
      }
      if (outcome === 'gone') {
        if (!mounted.current) return fail({ code: 'not_found', params: {} });
        return setFailure({ text: t('error.code.not_found'), way: 'close' });
      }
      fail(native.outcomeError(answer));
    } catch (e) {
      fail(e);
    } finally {
      setBusy(false);
    }
  };

  // The browser may not start: said in place of the failure that asked for it.
  const openInOdoo = async () => {
    try {
      const answer = await native.runAction(native.actionRequest(p.item.uid, 'open', {}));
      if (!answer || !native.settled(answer.outcome))
        setFailure({ text: errorText(native.outcomeError(answer ?? {})), way: 'open' });
    } catch (e) {
      setFailure({ text: errorText(e), way: 'open' });
    }
  };

  // Only what the prepared token binds: the sheet Odoo answered, never the river's older copy.
  const a = load.state === 'ready' ? load.value?.approval : undefined;
  const title = t(
    p.action === 'approve' ? 'approval.confirm.title.approve' : 'approval.confirm.title.refuse',
  );
  return (
    <Dialog title={title} onClose={p.onClose}>
      <p>
        <strong>{itemTitle(p.item, { t, has })}</strong>{' '}
        <span class="muted">{familyLabel(p.item, { t, has })}</span>
      </p>
      {stale && <p class="notice">{t('decision.stale')}</p>}
      {load.state === 'loading' && <p class="muted">{t('approval.confirm.loading')}</p>}
      {load.state === 'failed' && !failure && <p class="error">{errorText(load.error)}</p>}
      {load.state === 'ready' && load.value?.alreadyDone ? (
        <>
          <p>{t(p.action === 'approve' ? 'approval.already.approve' : 'approval.already.refuse')}</p>
          <button data-autofocus="" onClick={p.onClose}>
            {t('approval.confirm.close')}
          </button>
        </>
      ) : (
        <>
          {a?.requester && (
            <p>
              {t('approval.confirm.requester')}: {a.requester}
            </p>
          )}
          {typeof a?.amount === 'number' && (
            <p>
              {t('approval.confirm.amount')}: {formatAmount(a.amount, a.currency, currentLocale())}
            </p>
          )}
          {typeof a?.days === 'number' && (
            <p>
              {t('approval.confirm.days')}: {t('approval.days', { count: a.days })}
            </p>
          )}
          {a?.waitingSince && (
            <p class="muted">
              {t('approval.waiting.long', { count: calendarDaysSince(a.waitingSince, new Date()) })}
            </p>
          )}
          {a?.dateFrom && (
            <p>
              {t('approval.confirm.dates')}:{' '}
              {a.dateTo && a.dateTo !== a.dateFrom
                ? t('approval.range', {
                    from: formatDay(a.dateFrom, currentLocale()),
                    to: formatDay(a.dateTo, currentLocale()),
                  })
                : formatDay(a.dateFrom, currentLocale())}
            </p>
          )}
          <p class="muted">{t('approval.confirm.irreversible')}</p>
          {p.action === 'refuse' && (
            <textarea
              data-autofocus=""
              placeholder={t('approval.refuse.reason')}
              value={reason}
              onInput={(e) => setReason((e.target as HTMLTextAreaElement).value)}
              onKeyDown={(e) => (e.ctrlKey || e.metaKey) && e.key === 'Enter' && confirm()}
            />
          )}
          {failure && <p class="error">{failure.text}</p>}
          <div class="row-actions">
            {failure?.way === 'open' ? (
              <button onClick={() => void openInOdoo()}>{t('decision.openInOdoo')}</button>
            ) : failure?.way === 'retry' ? (
              <button onClick={() => (load.state === 'ready' ? confirm() : setRound((n) => n + 1))}>
                {t('decision.retry')}
              </button>
            ) : failure ? (
              <button onClick={p.onClose}>{t('decision.close')}</button>
            ) : (
              <>
                <button onClick={p.onClose}>{t('approval.confirm.cancel')}</button>
                <button
                  class="primary"
                  data-autofocus={p.action === 'approve' ? '' : undefined}
                  disabled={busy || load.state !== 'ready'}
                  onClick={confirm}
                >
                  {busy
                    ? t('decision.sending')
                    : t(p.action === 'approve' ? 'approval.action.approve' : 'approval.action.refuse')}
                </button>
              </>
            )}
          </div>
        </>
      )}
    </Dialog>
  );
}
