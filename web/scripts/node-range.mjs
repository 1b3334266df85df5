// Whether a version satisfies an npm `engines` range: "||" alternatives of space-separated
// comparators (>=, >, <=, <, =, ^, ~, x-ranges and "a - b" hyphen ranges). A range this does not
// understand throws rather than passing, so that the engines check never waves a package through.

const PART = '(0|[1-9]\\d*|[xX*])';
const VERSION = new RegExp(
  `^v?${PART}(?:\\.${PART}(?:\\.${PART})?)?(?:-[0-9A-Za-z.-]+)?(?:\\+[0-9A-Za-z.-]+)?$`,
);

// A partial version: missing or wildcard parts are null.
function parse(text) {
  const m = VERSION.exec(text);
  if (!m) throw new Error(`unreadable version "${text}"`);
  const num = (s) => (s === undefined || /^[xX*]$/.test(s) ? null : Number(s));
  const parts = [num(m[1]), num(m[2]), num(m[3])];
  // "1.x.3" has no meaning: once a part is wild, the rest are.
  const wild = parts.indexOf(null);
  if (wild >= 0 && parts.slice(wild).some((p) => p !== null)) throw new Error(`unreadable version "${text}"`);
  return parts;
}

const cmp = (a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
const fill = (p) => p.map((n) => n ?? 0);

// The interval [lo, hi) of a partial version: "1.2" is >=1.2.0 <1.3.0, "1" is >=1.0.0 <2.0.0.
function span(p) {
  const lo = fill(p);
  const known = p.indexOf(null) < 0 ? 3 : p.indexOf(null);
  if (known === 0) return { lo: [0, 0, 0], hi: null };
  if (known === 3) return { lo, hi: null, exact: true };
  const hi = [...lo];
  hi[known - 1] += 1;
  for (let i = known; i < 3; i++) hi[i] = 0;
  return { lo, hi };
}

// One comparator as a test on a full version.
function comparator(text) {
  const m = /^(>=|<=|>|<|=|\^|~>?|)\s*(.+)$/.exec(text);
  if (!m) throw new Error(`unreadable comparator "${text}"`);
  const [, op, rest] = m;
  const p = parse(rest);
  const s = span(p);
  const lo = s.lo;
  switch (op) {
    case '>=':
      return (v) => cmp(v, lo) >= 0;
    case '<':
      return (v) => cmp(v, lo) < 0;
    case '>':
      if (s.exact) return (v) => cmp(v, lo) > 0;
      return s.hi ? (v) => cmp(v, s.hi) >= 0 : () => false;
    case '<=':
      if (s.exact) return (v) => cmp(v, lo) <= 0;
      return s.hi ? (v) => cmp(v, s.hi) < 0 : () => true;
    case '':
    case '=':
      if (s.exact) return (v) => cmp(v, lo) === 0;
      return (v) => cmp(v, lo) >= 0 && (!s.hi || cmp(v, s.hi) < 0);
    case '~':
    case '~>': {
      // ~1.2.3 and ~1.2 stay within 1.2; ~1 within 1.
      const hi = p[1] === null ? [lo[0] + 1, 0, 0] : [lo[0], lo[1] + 1, 0];
      return p[0] === null ? () => true : (v) => cmp(v, lo) >= 0 && cmp(v, hi) < 0;
    }
    case '^': {
      // The first non-zero part of those given may not change.
      if (p[0] === null) return () => true;
      let hi;
      if (lo[0] > 0 || p[1] === null) hi = [lo[0] + 1, 0, 0];
      else if (lo[1] > 0 || p[2] === null) hi = [0, lo[1] + 1, 0];
      else hi = [0, 0, lo[2] + 1];
      return (v) => cmp(v, lo) >= 0 && cmp(v, hi) < 0;
    }
  }
  throw new Error(`unreadable comparator "${text}"`);
}

function alternative(text) {
  const hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(text);
  if (hyphen) {
    const from = fill(parse(hyphen[1]));
    const to = span(parse(hyphen[2]));
    return (v) => cmp(v, from) >= 0 && (to.exact ? cmp(v, to.lo) <= 0 : !to.hi || cmp(v, to.hi) < 0);
  }
  // ">= 14.16" keeps its operator with its version.
  const tokens = text
    .replace(/(>=|<=|>|<|=|\^|~>?)\s+/g, '$1')
    .split(/\s+/)
    .filter(Boolean);
  if (!tokens.length) return () => true;
  const tests = tokens.map(comparator);
  return (v) => tests.every((test) => test(v));
}

export function satisfies(version, range) {
  const v = parse(version);
  if (v.includes(null)) throw new Error(`not a full version "${version}"`);
  return range
    .trim()
    .split('||')
    .map((alt) => alternative(alt.trim()))
    .some((test) => test(v));
}
