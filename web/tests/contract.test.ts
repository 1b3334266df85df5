// Every request the pages build, sent through the loopback test host to the real dispatcher: a
// key the native side does not read fails here, not in front of the user. Runs when QV_WEB_HOST
// names the host program (ctest `web_contract`); skipped otherwise.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type * as Native from '../src/native';
import { hostPath, startHost } from './host.mjs';

let host: ReturnType<typeof startHost> | undefined;
let native: typeof Native;
let base = '';

// The same shim the host serves to pages: a call goes to POST invoke, its answer back to the page.
function installChannel() {
  const g = globalThis as unknown as { window: Record<string, unknown> };
  const win: Record<string, unknown> = {};
  win.webkit = {
    messageHandlers: {
      qv: {
        postMessage(text: string) {
          const msg = JSON.parse(text);
          const deliver = (m: unknown) => (win.__qv as { receive(m: unknown): void }).receive(m);
          const path = 'event' in msg ? 'event' : 'invoke';
          void fetch(base + path, { method: 'POST', body: text })
            .then((r) => r.json())
            .then((m) => path === 'invoke' && deliver(m), (e) => deliver({ id: msg.id, error: String(e) }));
        },
      },
    },
  };
  g.window = win;
}

beforeAll(async () => {
  if (!hostPath) return;
  installChannel();
  native = await import('../src/native');
  host = startHost();
  base = await host.base;
}, 30_000);

afterAll(() => {
  host?.stop();
});

const UID = 'nada:project.task:1';

// Each command with every variant the pages send. `Record<CommandName, ...>` keeps the table whole:
// a command added to the module without a row here does not compile.
function table(n: typeof Native): Record<Native.CommandName, (() => Promise<unknown>)[]> {
  const act = <A extends Native.ActionName>(action: A, params: Native.ParamsOf<A>) =>
    () => n.runAction(n.actionRequest(UID, action, params));
  const feed = { tzOffsetSecs: 3600, kinds: ['task'] };
  return {
    rio_feed: [
      () => n.rioFeed({ ...feed, kinds: [] }),
      () => n.rioFeed({ ...feed, instances: ['a'], companies: [{ instance: 'a', companyId: 2 }] }),
      () => n.rioFeed({ ...feed, instances: null, companies: null }),
    ],
    follow_feed: [
      () => n.followFeed({ ...feed, filtro: [] }),
      () => n.followFeed({ ...feed, filtro: [{ instance: 'a', userId: 7 }], instances: ['a'], companies: null }),
    ],
    run_action: [
      act('done', {}), act('snooze', { date: '2030-01-02' }), act('assign', { user_id: 7 }),
      act('note', { body: 'hola <b>' }), act('approve', { confirmacion: 'tok' }), act('refuse', { confirmacion: 'tok' }),
      act('won', {}), act('lost', {}), act('lost', { lost_reason_id: 4 }), act('start', {}), act('open', {}),
      act('stage', { stage_id: 3 }), act('priority', { priority: '1' }),
    ],
    hold_action: [
      () => n.holdAction([n.actionRequest(UID, 'done', {})]),
      () => n.holdAction([0, 1].map((i) => ({ ...n.actionRequest(UID, 'snooze', { date: '2030-01-02' }), opId: `h:${i}` }))),
      () => n.holdAction([]),
    ],
    undo_last: [() => n.undoLast()],
    undoable: [() => n.undoable()],
    prepare_decision: [() => n.prepareDecision(UID, 'approve'), () => n.prepareDecision(UID, 'refuse')],
    item_options: [() => n.itemOptions(UID)],
    item_chatter: [() => n.itemChatter(UID)],
    set_quadrant: [() => n.setQuadrant(UID, 'do'), () => n.setQuadrant(UID, 'unclassified')],
    set_importance: [() => n.call('set_importance', { uid: UID, importance: 'important' })],
    list_people: [() => n.listPeople()],
    toggle_timer: [() => n.toggleTimer(UID, 'Escribir')],
    timer_state: [() => n.timerState()],
    parse_capture: [() => n.parseCapture('llamar a Ana mañana 10:00')],
    keep_capture_draft: [
      () => n.keepCaptureDraft({ line: 'llamar a Ana', choices: { kind: 'ticket', day: null, descripcion: 'x' }, describing: true }),
      () => n.keepCaptureDraft({ line: '', choices: {}, describing: false }),
    ],
    capture_draft: [() => n.captureDraft()],
    create_item: [
      () => n.createItem({ kind: 'task', title: 'x' }),
      () => n.createItem({ kind: 'task', title: 'x', dueDate: '2030-01-02', dueTimeMinutes: 600, projectId: 3, userId: 2, instance: 'a', descripcion: 'd' }),
    ],
    follow_state: [() => n.followState()],
    set_follow: [() => n.setFollow('a', { activo: true, personas: [7], delegado: false, sin_responsable: true })],
    sync_follow: [() => n.call('sync_follow', {})],
    sync_now: [() => n.syncNow()],
    purge_cache: [() => n.purgeCache()],
    explorar_odoo: [() => n.explorarOdoo('http://127.0.0.1:1')],
    connect_instance: [() => n.connectInstance({ url: 'http://127.0.0.1:1', db: 'd', login: 'l', apiKey: 'k' })],
    reconnect_instance: [
      () => n.reconnectInstance({ instance: 'a', url: 'http://127.0.0.1:1', db: 'd', login: 'l', apiKey: 'k' }),
      () => n.reconnectInstance({ instance: 'a', url: 'http://127.0.0.1:1', db: 'd', login: 'l', apiKey: null }),
    ],
    save_instance: [() => n.saveInstance({ instance: 'a', base_url: 'http://127.0.0.1:1', db: 'd', login: 'l', monogram: 'A' })],
    update_instance: [
      () => n.updateInstance({ instance: 'a', monogram: 'AB', color: 3, label: 'Casa' }),
      () => n.updateInstance({ instance: 'a', monogram: 'AB', color: null, label: null }),
    ],
    remove_instance: [() => n.removeInstance('a')],
    list_instances: [() => n.listInstances()],
    instance_health: [() => n.instanceHealth()],
    abrir_renovacion_key: [() => n.abrirRenovacionKey('a')],
    abrir_en_odoo: [
      () => n.abrirEnOdoo('http://127.0.0.1:1', 'modo_desarrollador'),
      () => n.abrirEnOdoo('http://127.0.0.1:1', 'seguridad'),
      () => n.abrirEnOdoo('http://127.0.0.1:1', { preferencias: { uid: 2 } }),
    ],
    set_fuente_opcional: [() => n.setFuenteOpcional('a', 'vendor_bill', true)],
    language_state: [() => n.languageState()],
    set_language: [() => n.setLanguagePreference('en'), () => n.setLanguagePreference('system')],
    orden_rio: [() => n.ordenRio()],
    set_orden_rio: [() => n.setOrdenRio('fecha'), () => n.setOrdenRio('urgencia')],
    panel_pinned: [() => n.panelPinned()],
    set_panel_pinned: [() => n.setPanelPinned(false)],
    arranque_activo: [() => n.arranqueActivo()],
    set_arranque: [() => n.setArranque(false)],
    tray_preset: [() => n.trayPreset()],
    set_tray_preset: [() => n.setTrayPreset('counter')],
    tray_rendered_title: [() => n.trayRenderedTitle()],
    check_update: [() => n.checkUpdate()],
    install_update: [() => n.installUpdate()],
    ajustes_para_telefono: [() => n.ajustesParaTelefono('dark')],
    planner_feed: [() => n.plannerFeed(3600)],
    list_projects: [() => n.listProjects()],
    default_instance: [() => n.defaultInstance()],
    resize_capture: [() => n.resizeCapture(120)],
    open_capture: [() => n.openCapture()],
    open_planner: [() => n.openPlanner()],
    close_capture: [() => n.closeCapture()],
    close_planner: [() => n.closePlanner()],
    open_settings: [() => n.openSettings()],
  };
}

// Answers that say the request itself was not understood.
const MISREAD = /argumento inválido|argumentos inválidos|comando desconocido|mensaje sin comando|sin canal/;

describe.skipIf(!hostPath)('the contract with the dispatcher', () => {
  it('reads every request the pages build', async () => {
    const misread: string[] = [];
    for (const [cmd, variants] of Object.entries(table(native))) {
      for (const [i, send] of variants.entries()) {
        try {
          await send();
        } catch (e) {
          if (MISREAD.test(String(e))) misread.push(`${cmd}#${i}: ${e}`);
        }
      }
    }
    expect(misread).toEqual([]);
  }, 120_000);

  it('fails a request the dispatcher cannot read', async () => {
    // The check itself: a wrong key is caught, whatever the module's types say.
    await expect(native.call('run_action', { op_id: 'x', uid: UID, action: 'done', params: {} } as never)).rejects.toMatch(MISREAD);
    await expect(native.call('abrir_en_odoo', { uid: UID } as never)).rejects.toMatch(MISREAD);
  });
});

describe.skipIf(!hostPath)('the test host', () => {
  const send = (path: string, body: string) =>
    fetch(base + path, { method: 'POST', body, signal: AbortSignal.timeout(10_000) }).then((r) => r.json());

  it('answers events and messages the bridge cannot read, and keeps answering calls', async () => {
    for (let i = 0; i < 12; i++) {
      expect(await (i % 2 ? send('event', JSON.stringify({ event: 'page:idle', payload: i })) : send('invoke', 'not json'))).toEqual({});
    }
    expect(await send('invoke', '{"id":3,"cmd":"rio_feed","args":{')).toEqual({ id: 3, error: '[bad_request] mensaje ilegible' });
    expect(await send('invoke', JSON.stringify({ id: 4, cmd: 'orden_rio', args: {} }))).toEqual({ id: 4, ok: 'urgencia' });
  }, 30_000);
});

