// The river's loads: the accounts, then the feed, then the connections' health. Answers can come
// back out of order (a filter changed while a load was under way): only the latest load's answers
// are shown. A background reload never moves rows under the pointer or the keyboard: its feed waits
// behind the stale bar until neither is on the panel. Not thread-bound (the page has one).
import type { Account, FeedResponse } from '../feed';
import type { FeedArgs, Health, InstanceRecord } from '../native';
import { accountOf, parkBackgroundFeed } from './state';

// Where the river's data comes from: the native side, and the river asked for as the page started.
export interface RiverSource {
  listInstances(): Promise<InstanceRecord[]>;
  rioFeed(args: FeedArgs): Promise<FeedResponse>;
  instanceHealth(): Promise<Health | null>;
  // The first river's answer, when `args` is the request sent as the page started.
  takeFirstFeed(args: FeedArgs): Promise<FeedResponse> | null;
  // Resolves once the first sight is on screen: only then is the whole of a partial river asked for.
  firstSightShown: Promise<void>;
}

// What the loads show, and the feed on screen now.
export interface RiverSink {
  accounts(list: Account[]): void;
  feed(feed: FeedResponse): void;
  // The feed answered, or failed.
  answered(): void;
  failed(e: unknown): void;
  stale(on: boolean): void;
  health(h: Health | null): void;
  shown(): FeedResponse | null;
}

export class RiverLoads {
  private latest = 0;
  private parked: FeedResponse | null = null;
  private pointerInside = false;
  // Followed through focus and blur: the shell hides the panel when its window loses the focus.
  private focused: boolean;
  // Rows move under the pointer only where they are on screen: the river's, in its own view.
  private onScreen = true;

  constructor(
    private readonly source: RiverSource,
    private readonly sink: RiverSink,
    focused: boolean,
  ) {
    this.focused = focused;
  }

  async load(args: FeedArgs, background = false): Promise<void> {
    const round = ++this.latest;
    // The first river was asked for as the page started; its answer may already be here.
    const early = this.source.takeFirstFeed(args);
    try {
      const list = await this.source.listInstances();
      if (round !== this.latest) return;
      this.sink.accounts(Array.isArray(list) ? list.map(accountOf) : []);
    } catch {
      if (round !== this.latest) return;
      this.sink.accounts([]);
    }
    try {
      const response = await (early ?? this.source.rioFeed(args));
      if (round !== this.latest) return;
      this.sink.answered();
      // With no row on screen there is nothing to move: the first synced river shows at once.
      if (background && parkBackgroundFeed(this.sink.shown(), this.busy())) {
        this.parked = response;
        this.sink.stale(true);
        return;
      }
      this.parked = null;
      this.sink.stale(false);
      this.sink.feed(response);
      // The first sight held each group's first rows: the whole river once that is on screen.
      if (response.partial) {
        await this.source.firstSightShown;
        if (round !== this.latest) return;
        const whole = await this.source.rioFeed(args);
        if (round !== this.latest) return;
        this.sink.feed(whole);
      }
    } catch (e) {
      if (round !== this.latest) return;
      this.sink.failed(e);
    } finally {
      // Asked after every feed, answered or not: a failing feed is when the notices matter most.
      this.source.instanceHealth().then(
        (h) => {
          if (round === this.latest) this.sink.health(h ?? null);
        },
        () => {
          if (round === this.latest) this.sink.health(null);
        },
      );
    }
  }

  // The parked feed takes its place once the panel is not in use.
  applyParked(): void {
    if (!this.parked || this.busy()) return;
    this.sink.feed(this.parked);
    this.parked = null;
    this.sink.stale(false);
  }

  pointer(inside: boolean): void {
    this.pointerInside = inside;
    if (!inside) this.applyParked();
  }

  focus(): void {
    this.focused = true;
  }

  // The window lost the focus, or the page is going away.
  away(): void {
    this.focused = false;
    this.applyParked();
  }

  // Whether the river is the view on screen (the follow-up view is not).
  shownOnScreen(on: boolean): void {
    this.onScreen = on;
  }

  private busy(): boolean {
    return this.onScreen && (this.pointerInside || this.focused);
  }
}
