// A month calendar in the page's own language: the engine's date field follows the system's
// locale, not the one chosen in the settings.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ChevronLeft, ChevronRight } from 'lucide-preact';
import { addDays, isoDay, localDay } from './format';
import type { Locale } from './i18n/types';

// Weeks of a month, each seven ISO days or null outside the month; weeks start on Monday in
// Spanish, on Sunday in (US) English.
export function monthGrid(year: number, month: number, firstWeekday: 0 | 1): (string | null)[][] {
  const first = new Date(year, month, 1);
  const lead = (first.getDay() - firstWeekday + 7) % 7;
  const days = new Date(year, month + 1, 0).getDate();
  const cells: (string | null)[] = Array.from({ length: lead }, () => null);
  for (let d = 1; d <= days; d++) cells.push(isoDay(new Date(year, month, d)));
  while (cells.length % 7) cells.push(null);
  const weeks: (string | null)[][] = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return weeks;
}

export const firstWeekdayOf = (locale: Locale): 0 | 1 => (locale === 'en' ? 0 : 1);

export function DatePicker(p: {
  locale: Locale;
  min: string;
  label: string;
  prevLabel: string;
  nextLabel: string;
  onPick: (day: string) => void;
}) {
  const start = localDay(p.min) ?? new Date();
  const [shown, setShown] = useState({ year: start.getFullYear(), month: start.getMonth() });
  const [focusDay, setFocusDay] = useState<string | null>(null);
  const grid = useRef<HTMLTableElement>(null);
  const first = firstWeekdayOf(p.locale);
  const weeks = monthGrid(shown.year, shown.month, first);
  const month = new Intl.DateTimeFormat(p.locale, { month: 'long', year: 'numeric' }).format(
    new Date(shown.year, shown.month, 1),
  );
  // "enero de 2027" → "Enero de 2027": only the first letter, never the "de".
  const title = month.charAt(0).toLocaleUpperCase(p.locale) + month.slice(1);
  const weekday = new Intl.DateTimeFormat(p.locale, { weekday: 'narrow' });
  const full = new Intl.DateTimeFormat(p.locale, {
    weekday: 'long',
    day: 'numeric',
    month: 'long',
    year: 'numeric',
  });
  // 2023-01-01 was a Sunday.
  const heads = Array.from({ length: 7 }, (_, i) => weekday.format(new Date(2023, 0, 1 + ((i + first) % 7))));
  const move = (months: number) =>
    setShown(({ year, month }) => {
      const d = new Date(year, month + months, 1);
      return { year: d.getFullYear(), month: d.getMonth() };
    });
  useEffect(() => {
    if (focusDay) grid.current?.querySelector<HTMLElement>(`[data-day="${focusDay}"]`)?.focus();
  }, [focusDay, shown]);
  // Arrows walk the days (and the months with them), as in any calendar.
  const key = (e: KeyboardEvent, day: string) => {
    const step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 }[e.key];
    if (!step) return;
    e.preventDefault();
    const next = addDays(localDay(day)!, step);
    if (isoDay(next) < p.min) return;
    setShown({ year: next.getFullYear(), month: next.getMonth() });
    setFocusDay(isoDay(next));
  };
  return (
    <div class="datepicker" role="group" aria-label={p.label}>
      <div class="datepicker-head">
        <button
          class="icon-button"
          aria-label={p.prevLabel}
          onClick={() => move(-1)}
          disabled={isoDay(new Date(shown.year, shown.month, 0)) < p.min}
        >
          <ChevronLeft size={16} aria-hidden="true" />
        </button>
        <span class="datepicker-title" aria-live="polite">
          {title}
        </span>
        <button class="icon-button" aria-label={p.nextLabel} onClick={() => move(1)}>
          <ChevronRight size={16} aria-hidden="true" />
        </button>
      </div>
      <table class="datepicker-grid" ref={grid}>
        <thead>
          <tr>
            {heads.map((h) => (
              <th scope="col" aria-hidden="true">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {weeks.map((week) => (
            <tr>
              {week.map((day) => (
                <td>
                  {day && (
                    <button
                      class="day"
                      data-day={day}
                      disabled={day < p.min}
                      aria-label={full.format(localDay(day)!)}
                      tabIndex={
                        day === (focusDay ?? p.min) ||
                        (!focusDay && day === weeks.flat().find((d) => d && d >= p.min))
                          ? 0
                          : -1
                      }
                      onKeyDown={(e) => key(e, day)}
                      onClick={() => p.onPick(day)}
                    >
                      {Number(day.slice(8))}
                    </button>
                  )}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
