import { describe, expect, it } from 'vitest';
import { satisfies } from '../scripts/node-range.mjs';

describe('engines.node ranges against a Node version', () => {
  const cases: [string, string, boolean][] = [
    ['18.19.0', '>=18', true],
    ['18.19.0', '>= 14.16', true],
    ['18.19.0', '>=18.13', true],
    ['18.19.0', '>=18.20', false],
    ['18.19.0', '>=20.0.0', false],
    ['18.19.0', '>18.19.0', false],
    ['18.19.0', '>18.18', true],
    ['18.19.0', '>18', false],
    ['18.19.0', '<=18', true],
    ['18.19.0', '<18.19.0', false],
    ['18.19.0', '^18.0.0 || >=20.0.0', true],
    ['18.19.0', '^18.20.0 || >=20.0.0', false],
    ['18.19.0', '^20.19.0 || ^22.12.0 || >=23', false],
    ['18.19.0', '^10 || ^12 || ^13.7 || ^14 || >=15.0.1', true],
    ['18.19.0', '^8.16.0 || ^10.6.0 || >=11.0.0', true],
    ['18.19.0', '^16', false],
    ['0.2.5', '^0.2.3', true],
    ['0.3.0', '^0.2.3', false],
    ['0.0.4', '^0.0.3', false],
    ['18.19.0', '~18.19.1', false],
    ['18.19.0', '~18', true],
    ['18.19.0', '18.x', true],
    ['18.19.0', '16.x || 20.x', false],
    ['18.19.0', '*', true],
    ['18.19.0', '', true],
    ['18.19.0', '>=16 <18.19', false],
    ['18.19.0', '>=16 <19', true],
    ['18.19.0', '14 - 18', true],
    ['18.19.0', '14 - 18.18', false],
    ['18.19.0', '=18.19.0', true],
  ];
  it.each(cases)('%s in "%s" is %s', (version, range, expected) => {
    expect(satisfies(version, range)).toBe(expected);
  });
  it('refuses what it cannot read instead of passing it', () => {
    for (const range of ['>=node18', 'latest', '18.x.1', '>=18 <'])
      expect(() => satisfies('18.19.0', range)).toThrow();
  });
});
