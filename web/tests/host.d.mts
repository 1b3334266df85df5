export const hostPath: string | undefined;
export function startHost(): { base: Promise<string>; stop: () => void };
