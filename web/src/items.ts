// How one item is presented: family label, title, meta line, due chip and its buttons.
import type { Item } from './feed';
import { calendarDaysSince, formatAmount, formatDay, formatClock, joinList } from './format';
import type { Values } from './i18n/lookup';
import type { Locale } from './i18n/types';

export type T = (key: string, values?: Values) => string;
export interface Ctx {
  t: T;
  has: (key: string) => boolean;
  locale: Locale;
  now: Date;
}

export const ICONS = [
  'task',
  'activity',
  'event',
  'ticket',
  'target',
  'quote',
  'cart',
  'seal',
  'away',
  'days',
  'receipt',
  'pen',
  'factory',
  'tools',
  'invoice',
] as const;

export function modelIcon(item: Pick<Item, 'icon' | 'kind'>): string | null {
  const icon = item.icon ?? item.kind;
  return (ICONS as readonly string[]).includes(icon) ? icon : null;
}

export function familyLabel(item: Pick<Item, 'source' | 'icon' | 'kind'>, c: Pick<Ctx, 't' | 'has'>): string {
  if (item.source && c.has(`source.${item.source}`)) return c.t(`source.${item.source}`);
  const icon = modelIcon(item);
  if (icon && c.has(`icon.${icon}`)) return c.t(`icon.${icon}`);
  return c.has(`kind.${item.kind}`) ? c.t(`kind.${item.kind}`) : item.kind;
}

function titleIsRequester(item: Item): boolean {
  const requester = item.approval?.requester?.trim();
  return !!requester && requester === item.title.trim();
}

export function itemTitle(item: Item, c: Pick<Ctx, 't' | 'has'>): string {
  if (titleIsRequester(item))
    return c.t('approval.titleOf', { label: familyLabel(item, c), name: item.title });
  return item.title;
}

export function metaLine(item: Item, c: Ctx, showAmounts = true): string {
  const parts: string[] = [];
  const a = item.approval;
  if (a) {
    if (a.requester && !titleIsRequester(item))
      parts.push(c.t('approval.requestedBy', { name: a.requester }));
    if (typeof a.amount === 'number') parts.push(formatAmount(a.amount, a.currency, c.locale));
    if (typeof a.days === 'number') {
      let days = c.t('approval.days', { count: a.days });
      if (a.dateFrom) days += ` ${c.t('approval.from', { date: formatDay(a.dateFrom, c.locale) })}`;
      parts.push(days);
    }
    if (a.waitingSince)
      parts.push(c.t('approval.waiting.long', { count: calendarDaysSince(a.waitingSince, c.now) }));
  }
  const d = item.document;
  if (d) {
    if (showAmounts && typeof d.amount === 'number') {
      parts.push(formatAmount(d.amount, d.currency, c.locale, Math.abs(d.amount) >= 1000));
    }
    if (typeof d.probability === 'number')
      parts.push(c.t('document.probability', { value: Math.round(d.probability) }));
    if (d.status && c.has(`document.status.${d.status}`)) parts.push(c.t(`document.status.${d.status}`));
    if (d.stage) parts.push(d.stage);
    if (d.validUntil) parts.push(c.t('document.validUntil', { date: formatDay(d.validUntil, c.locale) }));
    if (d.waitingSince)
      parts.push(c.t('approval.waiting.long', { count: calendarDaysSince(d.waitingSince, c.now) }));
  }
  for (const [code] of item.why ?? []) {
    if (code === 'no_next_step' || code === 'stalled' || code === 'missing_material')
      parts.push(c.t(`signal.${code}`));
  }
  parts.push(...(item.meta ?? []));
  return parts.join(' · ');
}

export type DueMark = 'vencido' | 'hoy' | 'pronto' | 'lejos';

export function dueChip(item: Item, t: T): { text: string; mark: DueMark } | null {
  if (typeof item.daysOverdue === 'number') {
    const text =
      item.daysOverdue === 1
        ? t('rio.row.overdue.yesterday')
        : t('rio.row.overdue.days', { count: item.daysOverdue });
    return { text, mark: 'vencido' };
  }
  if (typeof item.dueInDays === 'number') {
    const n = item.dueInDays;
    if (n === 0) return { text: t('rio.row.due.today'), mark: 'hoy' };
    if (n === 1) return { text: t('rio.row.due.tomorrow'), mark: 'pronto' };
    return { text: t('rio.row.due.days', { count: n }), mark: n === 2 ? 'pronto' : 'lejos' };
  }
  return null;
}

export const hasActions = (item: Item) => (item.actions?.length ?? 0) > 0;
export const offers = (item: Item, action: string) => item.actions?.includes(action) ?? false;
export const inProgress = (item: Item) => ['in_progress', 'to_close'].includes(item.document?.status ?? '');

export type MainButton =
  | { type: 'time'; text: string }
  | { type: 'approve' }
  | { type: 'won' }
  | { type: 'start' }
  | { type: 'inOdoo'; label: string }
  | { type: 'decideInOdoo'; label: string }
  | { type: 'complete' }
  | { type: 'inert' };

export function mainButton(item: Item, c: Pick<Ctx, 't' | 'has' | 'locale'>, canDecide = true): MainButton {
  if (typeof item.timeMinutes === 'number')
    return { type: 'time', text: formatClock(item.timeMinutes, c.locale) };
  if (item.kind === 'approval' && canDecide) return { type: 'approve' };
  if (offers(item, 'won')) return { type: 'won' };
  if (offers(item, 'start') && !inProgress(item)) return { type: 'start' };
  const inOdoo = item.document?.inOdoo ?? [];
  if (inOdoo.length) {
    const first = inOdoo[0];
    if (c.has(`panel.inOdoo.${first}`)) return { type: 'inOdoo', label: c.t(`panel.inOdoo.${first}`) };
    const phrase = c.t(`document.inOdoo.${first}`);
    return { type: 'inOdoo', label: phrase.charAt(0).toUpperCase() + phrase.slice(1) };
  }
  if (item.decideInOdoo) {
    return {
      type: 'decideInOdoo',
      label: c.t(item.decideInOdoo === 'sign' ? 'rio.row.decide.sign' : 'rio.row.decide.approve'),
    };
  }
  if ((item.kind === 'task' || item.kind === 'activity') && !hasActions(item)) return { type: 'complete' };
  return { type: 'inert' };
}

export type SideButton =
  | 'quadrant'
  | 'snooze'
  | 'reschedule'
  | 'assign'
  | 'refuse'
  | 'refuseInOdoo'
  | 'lost'
  | 'openInOdoo'
  | 'conversation';

export function sideButtons(item: Item, main: MainButton, offersQuadrant: boolean): SideButton[] {
  const out: SideButton[] = [];
  if (offersQuadrant) out.push('quadrant');
  if (hasActions(item)) {
    if (offers(item, 'snooze')) out.push('reschedule');
  } else if (item.kind === 'task' || item.kind === 'activity') {
    out.push('snooze');
  }
  if (!hasActions(item) && item.kind !== 'event' && item.kind !== 'approval') out.push('assign');
  if (item.kind === 'approval') out.push(item.approval?.canRefuse ? 'refuse' : 'refuseInOdoo');
  if (offers(item, 'lost')) out.push('lost');
  if ((item.document?.inOdoo?.length ?? 0) > 0 && (main.type === 'won' || main.type === 'start'))
    out.push('openInOdoo');
  out.push('conversation');
  return out;
}

// The toast for marking done an item that offers no "done".
export function doneRefusal(item: Item, c: Pick<Ctx, 't' | 'locale'>): string {
  if (offers(item, 'won') || offers(item, 'lost')) return c.t('document.done.wonLost');
  if (item.kind === 'approval') return c.t('document.done.decide');
  const inOdoo = item.document?.inOdoo ?? [];
  if (inOdoo.length && offers(item, 'start') && !inProgress(item)) {
    const actions = joinList(
      inOdoo.map((a) => c.t(`document.inOdoo.${a}`)),
      c.locale,
      'disjunction',
    );
    return c.t('document.done.start', { actions });
  }
  if (inOdoo.length) return c.t('document.done.inOdoo');
  return c.t('document.done.none');
}

// One line for every capped source: their labels, and the first one's limit.
export function cappedLine(
  ctx: Pick<Ctx, 't' | 'has' | 'locale'>,
  capped: { source: string; limit: number }[],
): string {
  const sources = joinList(
    capped.map((c) => (ctx.has(`source.${c.source}`) ? ctx.t(`source.${c.source}`) : c.source)),
    ctx.locale,
  );
  return ctx.t('capped.line', { sources, limit: capped[0]?.limit ?? 0 });
}
