// One row of the panel's lists: its main button, its texts, and its side buttons.
import {
  AlarmClock,
  Check,
  ExternalLink,
  Grid2x2,
  MessageSquare,
  UserPlus,
  X,
  type LucideIcon,
} from 'lucide-preact';
import type * as native from '../native';
import type { Item, Persona } from '../feed';
import { currentLocale, has, t } from '../i18n/state';
import {
  dueChip,
  familyLabel,
  itemTitle,
  mainButton,
  metaLine,
  modelIcon,
  sideButtons,
  type SideButton,
} from '../items';
import { elapsedText } from './palette';
import { foldSign } from './state';

// Decisions are not taken on a colleague's item from the follow-up view.
const DECIDE: SideButton[] = ['refuse', 'refuseInOdoo'];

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
  item: Item;
  now: Date;
  held?: 'done' | 'moving';
  selected: boolean;
  timer?: native.TimerState;
  // Shown in the follow-up view: no quadrant, no decisions, the assignees with their avatars.
  follow?: { personas: Persona[] };
  // A folded copy of the row above; `fold` is set on a row that stands for copies.
  foldedCopy?: boolean;
  fold?: { open: boolean; onToggle: () => void };
  landed?: boolean;
  onSelect: () => void;
  onMain: () => void;
  onSide: (b: SideButton) => void;
  onOpen: () => void;
}) {
  const { item } = p;
  const c = { t, has, locale: currentLocale(), now: p.now };
  const main = mainButton(item, c);
  const chip = dueChip(item, t);
  const meta = metaLine(item, c);
  const icon = modelIcon(item);
  const sign = foldSign(item);
  const decide = p.follow && main.type === 'approve';
  const sides = sideButtons(item, main, !p.follow).filter((b) => !(p.follow && DECIDE.includes(b)));
  const classes = ['row', `kind-${item.kind}`, `imp-${item.importance ?? 'unset'}`];
  if (p.held) classes.push(`held-${p.held}`);
  if (p.selected) classes.push('selected');
  if (p.foldedCopy) classes.push('folded-copy');
  if (p.landed) classes.push('landed');
  return (
    <li
      class={classes.join(' ')}
      data-uid={item.uid}
      aria-selected={p.selected}
      onClick={p.onSelect}
      onDblClick={(e) => {
        if ((e.target as Element).closest('button')) return;
        p.onOpen();
      }}
    >
      <div class="row-main">
        {main.type === 'time' ? (
          <span class="time">{main.text}</span>
        ) : main.type === 'inert' || decide ? (
          <span class="mark" aria-hidden="true">
            •
          </span>
        ) : main.type === 'complete' ? (
          <button
            class="check"
            aria-pressed={p.held === 'done'}
            aria-label={t('rio.row.complete.aria', { title: item.title })}
            onClick={p.onMain}
          >
            <Check size={14} aria-hidden="true" />
          </button>
        ) : (
          <button class="main-action" onClick={p.onMain}>
            {main.type === 'approve'
              ? t('approval.action.approve')
              : main.type === 'won'
                ? t('action.won')
                : main.type === 'start'
                  ? t('action.start')
                  : main.label}
          </button>
        )}
      </div>
      <div class="row-text">
        <div class="row-title">
          {item.monogram && <span class={`mono c${item.color ?? 0}`}>{item.monogram}</span>}
          <span class="title">{itemTitle(item, c)}</span>
          {sign && p.fold && (
            <button
              class="fold-sign"
              aria-expanded={p.fold.open}
              aria-label={t('rio.row.folded.aria', { count: sign.count })}
              data-tip={t('rio.row.folded.aria', { count: sign.count })}
              onClick={(e) => {
                e.stopPropagation();
                p.fold?.onToggle();
              }}
            >
              {sign.text}
            </button>
          )}
        </div>
        <div class="row-meta">
          <span class="family" data-icon={icon ?? undefined}>
            {familyLabel(item, c)}
          </span>
          {meta && <span class="meta"> · {meta}</span>}
          {chip && <span class={`due ${chip.mark}`}>{chip.text}</span>}
          {p.timer && (
            <span
              class={`timer-run${p.timer.needs_review ? ' review' : ''}`}
              data-tip={t(p.timer.needs_review ? 'rio.row.timer.review' : 'rio.row.timer.running')}
              aria-label={t(p.timer.needs_review ? 'rio.row.timer.review' : 'rio.row.timer.running')}
            >
              <span class="timer-dot" aria-hidden="true" />
              {elapsedText(p.timer.elapsed_secs)}
            </span>
          )}
        </div>
        {p.follow && <Assignees item={item} personas={p.follow.personas} />}
      </div>
      <div class="row-side">
        {sides.map((b) => {
          const [Icon, label] = SIDE_LABEL[b];
          return (
            <button
              class={`side side-${b}`}
              aria-label={t(label, { title: item.title })}
              data-tip={t(label, { title: item.title })}
              onClick={() => p.onSide(b)}
            >
              <Icon size={16} aria-hidden="true" />
            </button>
          );
        })}
      </div>
    </li>
  );
}

// Who a colleague's item is assigned to: names, each with the avatar the sync kept. Only a data
// URL of an image is shown; anything else would make the page fetch or run something.
function Assignees(p: { item: Item; personas: Persona[] }) {
  const list = p.item.responsables ?? [];
  if (!list.length && !p.item.unassigned) return null;
  return (
    <div class="assignees">
      {p.item.unassigned && <span class="assignee unassigned">{t('follow.unassigned')}</span>}
      {list.map((r) => {
        const avatar = p.personas.find((x) => x.instance === r.instance && x.userId === r.userId)?.avatar;
        return (
          <span class="assignee" key={`${r.instance}:${r.userId}`}>
            {avatar && /^data:image\/(png|jpeg|gif|webp|svg\+xml);base64,[A-Za-z0-9+/=]+$/.test(avatar) && (
              <img class="avatar" src={avatar} alt="" width={16} height={16} />
            )}
            {r.name}
          </span>
        );
      })}
    </div>
  );
}
