// One row of the panel's lists: its main button, its texts, and its side buttons.
import { AlarmClock, Check, ExternalLink, Grid2x2, MessageSquare, UserPlus, X, type LucideIcon } from 'lucide-preact';
import type * as native from '../native';
import type { Item } from '../feed';
import { currentLocale, has, t } from '../i18n/state';
import { dueChip, familyLabel, itemTitle, mainButton, metaLine, modelIcon, sideButtons, type SideButton } from '../items';
import { elapsedText } from './palette';

// Each side button: its icon and the label it carries (screen readers and the tooltip).
const SIDE_LABEL: Record<SideButton, [LucideIcon, string]> = {
  quadrant: [Grid2x2, 'rio.row.quadrant.aria'],
  snooze: [AlarmClock, 'rio.row.snooze.aria'],
  reschedule: [AlarmClock, 'action.reschedule.aria'],
  assign: [UserPlus, 'rio.row.assign.aria'],
  refuse: [X, 'approval.action.refuse'],
  refuseInOdoo: [X, 'approval.action.refuseInOdoo'],
  lost: [X, 'action.lost.aria'],
  openInOdoo: [ExternalLink, 'decision.openInOdoo'],
  conversation: [MessageSquare, 'rio.row.note.aria'],
};

export function Row(p: {
  item: Item; now: Date; error?: string; held?: 'done' | 'moving'; selected: boolean; timer?: native.TimerState;
  onSelect: () => void; onMain: () => void; onSide: (b: SideButton) => void;
}) {
  const { item } = p;
  const c = { t, has, locale: currentLocale(), now: p.now };
  const main = mainButton(item, c);
  const chip = dueChip(item, t);
  const meta = metaLine(item, c);
  const icon = modelIcon(item);
  return (
    <li class={`row kind-${item.kind} imp-${item.importance ?? 'unset'}${p.held ? ` held-${p.held}` : ''}${p.selected ? ' selected' : ''}`}
      data-uid={item.uid} aria-selected={p.selected} onClick={p.onSelect}>
      <div class="row-main">
        {main.type === 'time' ? (
          <span class="time">{main.text}</span>
        ) : main.type === 'inert' ? (
          <span class="mark" aria-hidden="true">•</span>
        ) : main.type === 'complete' ? (
          <button class="check" aria-pressed={p.held === 'done'} aria-label={t('rio.row.complete.aria', { title: item.title })} onClick={p.onMain}><Check size={14} aria-hidden="true" /></button>
        ) : (
          <button class="main-action" onClick={p.onMain}>
            {main.type === 'approve' ? t('approval.action.approve') : main.type === 'won' ? t('action.won') : main.type === 'start' ? t('action.start') : main.label}
          </button>
        )}
      </div>
      <div class="row-text">
        <div class="row-title">
          {item.monogram && <span class={`mono c${item.color ?? 0}`}>{item.monogram}</span>}
          <span class="title">{itemTitle(item, c)}</span>
        </div>
        <div class="row-meta">
          <span class="family" data-icon={icon ?? undefined}>{familyLabel(item, c)}</span>
          {meta && <span class="meta"> · {meta}</span>}
          {chip && <span class={`due ${chip.mark}`}>{chip.text}</span>}
          {p.timer && (
            <span class={`timer-run${p.timer.needs_review ? ' review' : ''}`}
              data-tip={t(p.timer.needs_review ? 'rio.row.timer.review' : 'rio.row.timer.running')}
              aria-label={t(p.timer.needs_review ? 'rio.row.timer.review' : 'rio.row.timer.running')}>
              <span class="timer-dot" aria-hidden="true" />{elapsedText(p.timer.elapsed_secs)}
            </span>
          )}
        </div>
        {p.error && <div class="error row-error">{p.error}</div>}
      </div>
      <div class="row-side">
        {sideButtons(item, main, false).map((b) => {
          const [Icon, label] = SIDE_LABEL[b];
          return (
            <button class={`side side-${b}`} aria-label={t(label, { title: item.title })} data-tip={t(label, { title: item.title })}
              onClick={() => p.onSide(b)}><Icon size={16} aria-hidden="true" /></button>
          );
        })}
      </div>
    </li>
  );
}
