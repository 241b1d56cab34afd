import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sizeText, sessionTimeText, utf8Length, localDateTime } from '../../src/shared/format.js';
import { errorText, errorCode } from '../../src/shared/errors.js';
import T from '../../src/main/texts.js';

test('sizes: bytes below 1,024, then KB, MB, GB of 1,024 each, one decimal below 10', () => {
  const group = (n) => n.toLocaleString();
  const cases = [
    [0, `0 bytes`],
    [1, `1 bytes`],
    [1023, `${group(1023)} bytes`],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10 * 1024 - 52, '9.9 KB'],
    [10 * 1024 - 1, '10 KB'],
    [10 * 1024, '10 KB'],
    [1024 * 1024 - 1, '1.0 MB'],
    [1023 * 1024, '1023 KB'],
    [3.4 * 1024 * 1024, '3.4 MB'],
    [12 * 1024 * 1024, '12 MB'],
    [1.5 * 1024 ** 3, '1.5 GB'],
    [2147483648, '2.0 GB'],
    [2048 * 1024 ** 3, '2048 GB'],
  ];
  for (const [bytes, want] of cases) assert.equal(sizeText(bytes), want, `${bytes}`);
});

test('session time: minutes rounded up, at least one, hours when there are any', () => {
  const cases = [
    [0, '1 min'],
    [1, '1 min'],
    [60, '1 min'],
    [61, '2 min'],
    [600, '10 min'],
    [3540, '59 min'],
    [3541, '1 h'],
    [3600, '1 h'],
    [3601, '1 h 1 min'],
    [86400, '24 h'],
    [86399, '24 h'],
    [5400, '1 h 30 min'],
  ];
  for (const [seconds, want] of cases) assert.equal(sessionTimeText(seconds), want, `${seconds} s`);
});

test('UTF-8 length counts bytes, pairs of surrogates as four and a lone one as three', () => {
  const cases = ['', 'a', 'é', '€', '😀', 'a😀b', '\ud800', '\udc00x', 'ü'.repeat(1000)];
  for (const text of cases) {
    assert.equal(utf8Length(text), Buffer.byteLength(text, 'utf8'), JSON.stringify(text));
  }
});

test('local date and time: empty when absent, unchanged when unreadable', () => {
  assert.equal(localDateTime(null), '');
  assert.equal(localDateTime(undefined), '');
  assert.equal(localDateTime('not a date'), 'not a date');
  assert.equal(localDateTime(0), new Date(0).toLocaleString());
  assert.equal(localDateTime('2026-01-02T03:04:05Z'), new Date('2026-01-02T03:04:05Z').toLocaleString());
});

test('error text: the message, the fallback, and the wait when a number is given', () => {
  const cases = [
    [{ code: 'rate_limited', message: 'Too many requests.', retry_after_seconds: 30 }, 'Too many requests. Wait 30 s.'],
    [{ code: 'timeout', message: 'It took too long.' }, 'It took too long.'],
    [{ code: 'x', message: 'M.', retry_after_seconds: null }, 'M.'],
    [{ code: 'x', message: 'M.', retry_after_seconds: '30' }, 'M.'],
    [{ code: 'x', message: 'M.', retry_after_seconds: 0 }, 'M. Wait 0 s.'],
    [{ code: 'x' }, 'Something went wrong.'],
    ['command dock_wait not allowed', 'Something went wrong.'],
    [null, 'Something went wrong.'],
    [{ message: 42, retry_after_seconds: 5 }, 'Something went wrong. Wait 5 s.'],
  ];
  for (const [error, want] of cases) assert.equal(errorText(error, T), want, JSON.stringify(error));
  assert.equal(errorCode({ code: 'login_required' }), 'login_required');
  assert.equal(errorCode('not allowed'), null);
  assert.equal(errorCode(undefined), null);
});
