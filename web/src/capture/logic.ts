// The capture line's rules that hold no view: the effective values over the parse and the user's
// choices, the request sent to create_item, and the guard that drops stale parse answers.
import type { ParsedCapture, CreateRequest, Person, Project } from '../native';
import { fold } from '../planner/logic';

export const EMPTY_PARSE: ParsedCapture = {
  title: '',
  kind: 'task',
  due_date: null,
  due_time_minutes: null,
  instance_hint: null,
  project_hint: null,
};

export interface CaptureAccount {
  instance: string;
  monogram: string;
}

export interface Choices {
  kind?: 'task' | 'ticket';
  account?: string; // monogram
  projectKey?: string; // instance + ':' + id, or '' for none
  day?: string | null; // an ISO day, or null once cleared
  person?: Person;
  descripcion?: string;
}

export const projectKey = (p: Pick<Project, 'instance' | 'project_id'>) => `${p.instance}:${p.project_id}`;

// What the capture creates is a task or a ticket: any other parsed kind becomes a task.
export function effectiveKind(choices: Choices, parse: ParsedCapture): 'task' | 'ticket' {
  if (choices.kind) return choices.kind;
  return parse.kind === 'ticket' ? 'ticket' : 'task';
}

export function effectiveDay(choices: Choices, parse: ParsedCapture): string | null {
  return choices.day !== undefined ? choices.day : parse.due_date;
}

// The day and time the token shows and create_item receives: the parsed time goes with whichever
// day is effective, and with no day there is no time to send.
export function effectiveDue(
  choices: Choices,
  parse: ParsedCapture,
): { day: string | null; minutes: number | null } {
  const day = effectiveDay(choices, parse);
  return { day, minutes: day ? parse.due_time_minutes : null };
}

// The first of the choice, the parsed hint and the default that names an account.
export function effectiveAccount(
  choices: Choices,
  parse: ParsedCapture,
  defaultMonogram: string | null,
  accounts: CaptureAccount[],
): CaptureAccount | null {
  for (const m of [choices.account, parse.instance_hint, defaultMonogram]) {
    if (!m) continue;
    const found = accounts.find((a) => a.monogram.toLowerCase() === m.toLowerCase());
    if (found) return found;
  }
  return null;
}

export function projectChoices(
  projects: Project[],
  kind: 'task' | 'ticket',
  account: CaptureAccount | null,
): Project[] {
  const wanted = kind === 'ticket' ? 'team' : 'project';
  return projects.filter((p) => p.kind === wanted && (!account || p.instance === account.instance));
}

// The chosen entry while it is still offered; else the first whose name holds the parsed hint.
export function effectiveProject(choices: Choices, parse: ParsedCapture, list: Project[]): Project | null {
  if (choices.projectKey !== undefined) {
    if (choices.projectKey === '') return null;
    const chosen = list.find((p) => projectKey(p) === choices.projectKey);
    if (chosen) return chosen;
  }
  const hint = parse.project_hint?.trim();
  if (!hint) return null;
  const h = fold(hint);
  return list.find((p) => fold(p.name).includes(h)) ?? null;
}

export function effectivePerson(choices: Choices, account: CaptureAccount | null): Person | null {
  const person = choices.person;
  if (!person) return null;
  if (account && person.instance !== account.instance) return null;
  return person;
}

// Choosing an account drops the project (it was resolved for another list) and the person only
// when the person belongs to another account.
export function chooseAccount(choices: Choices, account: CaptureAccount): Choices {
  const person = choices.person && choices.person.instance === account.instance ? choices.person : undefined;
  return { ...choices, account: account.monogram, projectKey: undefined, person };
}

export interface CaptureState {
  parse: ParsedCapture;
  choices: Choices;
  defaultMonogram: string | null;
  accounts: CaptureAccount[];
  projects: Project[];
}

// The request create_item receives. The account it goes to is the effective one, else the
// account of the chosen project or person; a project or person of any other account is not sent,
// so that no id of one Odoo reaches another.
export function buildRequest(s: CaptureState): CreateRequest {
  const kind = effectiveKind(s.choices, s.parse);
  const account = effectiveAccount(s.choices, s.parse, s.defaultMonogram, s.accounts);
  const project = effectiveProject(s.choices, s.parse, projectChoices(s.projects, kind, account));
  const person = effectivePerson(s.choices, account);
  const target =
    account ??
    s.accounts.find((a) => a.instance === project?.instance) ??
    s.accounts.find((a) => a.instance === person?.instance) ??
    null;
  const belongs = (instance: string | undefined) => !target || instance === target.instance;
  const descripcion = s.choices.descripcion ?? '';
  const due = effectiveDue(s.choices, s.parse);
  return {
    kind,
    title: s.parse.title,
    dueDate: due.day,
    dueTimeMinutes: due.minutes,
    userId: person && belongs(person.instance) ? person.user_id : null,
    projectId: project && belongs(project.instance) ? project.project_id : null,
    instance: target ? target.monogram : s.parse.instance_hint,
    descripcion: descripcion.trim() === '' ? null : descripcion,
  };
}

// Each parse is numbered; an answer is taken only while it is the latest asked for.
export class ParseSequence {
  private last = 0;
  next(): number {
    return ++this.last;
  }
  isLatest(n: number): boolean {
    return n === this.last;
  }
}

// The parse of `text`: empty for a blank line, the raw line as the title when the parser fails.
export async function parseLine(
  text: string,
  parse: (t: string) => Promise<ParsedCapture>,
): Promise<ParsedCapture> {
  if (text.trim() === '') return EMPTY_PARSE;
  try {
    return await parse(text);
  } catch {
    return { ...EMPTY_PARSE, title: text.trim() };
  }
}
