// The river's first request, sent as the panel's page starts: before the language is known and
// the panel mounted, and while the hidden pages run their scripts on the same web process. The
// panel's first load always sends the same request (no accounts known yet, so no account or
// company filter; no types chosen), and takes this answer instead of asking again.
// It asks for each group's first rows only: a long river is read, parsed and drawn in a fraction
// of the time, and the panel asks for the whole once that first sight is on screen.
import type { FeedResponse } from '../feed';
import type { FeedArgs } from '../native';
import * as native from '../native';
import { feedArgs, localOffsetSecs } from './requests';

// More than the tallest panel shows of any group.
export const FIRST_ROWS = 50;

// The answer's value is kept once it comes, for a first render that can draw it at once.
type Early = {
  key: string;
  answer: Promise<FeedResponse>;
  value?: FeedResponse;
  came?: boolean;
  taken?: boolean;
};
let early: Early | null = null;

export const firstFeedArgs = (): FeedArgs => feedArgs([], null, [], localOffsetSecs());

export function askFirstFeed(): void {
  const args = firstFeedArgs();
  const answer = native.rioFeed({ ...args, firstRows: FIRST_ROWS });
  const entry: Early = { key: JSON.stringify(args), answer };
  // Taken while on its way, it is not handed out once it has come. Left untaken, its failure is
  // nobody's.
  const came = () => {
    entry.came = true;
    if (entry.taken && early === entry) early = null;
  };
  answer.then((value) => {
    entry.value = value;
    came();
  }, came);
  early = entry;
}

// Resolves once the early answer has come or failed, or after `ms`. The panel mounts after it:
// drawn with its river, it is styled and laid out once, not first empty and then again.
export function firstFeedOrTimeout(ms: number): Promise<void> {
  const kept = early;
  if (!kept) return Promise.resolve();
  return new Promise((resolve) => {
    kept.answer.then(
      () => resolve(),
      () => resolve(),
    );
    setTimeout(resolve, ms);
  });
}

// The early answer for a request equal to the one sent, if it has come; it stays to be taken.
export function arrivedFirstFeed(args: FeedArgs): FeedResponse | null {
  return early?.value && early.key === JSON.stringify(args) ? early.value : null;
}

// The early answer for a request equal to the one sent: to every load that starts while it is on
// its way (the events the native side held while the page loaded, "panel:shown" for a panel shown
// at start, bring a second load right behind the first, and that one must not wait for the whole
// river before anything shows), or to the first load once it has come. Anything else asks again.
export function takeFirstFeed(args: FeedArgs): Promise<FeedResponse> | null {
  const kept = early;
  if (!kept || kept.key !== JSON.stringify(args) || kept.came) {
    early = null;
    return kept && kept.key === JSON.stringify(args) ? kept.answer : null;
  }
  kept.taken = true;
  return kept.answer;
}

// Resolves once what was rendered before the call has been on screen for a frame.
export const afterPaint = (): Promise<void> =>
  new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));

// The panel's first sight is on screen and said so: only then is the whole river asked for, so
// that its reading never delays that first frame.
let sawFirst = () => {};
export const firstSightShown = new Promise<void>((resolve) => (sawFirst = resolve));
export const markFirstSightShown = () => sawFirst();
