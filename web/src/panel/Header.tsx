// The panel's header: the view switch, the title or the palette's query, and the buttons.
import type { ComponentChildren } from 'preact';
import {
  CalendarRange,
  Funnel,
  Plus,
  RefreshCw,
  Search,
  Settings as SettingsIcon,
  Undo2,
} from 'lucide-preact';
import { t } from '../i18n/state';
import type { View } from './state';
import { headerMouseDown } from './drag';

export function Header(p: {
  // The palette's query field when it is open; else the switch or the title shows.
  query: ComponentChildren | null;
  view: View;
  showSwitch: boolean;
  onView: (v: View) => void;
  paletteOpen: boolean;
  syncing: boolean;
  undoTitle: string | null;
  filterCount: number;
  popover: boolean;
  onCreate: () => void;
  onSearch: () => void;
  onPlanner: () => void;
  onSync: () => void;
  onUndo: () => void;
  onSettings: () => void;
  onFilters: () => void;
}) {
  const count = p.filterCount;
  // An icon like its neighbours: the panel's window is too narrow for the switch, seven buttons
  // and a worded one. The count of active filters rides on the icon.
  const filters = count ? t('filter.button.active', { count }) : t('filter.button');
  return (
    <header class="panel-head" onMouseDown={headerMouseDown}>
      {p.query ??
        (p.showSwitch ? (
          <div class="view-switch" role="group" aria-label={t('follow.view.switch.aria')}>
            <button class="view-hoy" aria-pressed={p.view === 'hoy'} onClick={() => p.onView('hoy')}>
              {t('panel.title.today')}
            </button>
            <button
              class="view-seguimiento"
              aria-pressed={p.view === 'seguimiento'}
              onClick={() => p.onView('seguimiento')}
            >
              {t('follow.view.title')}
            </button>
          </div>
        ) : (
          <h1>{t('panel.title.today')}</h1>
        ))}
      <div class="head-buttons">
        <button
          class="icon-button new-task"
          aria-label={t('panel.action.create')}
          data-tip={t('panel.action.create')}
          onClick={p.onCreate}
        >
          <Plus size={18} aria-hidden="true" />
        </button>
        <button
          class="icon-button search"
          aria-label={t('panel.action.search')}
          data-tip={t('panel.action.search')}
          aria-pressed={p.paletteOpen}
          onClick={p.onSearch}
        >
          <Search size={18} aria-hidden="true" />
        </button>
        <button
          class="icon-button filter-button"
          aria-label={filters}
          data-tip={filters}
          aria-expanded={p.popover}
          onClick={p.onFilters}
        >
          <Funnel size={18} aria-hidden="true" />
          {count > 0 && (
            <span class="badge" aria-hidden="true">
              {count}
            </span>
          )}
        </button>
        <button
          class="icon-button plan"
          aria-label={t('panel.action.planner')}
          data-tip={t('panel.action.planner')}
          onClick={p.onPlanner}
        >
          <CalendarRange size={18} aria-hidden="true" />
        </button>
        <button
          class="icon-button sync"
          aria-label={t('panel.action.sync')}
          data-tip={t('panel.action.sync')}
          disabled={p.syncing}
          onClick={p.onSync}
        >
          <RefreshCw size={18} aria-hidden="true" />
        </button>
        {p.undoTitle !== null && (
          <button
            class="icon-button undo-last"
            aria-label={t('panel.action.undoLast', { title: p.undoTitle })}
            data-tip={t('panel.action.undoLast', { title: p.undoTitle })}
            onClick={p.onUndo}
          >
            <Undo2 size={18} aria-hidden="true" />
          </button>
        )}
        <button
          class="icon-button open-settings"
          aria-label={t('settings.title')}
          data-tip={t('settings.title')}
          onClick={p.onSettings}
        >
          <SettingsIcon size={18} aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}
