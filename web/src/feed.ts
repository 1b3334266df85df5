// The feed answers as the front end reads them (rio_feed and friends).
import type { NativeError } from './errors';

export interface Approval {
  requester?: string;
  amount?: number | null;
  currency?: string;
  days?: number | null;
  dateFrom?: string;
  dateTo?: string;
  waitingSince?: string;
  canRefuse: boolean;
}

export interface DocumentDetail {
  amount?: number;
  currency?: string;
  probability?: number;
  stage?: string;
  status?: string;
  validUntil?: string;
  inOdoo?: string[];
  waitingSince?: string;
}

export interface Item {
  uid: string;
  kind: string;
  title: string;
  monogram?: string;
  instance?: string;
  color?: number | null;
  meta?: string[];
  daysOverdue?: number | null;
  dueInDays?: number | null;
  quadrant?: string | null;
  moved?: boolean;
  timeMinutes?: number | null;
  createdAt?: string | null;
  customer?: string;
  score?: number;
  why?: [string, number][];
  importance?: 'unset' | 'important' | 'notimportant';
  decideInOdoo?: string;
  source?: string;
  icon?: string;
  approval?: Approval;
  document?: DocumentDetail;
  actions?: string[];
  folded?: Item[];
  responsables?: { instance: string; userId: number; name: string }[];
  unassigned?: boolean;
  // Its connection's Odoo has no timesheet timer for it (absent while unknown).
  noTimer?: boolean;
}

export interface Group {
  key: string;
  count: number | null;
  collapsed: boolean;
  rows: Item[];
}

export interface Company {
  instance: string;
  id: number;
  name: string;
}

export interface Model {
  kind: string;
  source: string;
  icon: string;
}

export interface FeedResponse {
  groups: Group[];
  configured: boolean;
  synced: boolean;
  horizon_days: number;
  dormant: { stale_count: number; rows: Item[] } | null;
  capped?: { source: string; limit: number }[];
  companies: Company[];
  models: Model[];
  // Only each group's first rows: the whole river is still to be asked for.
  partial?: boolean;
}

// One person the follow-up view can filter by; userId 0 stands for work nobody is assigned.
export interface Persona {
  instance: string;
  userId: number;
  name: string;
  monogram: string;
  // A data URL kept by the sync, or null.
  avatar: string | null;
  unassigned?: boolean;
}

export interface FollowFeedResponse extends FeedResponse {
  estado: 'apagado' | 'activo';
  personas: Persona[];
  truncated: string[];
  // Why the last refresh did not go through; absent when it did.
  failure?: NativeError;
}

export interface Account {
  instance: string;
  monogram: string;
  color: number | null;
  name: string;
}
