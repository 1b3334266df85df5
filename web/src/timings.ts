// Timings the surfaces share, in milliseconds.
export const HOLD_MS = 5_000;
export const TIMER_POLL_MS = 1_000;
export const TOAST_MS = 4_000;
export const LANDED_HIGHLIGHT_MS = 2_600;
export const STALE_AFTER_MS = 300_000;
export const TOOLTIP_DELAY_MS = 130;
export const QR_COUNTDOWN_MS = 1_000;
// A command with no answer after this long is given up (a sync pass of several accounts fits).
export const INVOKE_TIMEOUT_MS = 180_000;
