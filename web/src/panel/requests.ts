// The requests the panel's components send, built in one place. The contract test builds its
// requests with these same functions against a connected account, so a key the native side does
// not read fails there and not in front of the user.
import type { CompanyFilter, FeedArgs, ParamsOf } from '../native';

export const snoozeParams = (day: string): ParamsOf<'snooze'> => ({ date: day });

export const assignParams = (userId: number): ParamsOf<'assign'> => ({ user_id: userId });

// Marking lost without a reason stays possible.
export const lostParams = (reason: number | null): ParamsOf<'lost'> =>
  reason === null ? {} : { lost_reason_id: reason };

export type StageChoice = { kind: 'stage'; id: number } | { kind: 'priority'; id: string };
export type StageAction =
  { action: 'stage'; params: ParamsOf<'stage'> } | { action: 'priority'; params: ParamsOf<'priority'> };

export const stageAction = (choice: StageChoice): StageAction =>
  choice.kind === 'stage'
    ? { action: 'stage', params: { stage_id: choice.id } }
    : { action: 'priority', params: { priority: choice.id } };

export const noteParams = (text: string): ParamsOf<'note'> => ({ body: text.trim() });

export const decisionParams = (token: string): ParamsOf<'approve'> => ({ confirmacion: token });

// A chosen company is kept as "instance:companyId"; the instance may hold colons itself.
export function companyFilter(key: string): CompanyFilter {
  const at = key.lastIndexOf(':');
  return { instance: key.slice(0, at), companyId: Number(key.slice(at + 1)) };
}

// The computer's offset from UTC now, in seconds east, as the feeds take it.
export const localOffsetSecs = (): number => -new Date().getTimezoneOffset() * 60;

// The river's feed request: the chosen account as a one-element list, or every account.
export function feedArgs(
  kinds: string[],
  account: string | null,
  companies: string[],
  tzOffsetSecs: number,
): FeedArgs {
  return {
    tzOffsetSecs,
    kinds,
    instances: account ? [account] : null,
    companies: companies.length ? companies.map(companyFilter) : null,
  };
}
