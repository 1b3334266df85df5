// Start-up: language, theme, the language of the native side, then the surface asked for.
import { render } from 'preact';
import { startLanguage } from './i18n/state';
import { startTheme } from './theme';
import { Panel } from './panel/Panel';
import { TooltipLayer } from './tooltip';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/app.css';

function Placeholder(p: { surface: string }) {
  return <div class="surface-pending" data-surface={p.surface} />;
}

async function start() {
  const pending = startLanguage();
  startTheme();
  await pending;
  const surface = new URLSearchParams(location.search).get('surface');
  const root = document.getElementById('root');
  if (!root) throw new Error('#root no existe');
  document.body.dataset.surface = surface === 'capture' || surface === 'planner' ? surface : 'panel';
  const view = surface === 'capture' || surface === 'planner' ? <Placeholder surface={surface} /> : <Panel />;
  render(
    <>
      {view}
      <TooltipLayer />
    </>,
    root,
  );
  // The panel says it is ready itself, once its first feed answer is shown.
  if (document.body.dataset.surface !== 'panel') document.body.dataset.ready = '1';
}

void start();
