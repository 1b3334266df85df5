// A dictionary entry: a text, or plural forms of which "other" is always present.
export type Plural = {
  zero?: string;
  one?: string;
  two?: string;
  few?: string;
  many?: string;
  other: string;
};
export type Entry = string | Plural;
export type Dictionary = Record<string, Entry>;
export type Locale = 'es' | 'en';
