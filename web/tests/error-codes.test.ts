import { describe, expect, it } from 'vitest';
import header from '../../core/common/error_code.h?raw';
import { errorKey, mensaje_de_error, updateFailureText } from '../src/errors';
import { DICTIONARIES, lookup } from '../src/i18n/lookup';
import type { Locale } from '../src/i18n/types';

// Every code the native side can send, read from its own list; and the page's own.
const list = header.slice(header.indexOf('#define QV_ERROR_CODES'), header.indexOf('// clang-format on'));
const nativeCodes = [...list.matchAll(/X\(([a-z_0-9]+)\)/g)].map((m) => m[1]);
const pageCodes = ['bridge_timeout', 'no_channel', 'answer_unreadable'];

describe('error codes', () => {
  it('are read from the native list', () => {
    expect(nativeCodes.length).toBeGreaterThan(100);
    expect(nativeCodes).toContain('follow_note_not_posted');
  });

  it.each([...nativeCodes, ...pageCodes])('%s has its sentence in English and Spanish', (code) => {
    for (const locale of ['en', 'es'] as Locale[]) {
      expect(DICTIONARIES[locale][errorKey(code)], `${locale} ${errorKey(code)}`).toBeTypeOf('string');
    }
  });

  // An English page writes each code, with every param it may carry, in English: its own sentence
  // (not the Spanish one), each cause's sentence from the cause's code (never the log's text),
  // and no placeholder or cause mark left over.
  it.each(nativeCodes)('%s in English is written whole from its code and params', (code) => {
    const text = 'No se hizo nada: sin conexión con la instancia';
    const cause = { code: 'upstream_connect', params: {}, text };
    const values = {
      status: 502,
      model: 'project.task',
      command: 'run_action',
      id: 7,
      account: 'AC',
      max: 10,
      count: 11,
      date: '2026-13-01',
      action: 'x',
      name: 'Acme',
      monogram: 'AC',
      source: 'sign',
      kind: 'x',
      state: 'done',
      file: '/home/ana/.local/share/io.quorvalen.Odoo/keyring-id',
      db: 'acme_test',
      expected: 'acme',
      login: 'ana',
      title: 'Informe',
    };
    const write = (locale: Locale, params: Record<string, unknown>) =>
      mensaje_de_error({ code, params, text }, (k, v) => lookup(locale, k, v));
    const shown = write('en', { ...values, cause, undo: cause, store: cause });
    // Compared without causes: their own lines differ between the languages whatever the sentence.
    expect(write('en', values)).not.toBe(write('es', values));
    expect(shown).toContain(lookup('en', 'error.upstream.connect').replace(/\.$/u, ''));
    expect(shown).not.toContain('No se hizo');
    expect(shown).not.toMatch(/\{[a-z]+\}/);
    expect(shown).not.toContain('\u0000');
  });
});

describe('a refused update', () => {
  const later = {
    en: ' It will try again later.',
    es: ' Se volverá a intentar más tarde.',
  };
  // The updater's refusal says its cause; a failed call is the cause of the refusal it stands for.
  it.each([
    [
      'a check that could not reach the server',
      { code: 'update_failed', params: { cause: { code: 'update_unreachable', params: {} } } },
      {
        en: 'Could not update (the connection to the update server failed).',
        es: 'No se pudo actualizar (falló la conexión con el servidor de actualizaciones).',
      },
    ],
    [
      'a package that did not verify',
      { code: 'update_failed', params: { cause: { code: 'update_unverified', params: {} } } },
      {
        en: 'Could not update (the download did not pass the signature check).',
        es: 'No se pudo actualizar (la descarga no pasó la comprobación de la firma).',
      },
    ],
    [
      'a server error',
      { code: 'update_failed', params: { cause: { code: 'update_server', params: { status: 503 } } } },
      {
        en: 'Could not update (the update server answered with error 503).',
        es: 'No se pudo actualizar (el servidor de actualizaciones respondió con el error 503).',
      },
    ],
    [
      'a refusal with no cause',
      { code: 'update_failed', params: {} },
      { en: 'Could not update.', es: 'No se pudo actualizar.' },
    ],
    [
      'a call that got no answer',
      { code: 'no_answer', params: { command: 'install_update' } },
      {
        en: 'Could not update (Quorvalen gave no answer to “install_update”. Try again).',
        es: null,
      },
    ],
  ])('%s', (_, error, said) => {
    for (const locale of ['en', 'es'] as Locale[]) {
      const want = said[locale];
      if (want === null) continue;
      expect(updateFailureText(error, (k, v) => lookup(locale, k, v))).toBe(want + later[locale]);
    }
  });
});
