// The river's first request, sent as the panel's page starts: before the language is known and
// the panel mounted, and while the hidden pages run their scripts on the same web process. The
// panel's first load always sends the same request (no accounts known yet, so no account or
// company filter; no types chosen), and takes this answer instead of asking again.
import type { FeedResponse } from '../feed';
import type { FeedArgs } from '../native';
import * as native from '../native';
import { feedArgs } from './requests';

let early: { key: string; answer: Promise<FeedResponse> } | null = null;

export const firstFeedArgs = (): FeedArgs => feedArgs([], null, [], -new Date().getTimezoneOffset() * 60);

export function askFirstFeed(): void {
  const args = firstFeedArgs();
  const answer = native.rioFeed(args);
  // Left untaken, its failure is nobody's.
  answer.catch(() => {});
  early = { key: JSON.stringify(args), answer };
}

// The early answer, once, for a request equal to the one sent; anything else asks again.
export function takeFirstFeed(args: FeedArgs): Promise<FeedResponse> | null {
  const kept = early;
  early = null;
  return kept && kept.key === JSON.stringify(args) ? kept.answer : null;
}
