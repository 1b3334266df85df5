import { describe, expect, it } from 'vitest';
import { error_key, mensaje_de_error } from '../src/errors';
import { DICTIONARIES, lookup, placeholders } from '../src/i18n/lookup';
import type { Locale } from '../src/i18n/types';
import {
  readFiltroCompania, readFiltroInstancia, readLanguage, readPlanAncho, readPlegados, readTheme,
  resolveLanguage, systemLanguageSupported, type KeyValueStore,
} from '../src/prefs';

const store = (values: Record<string, string>): KeyValueStore => ({
  getItem: (k) => (k in values ? values[k] : null),
  setItem: () => {},
});
const throwing: KeyValueStore = {
  getItem: () => { throw new Error('denied'); },
  setItem: () => { throw new Error('denied'); },
};

describe('mensaje_de_error', () => {
  const cases: [string, Locale, string][] = [
    ['[key_expired] la clave caducó', 'en', 'The Odoo API key has expired. Create a new one in Odoo and paste it in Settings.'],
    ['  [key_expired]x', 'es', 'La API key de Odoo caducó. Crea una nueva en Odoo y pégala en Ajustes.'],
    ['[upstream_error] error del servidor (502) Bad Gateway', 'en', 'Odoo returned a server error (502).'],
    ['[upstream_error] error del servidor (502)', 'es', 'Odoo devolvió un error del servidor (502).'],
    ['[upstream_error] tiempo de espera agotado tras 30 s', 'es', 'Odoo tardó demasiado en responder.'],
    ['[upstream_error] algo raro', 'en', '[upstream_error] algo raro'],
    ['[upstream_error] error del servidor (50)', 'en', '[upstream_error] error del servidor (50)'],
    ['[decide_in_odoo] sign request', 'en', DICTIONARIES.en['rio.decide.done.sign'] as string],
    ['[decide_in_odoo] refuse needs wizard', 'es', DICTIONARIES.es['approval.refuseInOdoo.why'] as string],
    ['[decide_in_odoo]', 'es', 'Esto se aprueba en Odoo: marcarlo hecho solo borraría el aviso y la solicitud seguiría esperando.'],
    ['[not_queued] sin red', 'en', 'No connection to Odoo. Approvals and refusals aren’t left pending: try again when you’re online.'],
    ['[Key_Expired] mixed case is no code', 'en', '[Key_Expired] mixed case is no code'],
    ['[other_code] text', 'en', '[other_code] text'],
    ['caché envenenado', 'es', 'caché envenenado'],
  ];
  it.each(cases)('%s (%s)', (text, locale, expected) => {
    expect(mensaje_de_error(text, (k, v) => lookup(locale, k, v))).toBe(expected);
  });
  it('maps every listed code to a key that exists', () => {
    for (const code of ['auth_invalid', 'key_expired', 'access_error', 'model_missing', 'rate_limited', 'not_found',
      'unsupported', 'confirmation_required', 'confirmation_stale', 'state_changed', 'wizard_required', 'not_applied', 'not_queued']) {
      const key = error_key(`[${code}] x`)?.key;
      expect(key).toBe(`error.code.${code}`);
      expect(DICTIONARIES.es[key!]).toBeDefined();
    }
  });
});

describe('dictionaries', () => {
  const es = DICTIONARIES.es, en = DICTIONARIES.en;
  it('have the same keys', () => {
    expect(Object.keys(es).sort()).toEqual(Object.keys(en).sort());
  });
  it('have the same placeholders per key, and "other" in every plural entry', () => {
    for (const key of Object.keys(en)) {
      expect(placeholders(es[key]), key).toEqual(placeholders(en[key]));
      for (const entry of [es[key], en[key]]) if (typeof entry !== 'string') expect(entry.other, key).toBeTypeOf('string');
    }
  });
});

describe('lookup', () => {
  const dicts = {
    en: { 'a.plain': 'Hello {name}', 'a.plural': { one: '{count} day', other: '{count} days' }, 'a.only': 'English only',
      'a.zero': { zero: 'none', one: 'one', other: '{count}' } },
    es: { 'a.plain': 'Hola {name}', 'a.plural': { one: '{count} día', other: '{count} días' },
      'a.zero': { zero: 'nada', one: 'uno', other: '{count}' } },
  };
  const cases: [Locale, string, Record<string, unknown> | undefined, string][] = [
    ['es', 'a.plain', { name: 'Ana' }, 'Hola Ana'],
    ['es', 'a.plain', {}, 'Hola {name}'],
    ['es', 'a.plain', { other: 1 }, 'Hola {name}'],
    ['es', 'a.only', undefined, 'English only'],
    ['es', 'a.missing', undefined, 'a.missing'],
    ['en', 'a.plural', undefined, '{count} days'],
    ['en', 'a.plural', { count: 1 }, '1 day'],
    ['en', 'a.plural', { count: 0 }, '0 days'],
    ['en', 'a.plural', { count: 1234 }, '1,234 days'],
    ['es', 'a.plural', { count: 1234 }, '1234 días'],
    ['es', 'a.plural', { count: 12345 }, '12.345 días'],
    ['en', 'a.zero', { count: 0 }, 'none'],
    ['en', 'a.zero', { count: '0' }, '0'],
  ];
  it.each(cases)('%s %s %j', (locale, key, values, expected) => {
    expect(lookup(locale, key, values, dicts)).toBe(expected);
  });
});

describe('preference readers', () => {
  it.each([
    [{}, 'system'], [{ 'quorvalen.locale': 'es' }, 'es'], [{ 'quorvalen.locale': 'fr' }, 'system'],
    [{ 'quorvalen.locale': '"en"' }, 'system'],
  ])('language %j', (values, expected) => expect(readLanguage(store(values))).toBe(expected));
  it('language and theme from a storage that throws are the defaults', () => {
    expect(readLanguage(throwing)).toBe('system');
    expect(readTheme(throwing)).toBe('system');
    expect(readPlegados(throwing)).toEqual({});
  });
  it.each([
    ['{not json', {}], ['[true]', {}], ['null', {}], ['{"a":true,"b":"yes","c":false,"d":1}', { a: true, c: false }],
  ])('plegados %s', (raw, expected) => expect(readPlegados(store({ 'quorvalen.plegados': raw }))).toEqual(expected));
  it.each([
    ['{"hoy":"i1:3","planificador":["i1:3","","i1:3",5,"i2:7"]}', { hoy: ['i1:3'], planificador: ['i1:3', 'i2:7'] }],
    ['["hoy"]', {}], ['{"hoy":""}', {}], ['garbage', {}],
  ])('filtro.compania %s', (raw, expected) => expect(readFiltroCompania(store({ 'quorvalen.filtro.compania': raw }))).toEqual(expected));
  it.each([
    ['{"hoy":"i1","seguimiento":"","planificador":3}', { hoy: 'i1' }], ['"i1"', {}],
  ])('filtro.instancia %s', (raw, expected) => expect(readFiltroInstancia(store({ 'quorvalen.filtro.instancia': raw }))).toEqual(expected));
  it.each([
    [undefined, 268], ['300', 300], ['12', 200], ['9999', 480], ['300.5', 268], ['abc', 268], ['', 268],
  ])('plan.ancho %s', (raw, expected) =>
    expect(readPlanAncho(store(raw === undefined ? {} : { 'quorvalen.plan.ancho': raw }))).toBe(expected));
  it.each([
    ['system', ['fr-FR', 'de'], 'en', false], ['system', ['fr', 'es-MX'], 'es', true], ['system', ['EN-gb'], 'en', true],
    ['es', ['en'], 'es', true], ['system', [], 'en', false],
  ] as const)('language %s over %j resolves to %s', (pref, langs, expected, supported) => {
    expect(resolveLanguage(pref, langs)).toBe(expected);
    expect(systemLanguageSupported(langs)).toBe(supported);
  });
});
