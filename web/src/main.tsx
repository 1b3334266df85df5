// Start-up: language, theme, the language of the native side, then the surface asked for.
import { render } from 'preact';
import { useEffect } from 'preact/hooks';
import { listening } from './bridge';
import { startLanguage } from './i18n/state';
import { startTheme } from './theme';
import { Panel } from './panel/Panel';
import { askFirstFeed, firstFeedOrTimeout, firstSightShown } from './panel/early';
import { Capture } from './capture/Capture';
import { Planner } from './planner/Planner';
import { TooltipLayer } from './tooltip';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/app.css';

// How long the panel's page waits for its river before it shows without it.
const FIRST_FEED_WAIT_MS = 250;

const FONT_FACES = [
  '400 11px "IBM Plex Mono"',
  '500 11px "IBM Plex Mono"',
  '600 11px "IBM Plex Mono"',
  '600 18px "Bricolage Grotesque"',
];

// Says the page listens once the surface's listeners are in place. Preact runs the effects of a
// render children first and siblings in order: rendered last, this one runs after every effect
// the surface ran as it mounted, its subscriptions among them. The panel says so once its first
// sight is on screen too: what the native side held while it loaded ("panel:shown" for a panel
// shown at start, the passes' ends) brings loads and renders that would delay that sight.
function Listening({ after }: { after: Promise<void> | null }) {
  useEffect(() => listening(after), [after]);
  return null;
}

async function start() {
  const surface = new URLSearchParams(location.search).get('surface');
  const panel = surface !== 'capture' && surface !== 'planner';
  // The river is the panel's first sight: asked for before anything else is waited on.
  if (panel) askFirstFeed();
  const pending = startLanguage();
  // The river's rows use the web fonts' faces: fetched now, they are in before its first layout,
  // which would otherwise draw with fallback families (each a fontconfig lookup) and lay out again.
  for (const face of FONT_FACES) void document.fonts.load(face).catch(() => {});
  startTheme();
  await pending;
  // Not long: an empty panel is better than none while the river is slow.
  if (panel) await firstFeedOrTimeout(FIRST_FEED_WAIT_MS);
  const root = document.getElementById('root');
  if (!root) throw new Error('#root no existe');
  document.body.dataset.surface = panel ? 'panel' : surface;
  const view = surface === 'capture' ? <Capture /> : surface === 'planner' ? <Planner /> : <Panel />;
  render(
    <>
      {view}
      <TooltipLayer />
      <Listening after={panel ? firstSightShown : null} />
    </>,
    root,
  );
  // Each surface says it is ready itself: the panel and the planner once their first feed answer
  // is shown, the capture once it is mounted.
}

void start();
