import { describe, expect, it } from 'vitest';
import {
  buildRequest,
  chooseAccount,
  EMPTY_PARSE,
  ParseSequence,
  parseLine,
  projectKey,
  type CaptureState,
} from '../src/capture/logic';
import type { ParsedCapture, Project } from '../src/native';

const accounts = [
  { instance: 'iA', monogram: 'AC' },
  { instance: 'iB', monogram: 'BE' },
];
const project = (
  instance: string,
  id: number,
  name: string,
  kind: 'project' | 'team' = 'project',
): Project => ({ instance, project_id: id, name, monogram: instance === 'iA' ? 'AC' : 'BE', kind });
const projects = [
  project('iA', 1, 'Website'),
  project('iB', 2, 'Web shop'),
  project('iA', 3, 'Soporte', 'team'),
];
const parse = (p: Partial<ParsedCapture>): ParsedCapture => ({ ...EMPTY_PARSE, title: 'Llamar a Ana', ...p });
const state = (s: Partial<CaptureState>): CaptureState => ({
  parse: parse({}),
  choices: {},
  defaultMonogram: 'AC',
  accounts,
  projects,
  ...s,
});
const ana = { user_id: 7, name: 'Ana', instance: 'iA', monogram: 'AC', login: null };

describe('create_item request', () => {
  it('sends every key with the effective values', () => {
    expect(
      buildRequest(
        state({ parse: parse({ due_date: '2026-12-16', due_time_minutes: 600, project_hint: 'web' }) }),
      ),
    ).toEqual({
      kind: 'task',
      title: 'Llamar a Ana',
      dueDate: '2026-12-16',
      dueTimeMinutes: 600,
      userId: null,
      projectId: 1,
      instance: 'AC',
      descripcion: null,
    });
  });
  const cases: { name: string; s: Partial<CaptureState>; expect: Record<string, unknown> }[] = [
    {
      name: 'a parsed event becomes a task',
      s: { parse: parse({ kind: 'event' }) },
      expect: { kind: 'task' },
    },
    {
      name: 'a parsed activity becomes a task',
      s: { parse: parse({ kind: 'activity' }) },
      expect: { kind: 'task' },
    },
    {
      name: 'a ticket takes a team, never a project',
      s: { parse: parse({ kind: 'ticket', project_hint: 'sop' }) },
      expect: { kind: 'ticket', projectId: 3 },
    },
    {
      name: 'a cleared day sends null although the line names one',
      s: { parse: parse({ due_date: '2026-12-16' }), choices: { day: null } },
      expect: { dueDate: null },
    },
    {
      name: 'an empty description sends null',
      s: { choices: { descripcion: '   ' } },
      expect: { descripcion: null },
    },
    {
      name: 'the account hint picks the account, case aside',
      s: { parse: parse({ instance_hint: 'be', project_hint: 'web' }) },
      expect: { instance: 'BE', projectId: 2 },
    },
    {
      name: 'a hint naming no account is sent as typed',
      s: { parse: parse({ instance_hint: 'zz' }), defaultMonogram: null },
      expect: { instance: 'zz' },
    },
    {
      name: 'a project hint matching nothing is no project',
      s: { parse: parse({ project_hint: '42' }) },
      expect: { projectId: null },
    },
    {
      name: 'choosing account B drops the project and the person of A',
      s: { choices: { projectKey: projectKey(projects[0]), person: ana, account: 'BE' } },
      expect: { instance: 'BE', projectId: null, userId: null },
    },
    {
      name: 'without any account the project decides where it goes, and a person of another account stays home',
      s: { defaultMonogram: null, choices: { projectKey: projectKey(projects[1]), person: ana } },
      expect: { instance: 'BE', projectId: 2, userId: null },
    },
    {
      name: 'a chosen day keeps the parsed time',
      s: { parse: parse({ due_date: '2026-12-16', due_time_minutes: 600 }), choices: { day: '2026-12-18' } },
      expect: { dueDate: '2026-12-18', dueTimeMinutes: 600 },
    },
    {
      name: 'a cleared day sends no time either',
      s: { parse: parse({ due_date: '2026-12-16', due_time_minutes: 600 }), choices: { day: null } },
      expect: { dueDate: null, dueTimeMinutes: null },
    },
    {
      name: 'the chosen person of the account is sent',
      s: { choices: { person: ana } },
      expect: { userId: 7, instance: 'AC' },
    },
  ];
  for (const c of cases) {
    it(c.name, () => expect(buildRequest(state(c.s))).toMatchObject(c.expect));
  }
});

describe('choosing an account', () => {
  const bob = { ...ana, user_id: 9, name: 'Bob', instance: 'iB', monogram: 'BE' };
  it.each([
    { name: 'keeps a person of that account', person: ana, to: accounts[0], userId: 7 },
    { name: 'drops a person of another account', person: bob, to: accounts[0], userId: null },
  ])('$name', ({ person, to, userId }) => {
    const choices = chooseAccount({ person, projectKey: projectKey(projects[1]) }, to);
    expect(choices.projectKey).toBeUndefined();
    expect(buildRequest(state({ choices })).userId).toBe(userId);
  });
});

describe('parsing the line', () => {
  it('a blank line is the empty parse; a failed parse keeps the whole line as the title', async () => {
    expect(await parseLine('   ', () => Promise.reject('no'))).toEqual(EMPTY_PARSE);
    expect(await parseLine(' Llamar mañana ', () => Promise.reject('no'))).toEqual({
      ...EMPTY_PARSE,
      title: 'Llamar mañana',
    });
  });
  it('only the latest answer counts', () => {
    const seq = new ParseSequence();
    const first = seq.next();
    const second = seq.next();
    expect(seq.isLatest(first)).toBe(false);
    expect(seq.isLatest(second)).toBe(true);
  });
});
