// The filter model of a view: account, companies, types and persons.
import type { Account, Company, Item, Model } from './feed';
import { KEYS, readFiltroCompania, readFiltroInstancia, write, type View } from './prefs';

export interface Choices {
  account: string | null;
  companies: string[];
  types: string[];
  persons: string[];
}

export const NO_CHOICES: Choices = { account: null, companies: [], types: [], persons: [] };

// A company key splits at its last ":" into a non-empty instance and a whole number.
export function parseCompanyKey(key: string): { instance: string; id: number } | null {
  const at = key.lastIndexOf(':');
  if (at <= 0) return null;
  const id = key.slice(at + 1);
  if (!/^-?\d+$/.test(id)) return null;
  return { instance: key.slice(0, at), id: Number(id) };
}

export const companyKey = (c: Pick<Company, 'instance' | 'id'>) => `${c.instance}:${c.id}`;

export function effectiveAccount(stored: string | null, accounts: Account[]): string | null {
  if (accounts.length < 2 || stored === null) return null;
  return accounts.some((a) => a.instance === stored) ? stored : null;
}

export function effectiveCompanies(stored: string[], account: string | null, companies: Company[]): string[] {
  const pool = account === null ? companies : companies.filter((c) => c.instance === account);
  if (pool.length < 2) return [];
  const known = new Set(pool.map(companyKey));
  return stored.filter((k) => parseCompanyKey(k) !== null && known.has(k));
}

// Choosing an account drops the stored companies of the other accounts.
export function chooseAccount(choices: Choices, account: string | null): Choices {
  const companies =
    account === null
      ? choices.companies
      : choices.companies.filter((k) => parseCompanyKey(k)?.instance === account);
  return { ...choices, account, companies };
}

export function companyMatch(
  row: { instance?: string; companyId?: number | null },
  companies: string[],
): boolean {
  if (!companies.length) return true;
  return companies.some((k) => {
    const key = parseCompanyKey(k);
    return (
      key !== null && key.instance === row.instance && (row.companyId == null || row.companyId === key.id)
    );
  });
}

const BASIC = ['task', 'ticket', 'event', 'activity'];
const FAMILY_ORDER = ['approval', 'commercial', 'operations'];
const SOURCE_ORDER = [
  'approval_request',
  'leave',
  'allocation',
  'expense',
  'expense_sheet',
  'purchase_approval',
  'sign',
  'opportunity',
  'quotation',
  'purchase',
  'receivable',
  'manufacturing',
  'maintenance',
  'vendor_bill',
];
const rank = (list: string[], v: string) => (list.includes(v) ? list.indexOf(v) : list.length);

export function typeList(basic: string[], models: Model[], active: string[]): string[] {
  const sources = [...new Map(models.filter((m) => m.source).map((m) => [m.source, m])).values()].sort(
    (a, b) =>
      rank(FAMILY_ORDER, a.kind) - rank(FAMILY_ORDER, b.kind) ||
      rank(SOURCE_ORDER, a.source) - rank(SOURCE_ORDER, b.source) ||
      (a.source < b.source ? -1 : a.source > b.source ? 1 : 0),
  );
  const out = [...basic, ...sources.map((m) => m.source).filter((s) => !basic.includes(s))];
  for (const key of active) if (!out.includes(key)) out.push(key);
  return out;
}

export const PANEL_BASIC_TYPES = BASIC;

export function typeMatch(row: Pick<Item, 'kind' | 'source'>, types: string[]): boolean {
  return !types.length || types.includes(row.kind) || (!!row.source && types.includes(row.source));
}

export function activeCount(c: Choices): number {
  return (
    (c.account !== null ? 1 : 0) +
    (c.companies.length ? 1 : 0) +
    (c.types.length ? 1 : 0) +
    (c.persons.length ? 1 : 0)
  );
}

// Ctrl+Left/Right: "all", then each account in order, wrapping around.
export function cycleAccount(current: string | null, accounts: Account[], step: 1 | -1): string | null {
  if (accounts.length < 2) return current;
  const ring: (string | null)[] = [null, ...accounts.map((a) => a.instance)];
  const at = Math.max(0, ring.indexOf(current));
  return ring[(at + step + ring.length) % ring.length];
}

// Ctrl+digit: 0 is "all", n the n-th account; undefined when the key does nothing.
export function digitAccount(digit: number, accounts: Account[]): string | null | undefined {
  if (accounts.length < 2 || digit > accounts.length) return undefined;
  return digit === 0 ? null : accounts[digit - 1].instance;
}

// The account a Ctrl/Cmd key picks (Left/Right cycle, a digit names one); undefined when the key
// picks nothing.
export function accountForKey(
  key: string,
  current: string | null,
  accounts: Account[],
): string | null | undefined {
  if (accounts.length < 2) return undefined;
  if (key === 'ArrowLeft' || key === 'ArrowRight')
    return cycleAccount(current, accounts, key === 'ArrowRight' ? 1 : -1);
  return /^[0-9]$/.test(key) ? digitAccount(Number(key), accounts) : undefined;
}

export function clearChoices(): Choices {
  return { ...NO_CHOICES };
}

// A view's account and companies survive restarts, each view under its own key; types do not.
export function storedChoices(view: View): Choices {
  return {
    account: readFiltroInstancia()[view] ?? null,
    companies: readFiltroCompania()[view] ?? [],
    types: [],
    persons: [],
  };
}

export function saveChoices(view: View, c: Choices) {
  const inst = readFiltroInstancia();
  if (c.account) inst[view] = c.account;
  else delete inst[view];
  write(KEYS.instancia, JSON.stringify(inst));
  const comp = readFiltroCompania();
  if (c.companies.length) comp[view] = c.companies;
  else delete comp[view];
  write(KEYS.compania, JSON.stringify(comp));
}
