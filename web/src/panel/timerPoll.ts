// The running timer as the panel follows it: asked when the river shows, on "timer:changed", and
// every second only while one runs (its time counts on the row); with none running nothing is
// asked. A slow answer is waited for, never asked for again on top of itself. Not thread-bound
// (the page has one).
import type { TimerState } from '../native';
import { TIMER_POLL_MS } from '../timings';

export interface Interval {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const windowInterval: Interval = {
  set: (fn, ms) => window.setInterval(fn, ms),
  clear: (h) => window.clearInterval(h as number),
};

export class TimerPoll {
  private alive = true;
  private asking = false;
  private again = false;
  private every: unknown = undefined;
  // What was last shown: a failed ask keeps it, or one failed read would hide a running timer.
  private last: TimerState | null = null;

  constructor(
    private readonly ask: () => Promise<TimerState | null>,
    // The running timer, or null when none runs.
    private readonly show: (timer: TimerState | null) => void,
    private readonly hidden: () => boolean,
    private readonly interval: Interval = windowInterval,
  ) {}

  // Asks now: at start, on a change, when the page shows again, and on every beat of the poll.
  tick = (): void => {
    if (this.hidden()) return this.poll(false);
    // A change heard while asking may not be in the answer on its way.
    if (this.asking) return void (this.again = true);
    this.asking = true;
    this.ask()
      .then(
        (s) => (s?.uid ? s : null),
        () => undefined,
      )
      .then((answer) => {
        this.asking = false;
        if (!this.alive) return;
        const s = answer === undefined ? this.last : answer;
        if (answer !== undefined) {
          this.last = s;
          this.show(s);
        }
        this.poll(s !== null);
        if (this.again) {
          this.again = false;
          this.tick();
        }
      });
  };

  // Nothing more is asked or shown.
  stop(): void {
    this.alive = false;
    this.poll(false);
  }

  private poll(on: boolean): void {
    if (on && this.every === undefined) this.every = this.interval.set(this.tick, TIMER_POLL_MS);
    if (!on && this.every !== undefined) {
      this.interval.clear(this.every);
      this.every = undefined;
    }
  }
}
