export const hostPath: string | undefined;
export const fakeOdooPath: string | undefined;
export function startHost(args?: string[]): { base: Promise<string>; stop: () => void };
export interface OdooAccount {
  name: string;
  url: string;
  db: string;
  login: string;
  key: string;
}
export function startOdoo(): { accounts: Promise<OdooAccount[]>; stop: () => void };
export function odooExecute(
  account: OdooAccount,
  uid: number,
  model: string,
  method: string,
  args: unknown[],
  kwargs?: Record<string, unknown>,
): Promise<any>;
