// The notes sent and not yet in Odoo, by item: a conversation closed while its note was on its way
// opens again with the text, until Odoo has it (or keeps it for later).
const drafts = new Map<string, string>();

export const noteDraft = (uid: string): string => drafts.get(uid) ?? '';
export const keepNoteDraft = (uid: string, text: string): void => void drafts.set(uid, text);
// Odoo has `text`: the draft goes, unless another was written since.
export function dropNoteDraft(uid: string, text: string): void {
  if (drafts.get(uid) === text) drafts.delete(uid);
}
