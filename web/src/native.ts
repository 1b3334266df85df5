// Every command the pages send to the native side, with its arguments and its answer typed as
// the dispatcher reads and writes them. Nothing else calls `invoke`: a wrong key here fails the
// contract test against the real dispatcher instead of failing silently in front of the user.
import { emit, invoke, listen } from './bridge';
import { asNativeError, type NativeError } from './errors';
import type { Company, FeedResponse, FollowFeedResponse, Item } from './feed';
import type { Ajuste, InstanceRecord, Probe } from './settings/logic';

export type { Ajuste, InstanceRecord, Probe };

// ---- the write path ----

export type ActionName =
  | 'done'
  | 'snooze'
  | 'stage'
  | 'priority'
  | 'assign'
  | 'note'
  | 'reply'
  | 'open'
  | 'join'
  | 'goto'
  | 'approve'
  | 'refuse'
  | 'won'
  | 'lost'
  | 'start'
  | 'close'
  | 'escalate'
  | 'rsvp_yes'
  | 'rsvp_no'
  | 'rsvp_maybe'
  | 'timer'
  | 'timer_start'
  | 'timer_stop';

// What each action reads from `params`; the others take none.
export interface ActionParams {
  snooze: { date: string };
  stage: { stage_id: number };
  priority: { priority: string };
  assign: { user_id: number };
  note: { body: string };
  reply: { body: string };
  approve: { confirmacion: string };
  refuse: { confirmacion: string };
  lost: { lost_reason_id?: number };
}
export type ParamsOf<A extends ActionName> = A extends keyof ActionParams
  ? ActionParams[A]
  : Record<string, never>;

export interface ActionRequest<A extends ActionName = ActionName> {
  opId: string;
  uid: string;
  action: A;
  params: ParamsOf<A>;
}

export type Outcome = 'applied' | 'already_done' | 'gone' | 'queued' | 'not_allowed' | 'failed';

export interface ActionOutcome {
  op_id: string;
  uid: string;
  outcome: Outcome;
  detail: string | null;
  // Why it failed or was not allowed; present only then.
  error?: NativeError;
}

export { outcomeError } from './errors';

// Outcomes after which the item no longer waits for the user.
export const settled = (o: Outcome) => o === 'applied' || o === 'already_done' || o === 'gone';

export const newOpId = () => (crypto.randomUUID ? crypto.randomUUID() : `${Date.now()}-${Math.random()}`);

export function actionRequest<A extends ActionName>(
  uid: string,
  action: A,
  params: ParamsOf<A>,
): ActionRequest<A> {
  return { opId: newOpId(), uid, action, params };
}

// The connection a uid belongs to ("instance:model:id").
export const uidInstance = (uid: string) => (uid.includes(':') ? uid.slice(0, uid.indexOf(':')) : '');

export interface Undoable {
  op_id: string;
  uid: string;
  action: string;
  title: string;
}

export interface OptionChoice {
  id: number | string;
  label: string;
  current: boolean;
}
export interface ItemOptions {
  stages: OptionChoice[];
  priorities: OptionChoice[];
  lostReasons: OptionChoice[];
}

export interface Prepared {
  uid: string;
  action: 'approve' | 'refuse';
  token: string;
  source: string;
  icon: string;
  title: string;
  approval: NonNullable<Item['approval']>;
  irreversible: boolean;
  alreadyDone: boolean;
}

export interface ChatterMessage {
  id: number;
  author: string | null;
  at: string | null;
  body: string;
}

export interface Person {
  instance: string;
  user_id: number;
  name: string;
  login: string | null;
  monogram: string;
}

// ---- feeds ----

export interface CompanyFilter {
  instance: string;
  companyId: number;
}
export interface FeedArgs {
  tzOffsetSecs: number;
  kinds: string[];
  instances?: string[] | null;
  companies?: CompanyFilter[] | null;
  // rio_feed only: at most this many rows of each group (the answer then says `partial`).
  firstRows?: number;
}
export interface FollowFeedArgs extends FeedArgs {
  filtro: { instance: string; userId: number }[];
}

// ---- capture and timer ----

export interface ParsedCapture {
  title: string;
  kind: string;
  due_date: string | null;
  due_time_minutes: number | null;
  instance_hint: string | null;
  project_hint: string | null;
}
// What the capture had in hand: the line, the choices made over its parse, the description open.
// An empty line with no choice but the account is nothing to give back.
export interface CaptureDraft {
  line: string;
  choices: object;
  describing: boolean;
}
// An absent field and a null one read the same on the native side.
export interface NewItemRequest {
  kind: 'task' | 'ticket' | 'event' | 'activity';
  title: string;
  dueDate?: string | null;
  dueTimeMinutes?: number | null;
  userId?: number | null;
  projectId?: number | null;
  descripcion?: string | null;
  instance?: string | null;
}
// What the capture sends: every field present, a task or a ticket.
export type CreateRequest = Required<NewItemRequest> & { kind: 'task' | 'ticket' };
export interface Project {
  instance: string;
  project_id: number;
  name: string;
  monogram: string;
  kind: 'project' | 'team';
  company?: string | null;
}
export interface TimerState {
  uid: string | null;
  title: string | null;
  elapsed_secs: number;
  needs_review: boolean;
}

// ---- planner ----

export interface PlannerRow extends Item {
  quadrant: 'do' | 'schedule' | 'delegate' | 'drop' | 'unclassified';
  instance?: string;
  companyId?: number | null;
}
export interface PlannerFeed {
  rows: PlannerRow[];
  kinds: string[];
  monograms?: Record<string, string>;
  companies?: Company[];
}

// ---- connections ----

export interface Connected {
  config: InstanceRecord;
  server_version: string;
  server_notice: string | null;
  company: string;
  tz: string;
}
export interface ReconnectArgs {
  instance: string;
  url: string;
  db: string;
  login: string;
  apiKey?: string | null;
  // Another login than the stored one drops the old one's kept actions: only once the user said so.
  dropKept?: boolean;
}
export interface UpdateInstanceArgs {
  instance: string;
  monogram: string;
  color?: number | null;
  label?: string | null;
}
export interface Health {
  offline: boolean;
  failing: string[];
  credential_blocked: string[];
  key_refused: string[];
  // Accounts whose keys were not read: this data folder's identity file (identity_file) could not be read.
  identity_unreadable?: string[];
  identity_file?: string | null;
  other_database?: string[]; // another Odoo database answers at the account's address
  disk_full?: string[]; // accounts whose last round could not be saved: the disk is full
  // Sources Odoo failed in a round that otherwise went through: their rows are the last read's.
  sources_failed?: { account: string; source: string }[];
  disabled_sources: string[];
  key_expires_in_days: number | null;
  key_expiring_soon: boolean;
  key_expiring_instance: string | null;
  old_servers: string[];
  server_notice: string | null;
  // What this start could not read of the settings file, and where the file as it was is kept.
  settings_set_aside?: SettingsSetAside | null;
}
export interface SettingsSetAside {
  whole: boolean;
  what: { key: string; index: number | null; name: string | null }[];
  copy: string | null;
}
// The accounts a Sync now could not sync, by initials and cause.
export interface SyncReport {
  unreached: string[];
  key_refused: string[];
  credential_blocked: string[];
  identity_unreadable?: string[];
  identity_file?: string | null;
  disk_full: string[];
  other_database?: string[];
  // Sources Odoo failed in a round that otherwise went through: their rows are the last read.
  sources_failed?: { account: string; source: string }[];
  no_accounts?: boolean; // no account is connected: there was nothing to sync
}
export type Destino = 'modo_desarrollador' | 'seguridad' | { preferencias: { uid: number } };

// ---- follow-up ----

export interface FollowEntry {
  instance: string;
  grupos: Record<string, boolean> | null;
  disponible: boolean;
  tareas: boolean;
  tickets: boolean;
  sin_responsable: boolean;
  ajuste: Ajuste;
  tope_personas: number;
}

export interface PhoneCode {
  svg: string;
  cuentas: string[];
  excluidas: { siglas: string; motivo: string }[];
  caduca: number;
}

// The commands, by name: `args` as the dispatcher reads them, `answer` as it writes them.
export interface Commands {
  rio_feed: { args: FeedArgs; answer: FeedResponse };
  follow_feed: { args: FollowFeedArgs; answer: FollowFeedResponse };
  run_action: { args: { req: ActionRequest }; answer: ActionOutcome };
  hold_action: { args: { reqs: ActionRequest[] }; answer: null };
  undo_last: { args: Record<string, never>; answer: ActionOutcome };
  undoable: { args: Record<string, never>; answer: Undoable | null };
  prepare_decision: { args: { uid: string; action: 'approve' | 'refuse' }; answer: Prepared };
  item_options: { args: { uid: string }; answer: ItemOptions };
  item_chatter: { args: { uid: string }; answer: ChatterMessage[] };
  set_quadrant: { args: { uid: string; quadrant: string }; answer: null };
  set_importance: { args: { uid: string; importance: 'unset' | 'important' | 'notimportant' }; answer: null };
  list_people: { args: Record<string, never>; answer: Person[] };
  toggle_timer: { args: { uid: string; title: string }; answer: unknown };
  timer_state: { args: Record<string, never>; answer: TimerState };
  parse_capture: { args: { text: string }; answer: ParsedCapture };
  keep_capture_draft: { args: { draft: CaptureDraft }; answer: null };
  capture_draft: { args: Record<string, never>; answer: CaptureDraft | null };
  create_item: { args: { req: NewItemRequest }; answer: string };
  follow_state: { args: Record<string, never>; answer: FollowEntry[] };
  set_follow: { args: { instance: string; ajuste: Ajuste }; answer: Ajuste };
  sync_follow: { args: Record<string, never>; answer: unknown };
  sync_now: { args: Record<string, never>; answer: SyncReport };
  purge_cache: { args: Record<string, never>; answer: null };
  explorar_odoo: { args: { url: string }; answer: Probe };
  connect_instance: { args: { url: string; db: string; login: string; apiKey: string }; answer: Connected };
  reconnect_instance: { args: ReconnectArgs; answer: unknown };
  save_instance: { args: { config: InstanceRecord }; answer: unknown };
  update_instance: { args: UpdateInstanceArgs; answer: unknown };
  remove_instance: {
    args: { instance: string };
    answer: { credential_left?: boolean; older_key_kept?: boolean };
  };
  kept_actions: { args: { instance: string }; answer: number };
  list_instances: { args: Record<string, never>; answer: InstanceRecord[] };
  instance_health: { args: Record<string, never>; answer: Health };
  abrir_renovacion_key: { args: { instancia: string }; answer: null };
  abrir_en_odoo: { args: { baseUrl: string; destino: Destino }; answer: null };
  set_fuente_opcional: { args: { instance: string; fuente: string; encendida: boolean }; answer: string[] };
  language_state: {
    args: Record<string, never>;
    answer: { preference?: string; resolved?: string; system_supported?: boolean };
  };
  set_language: { args: { preference: 'system' | 'es' | 'en' }; answer: unknown };
  orden_rio: { args: Record<string, never>; answer: 'urgencia' | 'fecha' };
  set_orden_rio: { args: { orden: 'urgencia' | 'fecha' }; answer: null };
  panel_pinned: { args: Record<string, never>; answer: boolean };
  set_panel_pinned: { args: { pinned: boolean }; answer: null };
  recordar_posicion_panel: { args: Record<string, never>; answer: null };
  arranque_activo: { args: Record<string, never>; answer: boolean };
  set_arranque: { args: { activo: boolean }; answer: null };
  tray_preset: { args: Record<string, never>; answer: string };
  set_tray_preset: { args: { preset: 'live' | 'counter' | 'glyph' }; answer: string };
  tray_rendered_title: { args: Record<string, never>; answer: string };
  app_version: { args: Record<string, never>; answer: string };
  update_state: { args: Record<string, never>; answer: UpdateState };
  check_update: {
    args: Record<string, never>;
    answer: { hay?: boolean; version?: string; notas?: string | null };
  };
  install_update: { args: Record<string, never>; answer: unknown };
  ajustes_para_telefono: { args: { tema: string }; answer: PhoneCode };
  planner_feed: { args: { tzOffsetSecs: number }; answer: PlannerFeed };
  list_projects: { args: Record<string, never>; answer: Project[] };
  default_instance: { args: Record<string, never>; answer: string | null };
  resize_capture: { args: { extra: number }; answer: null };
  open_capture: { args: Record<string, never>; answer: null };
  open_planner: { args: Record<string, never>; answer: null };
  close_capture: { args: Record<string, never>; answer: null };
  close_planner: { args: Record<string, never>; answer: null };
  open_settings: { args: Record<string, never>; answer: null };
}
export type CommandName = keyof Commands;

export function call<C extends CommandName>(
  cmd: C,
  args: Commands[C]['args'],
  timeoutMs?: number | null,
): Promise<Commands[C]['answer']> {
  return invoke<Commands[C]['answer']>(cmd, args as Record<string, unknown>, timeoutMs);
}

const none = {} as Record<string, never>;

// ---- the calls the pages make ----

export const runAction = (req: ActionRequest) => call('run_action', { req });
// The requests a held action will send, kept by the native side in case this page dies first;
// none once it is undone. Those sent through runAction stop being held there.
export const holdAction = (reqs: ActionRequest[]) => call('hold_action', { reqs });
export const undoLast = () => call('undo_last', none);
export const undoable = () => call('undoable', none);
export const prepareDecision = (uid: string, action: 'approve' | 'refuse') =>
  call('prepare_decision', { uid, action });
export const itemOptions = (uid: string) => call('item_options', { uid });
export const itemChatter = (uid: string) => call('item_chatter', { uid });
export const setQuadrant = (uid: string, quadrant: string) => call('set_quadrant', { uid, quadrant });
export const setImportance = (uid: string, importance: 'unset' | 'important' | 'notimportant') =>
  call('set_importance', { uid, importance });
export const listPeople = () => call('list_people', none);
export const toggleTimer = (uid: string, title: string) => call('toggle_timer', { uid, title });
export const timerState = () => call('timer_state', none);
export const parseCapture = (text: string) => call('parse_capture', { text });
// The line being typed and the choices made, kept by the native side for a page loaded again.
export const keepCaptureDraft = (draft: CaptureDraft) => call('keep_capture_draft', { draft });
export const captureDraft = () => call('capture_draft', none);
export const createItem = (req: NewItemRequest) => call('create_item', { req });

export const rioFeed = (args: FeedArgs) => call('rio_feed', args);
export const followFeed = (args: FollowFeedArgs) => call('follow_feed', args);
export const followState = () => call('follow_state', none);
export const syncFollow = () => call('sync_follow', none);
export const setFollow = (instance: string, ajuste: Ajuste) => call('set_follow', { instance, ajuste });
export const syncNow = () => call('sync_now', none);
export const purgeCache = () => call('purge_cache', none);

export const explorarOdoo = (url: string) => call('explorar_odoo', { url });
export const connectInstance = (args: Commands['connect_instance']['args']) => call('connect_instance', args);
export const reconnectInstance = (args: ReconnectArgs) => call('reconnect_instance', args);
export const saveInstance = (config: InstanceRecord) => call('save_instance', { config });
export const updateInstance = (args: UpdateInstanceArgs) => call('update_instance', args);
export const removeInstance = (instance: string) => call('remove_instance', { instance });
// The account's actions kept for Odoo that disconnecting drops.
export const keptActions = (instance: string) => call('kept_actions', { instance });
export const listInstances = () => call('list_instances', none);
export const instanceHealth = () => call('instance_health', none);
export const abrirRenovacionKey = (instancia: string) => call('abrir_renovacion_key', { instancia });
// Opens a page of a connected Odoo, or of the address the last probe answered.
export const abrirEnOdoo = (baseUrl: string, destino: Destino) => call('abrir_en_odoo', { baseUrl, destino });
export const setFuenteOpcional = (instance: string, fuente: string, encendida: boolean) =>
  call('set_fuente_opcional', { instance, fuente, encendida });

export const plannerFeed = (tzOffsetSecs: number) => call('planner_feed', { tzOffsetSecs });
export const listProjects = () => call('list_projects', none);
export const defaultInstance = () => call('default_instance', none);
export const resizeCapture = (extra: number) => call('resize_capture', { extra });
export const openCapture = () => call('open_capture', none);
export const openPlanner = () => call('open_planner', none);
export const closeCapture = () => call('close_capture', none);
export const closePlanner = () => call('close_planner', none);
export const openSettings = () => call('open_settings', none);

export const languageState = () => call('language_state', none);
export const setLanguagePreference = (preference: 'system' | 'es' | 'en') =>
  call('set_language', { preference });
export const ordenRio = () => call('orden_rio', none);
export const setOrdenRio = (orden: 'urgencia' | 'fecha') => call('set_orden_rio', { orden });
export const panelPinned = () => call('panel_pinned', none);
export const setPanelPinned = (pinned: boolean) => call('set_panel_pinned', { pinned });
export const rememberPanelPosition = () => call('recordar_posicion_panel', none);
export const arranqueActivo = () => call('arranque_activo', none);
export const setArranque = (activo: boolean) => call('set_arranque', { activo });
export const trayPreset = () => call('tray_preset', none);
export const setTrayPreset = (preset: 'live' | 'counter' | 'glyph') => call('set_tray_preset', { preset });
export const trayRenderedTitle = () => call('tray_rendered_title', none);
export const appVersion = () => call('app_version', none);
export const updateState = () => call('update_state', none);
// The last check for updates that failed (at: UTC, RFC 3339), until one goes through.
export interface UpdateState {
  last_failure: { at: string; error: NativeError } | null;
}
// An install waits on the update server twice (its check, then the download, each with its own
// time limit) and ends with a restart when it works: the page waits for its answer, never
// calling failed an install that may still succeed.
export const installUpdate = () => call('install_update', none, null);
// Asked once at start: an offer found before this page listened still shows.
export const checkUpdate = async (): Promise<UpdateAvailable | null> => {
  const offer = asUpdate(await call('check_update', none));
  if (offer) lastUpdate = offer;
  return offer;
};
// install_update's answer when the program belongs to the system's package manager.
export const isSystemPackage = (e: unknown) => asNativeError(e).code === 'update_system_package';
export const ajustesParaTelefono = (tema: string) => call('ajustes_para_telefono', { tema });

// ---- events ----

export type NativeEvent =
  | 'sync:done'
  | 'sync:failed'
  | 'sync:hint'
  | 'follow:done'
  | 'panel:shown'
  | 'panel:settings'
  | 'panel:hidden'
  | 'timer:changed'
  | 'update:available'
  | 'i18n:changed'
  | 'action:failed'
  | 'action:lost';
// A kept action that left the queue undone at a replay: which, on what, and why.
export interface KeptFailure {
  action: string;
  title: string;
  error?: NativeError;
  given_up?: boolean;
  words?: string; // a note's first words
  quit?: boolean; // told at a start: the last run ended before it was confirmed or done
  unconfirmed?: boolean; // with quit: Odoo did not answer it, rather than refused it
}
export interface UpdateAvailable {
  hay?: boolean;
  version: string;
  notas?: string | null;
}

export const on = (event: NativeEvent, handler: (payload: unknown) => void) => listen(event, handler);
const asUpdate = (p: unknown): UpdateAvailable | null => {
  const u = p as Partial<UpdateAvailable> | null;
  return u && u.hay !== false && typeof u.version === 'string' && u.version ? (u as UpdateAvailable) : null;
};
// The updater announces once per check: a screen opened later still shows the last offer.
let lastUpdate: UpdateAvailable | null = null;
listen('update:available', (p) => {
  lastUpdate = asUpdate(p) ?? lastUpdate;
});
export const latestUpdate = () => lastUpdate;
export const onUpdateAvailable = (handler: (u: UpdateAvailable) => void) =>
  listen('update:available', (p) => {
    const u = asUpdate(p);
    if (u) handler(u);
  });

// Events the page sends: to the shell, or to every window.
export const closePanel = () => emit('panel:close');
export const startPanelDrag = () => emit('panel:drag');
export const panelPainted = () => emit('panel:painted');
export const send = (event: string, payload: unknown = null) => emit(event, payload);

// An outcome whose surface went away while its request was on its way (a window hidden, a dialog
// closed): every page hears it, the panel says it in its action line, and the desktop says it when
// no panel is on screen. `text` is written in the user's language, with what it was about.
export interface LostOutcome {
  id: string;
  text: string;
}
let lostSeq = 0;
export const tellLost = (text: string) =>
  emit('action:lost', { id: `${Date.now()}-${Math.random().toString(36).slice(2)}-${++lostSeq}`, text });
export const asLostOutcome = (p: unknown): LostOutcome | null => {
  const l = p as Partial<LostOutcome> | null;
  return l && typeof l.id === 'string' && typeof l.text === 'string' && l.text ? (l as LostOutcome) : null;
};
