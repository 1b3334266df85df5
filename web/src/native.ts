// The native commands the planner and capture surfaces call, typed over the bridge.
import { invoke } from './bridge';
import type { Company, Item } from './feed';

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

export interface Person { user_id: number; name: string; instance: string; monogram?: string }
export interface Project {
  instance: string;
  project_id: number;
  name: string;
  monogram: string;
  kind: 'project' | 'team';
  company?: string | null;
}
export interface InstanceRecord {
  instance: string;
  monogram?: string;
  color?: number | null;
  label?: string;
  company?: unknown;
  base_url?: string;
}

export interface CaptureParse {
  title: string;
  kind: string;
  due_date: string | null;
  due_time_minutes: number | null;
  instance_hint: string | null;
  project_hint: string | null;
}

export interface CreateRequest {
  kind: 'task' | 'ticket';
  title: string;
  dueDate: string | null;
  dueTimeMinutes: number | null;
  userId: number | null;
  projectId: number | null;
  instance: string | null;
  descripcion: string | null;
}

export interface ActionAnswer { outcome?: string; detail?: string }

export const plannerFeed = (tzOffsetSecs: number) => invoke<PlannerFeed>('planner_feed', { tzOffsetSecs });
export const setQuadrant = (uid: string, quadrant: string) => invoke<null>('set_quadrant', { uid, quadrant });
export const setImportance = (uid: string, importance: string) => invoke<null>('set_importance', { uid, importance });
export const runAction = (opId: string, uid: string, action: string, params: Record<string, unknown>) =>
  invoke<ActionAnswer | null>('run_action', { req: { opId, uid, action, params } });
export const listPeople = () => invoke<Person[]>('list_people', {});
export const listProjects = () => invoke<Project[]>('list_projects', {});
export const listInstances = () => invoke<InstanceRecord[]>('list_instances', {});
export const defaultInstance = () => invoke<string | null>('default_instance', {});
export const parseCapture = (text: string) => invoke<CaptureParse>('parse_capture', { text });
export const createItem = (req: CreateRequest) => invoke<unknown>('create_item', { req });
export const resizeCapture = (extra: number) => invoke<null>('resize_capture', { extra });
export const closeCapture = () => invoke<null>('close_capture', {});
export const closePlanner = () => invoke<null>('close_planner', {});
export const openCapture = () => invoke<null>('open_capture', {});
export const openSettings = () => invoke<null>('open_settings', {});
export const syncNow = () => invoke<null>('sync_now', {});
