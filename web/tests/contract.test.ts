// Every request the pages build, sent through the loopback test host to the real dispatcher: a
// key the native side does not read fails here, not in front of the user. Runs when QV_WEB_HOST
// names the host program (ctest `web_contract`); skipped otherwise.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type * as Native from '../src/native';
import type { FeedResponse, Item } from '../src/feed';
import { coveredUids, HoldController, type HeldAction, type Timers } from '../src/panel/hold';
import {
  assignParams,
  decisionParams,
  feedArgs,
  lostParams,
  noteParams,
  snoozeParams,
} from '../src/panel/requests';
import { fakeOdooPath, hostPath, odooExecute, startHost, startOdoo, type OdooAccount } from './host.mjs';
import { asNativeError } from '../src/errors';
import captureEn from '../src/i18n/en/capture';
import captureEs from '../src/i18n/es/capture';

let host: ReturnType<typeof startHost> | undefined;
let odoo: ReturnType<typeof startOdoo> | undefined;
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
            .then(
              (m) => path === 'invoke' && deliver(m),
              (e) => deliver({ id: msg.id, error: String(e) }),
            );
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
  host = startHost(['--memory-keys']);
  base = await host.base;
}, 30_000);

afterAll(() => {
  host?.stop();
  odoo?.stop();
});

const UID = 'nada:project.task:1';

// Each command with every variant the pages send. `Record<CommandName, ...>` keeps the table whole:
// a command added to the module without a row here does not compile.
function table(n: typeof Native): Record<Native.CommandName, (() => Promise<unknown>)[]> {
  const act =
    <A extends Native.ActionName>(action: A, params: Native.ParamsOf<A>) =>
    () =>
      n.runAction(n.actionRequest(UID, action, params));
  const feed = { tzOffsetSecs: 3600, kinds: ['task'] };
  return {
    rio_feed: [
      () => n.rioFeed({ ...feed, kinds: [] }),
      () => n.rioFeed({ ...feed, instances: ['a'], companies: [{ instance: 'a', companyId: 2 }] }),
      () => n.rioFeed({ ...feed, instances: null, companies: null }),
    ],
    follow_feed: [
      () => n.followFeed({ ...feed, filtro: [] }),
      () =>
        n.followFeed({ ...feed, filtro: [{ instance: 'a', userId: 7 }], instances: ['a'], companies: null }),
    ],
    run_action: [
      act('done', {}),
      act('snooze', { date: '2030-01-02' }),
      act('assign', { user_id: 7 }),
      act('note', { body: 'hola <b>' }),
      act('approve', { confirmacion: 'tok' }),
      act('refuse', { confirmacion: 'tok' }),
      act('won', {}),
      act('lost', {}),
      act('lost', { lost_reason_id: 4 }),
      act('start', {}),
      act('open', {}),
      act('stage', { stage_id: 3 }),
      act('priority', { priority: '1' }),
    ],
    hold_action: [
      () => n.holdAction([n.actionRequest(UID, 'done', {})]),
      () =>
        n.holdAction(
          [0, 1].map((i) => ({ ...n.actionRequest(UID, 'snooze', { date: '2030-01-02' }), opId: `h:${i}` })),
        ),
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
      () =>
        n.keepCaptureDraft({
          line: 'llamar a Ana',
          choices: { kind: 'ticket', day: null, descripcion: 'x' },
          describing: true,
        }),
      () => n.keepCaptureDraft({ line: '', choices: {}, describing: false }),
    ],
    capture_draft: [() => n.captureDraft()],
    create_item: [
      () => n.createItem({ kind: 'task', title: 'x' }),
      () =>
        n.createItem({
          kind: 'task',
          title: 'x',
          dueDate: '2030-01-02',
          dueTimeMinutes: 600,
          projectId: 3,
          userId: 2,
          instance: 'a',
          descripcion: 'd',
        }),
    ],
    follow_state: [() => n.followState()],
    set_follow: [
      () => n.setFollow('a', { activo: true, personas: [7], delegado: false, sin_responsable: true }),
    ],
    sync_follow: [() => n.call('sync_follow', {})],
    sync_now: [() => n.syncNow()],
    purge_cache: [() => n.purgeCache()],
    explorar_odoo: [() => n.explorarOdoo('http://127.0.0.1:1')],
    connect_instance: [
      () => n.connectInstance({ url: 'http://127.0.0.1:1', db: 'd', login: 'l', apiKey: 'k' }),
    ],
    reconnect_instance: [
      () =>
        n.reconnectInstance({ instance: 'a', url: 'http://127.0.0.1:1', db: 'd', login: 'l', apiKey: 'k' }),
      () =>
        n.reconnectInstance({ instance: 'a', url: 'http://127.0.0.1:1', db: 'd', login: 'l', apiKey: null }),
    ],
    save_instance: [
      () =>
        n.saveInstance({ instance: 'a', base_url: 'http://127.0.0.1:1', db: 'd', login: 'l', monogram: 'A' }),
    ],
    update_instance: [
      () => n.updateInstance({ instance: 'a', monogram: 'AB', color: 3, label: 'Casa' }),
      () => n.updateInstance({ instance: 'a', monogram: 'AB', color: null, label: null }),
    ],
    remove_instance: [() => n.removeInstance('a')],
    kept_actions: [() => n.keptActions('a')],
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
    recordar_posicion_panel: [() => n.rememberPanelPosition()],
    arranque_activo: [() => n.arranqueActivo()],
    set_arranque: [() => n.setArranque(false)],
    tray_preset: [() => n.trayPreset()],
    set_tray_preset: [() => n.setTrayPreset('counter')],
    tray_rendered_title: [() => n.trayRenderedTitle()],
    app_version: [() => n.appVersion()],
    update_state: [() => n.updateState()],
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
// The dispatcher could not read the request: it answers bad_request, or the page had no channel.
const misread = (e: unknown) => ['bad_request', 'no_channel'].includes(asNativeError(e).code);

// What the page reads of an answer, as a type per key ("a|b" for either, a trailing "?" when it
// may be absent): the keys a renamed field on the native side would leave the page without.
type Shape = Record<string, string>;
function typeOf(v: unknown): string {
  return v === null ? 'null' : Array.isArray(v) ? 'array' : typeof v;
}
function misfits(what: string, value: unknown, shape: Shape): string[] {
  if (typeOf(value) !== 'object') return [`${what}: ${typeOf(value)}, not an object`];
  const v = value as Record<string, unknown>;
  return Object.entries(shape).flatMap(([key, want]) => {
    const optional = want.endsWith('?');
    const types = want.replace(/\?$/, '').split('|');
    if (!(key in v) || v[key] === undefined) return optional ? [] : [`${what}.${key} is missing`];
    return types.includes(typeOf(v[key])) ? [] : [`${what}.${key} is ${typeOf(v[key])}, not ${want}`];
  });
}
const OUTCOME: Shape = { op_id: 'string', uid: 'string', outcome: 'string', detail: 'string|null' };
const FEED: Shape = {
  groups: 'array',
  configured: 'boolean',
  synced: 'boolean',
  horizon_days: 'number',
  dormant: 'object|null',
  companies: 'array',
  models: 'array',
  capped: 'array?',
};
const GROUP: Shape = { key: 'string', count: 'number|null', collapsed: 'boolean', rows: 'array' };
const ITEM: Shape = {
  uid: 'string',
  kind: 'string',
  title: 'string',
  instance: 'string?',
  monogram: 'string?',
  actions: 'array?',
  folded: 'array?',
  quadrant: 'string|null?',
  importance: 'string?',
};
const PERSON: Shape = {
  instance: 'string',
  user_id: 'number',
  name: 'string',
  login: 'string|null',
  monogram: 'string',
};
const OPTIONS: Shape = { stages: 'array', priorities: 'array', lostReasons: 'array' };
const CHOICE: Shape = { id: 'number|string', label: 'string', current: 'boolean' };
const PREPARED: Shape = {
  uid: 'string',
  action: 'string',
  token: 'string',
  title: 'string',
  approval: 'object',
  alreadyDone: 'boolean',
};
const MESSAGE: Shape = { id: 'number', author: 'string|null', at: 'string|null', body: 'string' };

// The hold the panel runs, its 5 s let go at once: the requests go out as the page sends them.
function sendHeld(
  item: Item,
  action: HeldAction,
  params: Record<string, unknown>,
): Promise<Native.ActionOutcome[]> {
  return new Promise((resolve) => {
    const now: Timers = { set: () => 0, clear: () => {} };
    const hold = new HoldController(
      native.runAction,
      native.newOpId,
      () => {},
      now,
      (_, outcomes) => resolve(outcomes),
    );
    hold.hold({ uids: coveredUids(item, action), action, title: item.title, params });
    void hold.flush();
  });
}

// Items of accounts connected to the fake Odoo: the dispatcher reads every parameter of a request
// for them, and what it wrote is read back from Odoo.
describe.skipIf(!hostPath || !fakeOdooPath)(
  'requests built as the panel builds them, for a connected account',
  () => {
    let alpha: OdooAccount & { uid: number; instance: string };
    let rows: Item[] = [];
    const row = (title: string) => {
      const found = rows.find((r) => r.title === title);
      if (!found) throw new Error(`no row "${title}" in ${rows.map((r) => r.title).join(', ')}`);
      return found;
    };
    const read = async (model: string, name: string, fields: string[]) =>
      (
        await odooExecute(alpha, alpha.uid, model, 'search_read', [[['name', '=', name]]], {
          fields,
          context: { active_test: false },
        })
      )[0];
    const expectKept = (outcomes: Native.ActionOutcome[], count: number) => {
      expect(outcomes.flatMap((o, i) => misfits(`outcome ${i}`, o, OUTCOME))).toEqual([]);
      expect(outcomes.map((o) => [o.outcome, o.detail])).toEqual(Array(count).fill(['applied', null]));
    };

    beforeAll(async () => {
      odoo = startOdoo();
      const [a] = await odoo.accounts;
      const connected = await native.connectInstance({ url: a.url, db: a.db, login: a.login, apiKey: a.key });
      await native.saveInstance(connected.config);
      alpha = { ...a, uid: Number(connected.config.uid), instance: connected.config.instance };
      await native.syncNow();
      const feed: FeedResponse = await native.rioFeed(feedArgs([], null, [], 3600));
      expect(misfits('feed', feed, FEED)).toEqual([]);
      expect(feed.groups.flatMap((g, i) => misfits(`group ${i}`, g, GROUP))).toEqual([]);
      rows = feed.groups.flatMap((g) => g.rows);
      expect(rows.flatMap((r) => misfits(r.title, r, ITEM))).toEqual([]);
      expect(rows.length).toBeGreaterThan(0);
    }, 60_000);

    it('snoozes to the chosen day', async () => {
      expectKept(await sendHeld(row('Write the report'), 'snooze', snoozeParams('2030-01-02')), 1);
      expect(
        String((await read('project.task', 'Write the report', ['date_deadline'])).date_deadline),
      ).toMatch(/^2030-01-02/);
    });

    it('assigns to the person picked among those listed for the account', async () => {
      const people = await native.listPeople();
      expect(people.flatMap((x, i) => misfits(`person ${i}`, x, PERSON))).toEqual([]);
      const jose = people.find((x) => x.instance === alpha.instance && x.name === 'José Núñez');
      expect(jose).toBeDefined();
      expectKept(await sendHeld(row('Plan the fair'), 'assign', assignParams(jose!.user_id)), 1);
      expect((await read('project.task', 'Plan the fair', ['user_ids'])).user_ids).toContain(jose!.user_id);
    });

    it('marks lost with the reason picked among the record\u2019s own', async () => {
      const deal = row('Acme deal');
      const options = await native.itemOptions(deal.uid);
      expect(misfits('options', options, OPTIONS)).toEqual([]);
      expect(options.lostReasons.flatMap((c, i) => misfits(`reason ${i}`, c, CHOICE))).toEqual([]);
      const reason = options.lostReasons.find((c) => c.label === 'Too expensive');
      expect(reason).toBeDefined();
      expectKept(await sendHeld(deal, 'lost', lostParams(Number(reason!.id))), 1);
      const lead = await read('crm.lead', 'Acme deal', ['active', 'lost_reason_id']);
      expect([lead.active, lead.lost_reason_id?.[0]]).toEqual([false, Number(reason!.id)]);
    });

    it('posts a note and approves with the prepared sheet', async () => {
      const leave = rows.find((r) => r.kind === 'approval');
      expect(leave).toBeDefined();
      const note = await native.runAction(
        native.actionRequest(leave!.uid, 'note', noteParams('  revisado  ')),
      );
      expectKept([note], 1);
      const chatter = await native.itemChatter(leave!.uid);
      expect(chatter.flatMap((m, i) => misfits(`message ${i}`, m, MESSAGE))).toEqual([]);
      expect(chatter.some((m) => m.body.includes('revisado'))).toBe(true);
      const prepared = await native.prepareDecision(leave!.uid, 'approve');
      expect(misfits('prepared', prepared, PREPARED)).toEqual([]);
      expectKept(
        [await native.runAction(native.actionRequest(leave!.uid, 'approve', decisionParams(prepared.token)))],
        1,
      );
      const [state] = await odooExecute(alpha, alpha.uid, 'hr.leave', 'search_read', [[]], {
        fields: ['state'],
      });
      expect(['validate', 'validate1']).toContain(state.state);
    });
  },
);

describe.skipIf(!hostPath)('the contract with the dispatcher', () => {
  it('reads every request the pages build', async () => {
    const misreads: string[] = [];
    for (const [cmd, variants] of Object.entries(table(native))) {
      for (const [i, send] of variants.entries()) {
        try {
          await send();
        } catch (e) {
          if (misread(e)) misreads.push(`${cmd}#${i}: ${JSON.stringify(e)}`);
        }
      }
    }
    expect(misreads).toEqual([]);
  }, 120_000);

  it('fails a request the dispatcher cannot read', async () => {
    // The check itself: a wrong key is caught, whatever the module's types say.
    const refusal = (call: Promise<unknown>) =>
      call.then(
        () => null,
        (e) => e,
      );
    expect(
      misread(
        await refusal(
          native.call('run_action', { op_id: 'x', uid: UID, action: 'done', params: {} } as never),
        ),
      ),
    ).toBe(true);
    expect(misread(await refusal(native.call('abrir_en_odoo', { uid: UID } as never)))).toBe(true);
  });
});

describe.skipIf(!hostPath)('the test host', () => {
  const send = (path: string, body: string) =>
    fetch(base + path, { method: 'POST', body, signal: AbortSignal.timeout(10_000) }).then((r) => r.json());

  it('answers events and messages the bridge cannot read, and keeps answering calls', async () => {
    for (let i = 0; i < 12; i++) {
      expect(
        await (i % 2
          ? send('event', JSON.stringify({ event: 'page:idle', payload: i }))
          : send('invoke', 'not json')),
      ).toEqual({});
    }
    expect(await send('invoke', '{"id":3,"cmd":"rio_feed","args":{')).toEqual({
      id: 3,
      error: { code: 'bad_request', params: {}, text: 'mensaje ilegible' },
    });
    expect(await send('invoke', JSON.stringify({ id: 4, cmd: 'orden_rio', args: {} }))).toEqual({
      id: 4,
      ok: 'urgencia',
    });
  }, 30_000);
});

describe.skipIf(!hostPath)('the capture line’s example', () => {
  const tomorrow = () => {
    const d = new Date();
    d.setDate(d.getDate() + 1);
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  };
  // The placeholder's example, after its question, is read as a reader of its words would.
  it.each([
    [
      'en',
      captureEn,
      () => ({ title: 'Send the quote to Ana', kind: 'task', due_date: null, due_time_minutes: null }),
    ],
    [
      'es',
      captureEs,
      () => ({ title: 'Llamar a Ana', kind: 'activity', due_date: tomorrow(), due_time_minutes: 600 }),
    ],
  ])('%s', async (_, texts, expected) => {
    const placeholder = String(texts['capture.placeholder']);
    const example = placeholder.slice(placeholder.indexOf('?') + 1).trim();
    const project = /#(\S+)/.exec(example)?.[1];
    expect(await native.parseCapture(example)).toEqual({
      ...expected(),
      instance_hint: null,
      project_hint: project,
    });
  });
});
