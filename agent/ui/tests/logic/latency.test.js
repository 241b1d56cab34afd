import { test } from 'node:test';
import assert from 'node:assert/strict';
import { latencyModel, latencyCopyText, msText, stepLabel, STEP_LABELS } from '../../src/latency.js';

test('milliseconds: two decimals below 10,000 µs, one from there', () => {
  const cases = [
    [0, '0.00'],
    [1, '0.00'],
    [5, '0.01'],
    [1234, '1.23'],
    [9999, '10.00'],
    [10000, '10.0'],
    [123456, '123.5'],
  ];
  for (const [us, want] of cases) assert.equal(msText(us), want, `${us}`);
});

test('no display without steps', () => {
  for (const latency of [null, undefined, {}, { steps: [], round_trip_us: 10 }, { steps: null, round_trip_us: 5 }]) {
    assert.equal(latencyModel(latency), null);
    assert.equal(latencyCopyText(latency, 'encrypt'), '');
  }
});

test('rows: share of the round trip, first slowest step marked, the rest outside the steps', () => {
  const model = latencyModel({
    steps: [
      { step: 'dns', us: 1000 },
      { step: 'tls_handshake', us: 4000 },
      { step: 'crypto', us: 4000 },
      { step: 'custom_step', us: 500 },
    ],
    round_trip_us: 12000,
  });
  assert.deepEqual(
    model.rows.map((r) => [r.label, r.ms, r.percent, r.slowest]),
    [
      ['DNS lookup', '1.00', 8, false],
      ['TLS handshake', '4.00', 33, true],
      ['AES-256-GCM operation', '4.00', 33, false],
      ['custom_step', '0.50', 4, false],
    ],
  );
  assert.equal(model.rows[1].width, (4000 / 12000) * 100);
  assert.deepEqual([model.outside.label, model.outside.us, model.outside.ms], ['Outside the steps (pipe, waits)', 2500, '2.50']);
  assert.deepEqual([model.total.label, model.total.us, model.total.percent], ['Total, as the agent saw it', 12000, 100]);
  assert.equal(model.slowestLabel, 'TLS handshake');
});

test('steps longer than the round trip: bars capped at 100 %, nothing outside, base at least 1 µs', () => {
  const model = latencyModel({ steps: [{ step: 'crypto', us: 300 }], round_trip_us: 0 });
  assert.equal(model.rows[0].width, 100);
  assert.equal(model.rows[0].percent, 30000);
  assert.equal(model.outside.us, 0);
  assert.equal(model.total.us, 0);
});

test('copied text: tab-separated columns with shares to one decimal', () => {
  const text = latencyCopyText(
    { steps: [{ step: 'dns', us: 1500 }, { step: 'crypto', us: 20000 }], round_trip_us: 30000 },
    'decrypt',
  );
  assert.equal(
    text,
    [
      'Velmir decrypt\tms\t% of total',
      'DNS lookup\t1.50\t5.0',
      'AES-256-GCM operation\t20.0\t66.7',
      'Outside the steps (pipe, waits)\t8.50\t28.3',
      'Total, as the agent saw it\t30.0\t100',
    ].join('\n'),
  );
  const zero = latencyCopyText({ steps: [{ step: 'dns', us: 5 }], round_trip_us: 0 }, 'encrypt').split('\n');
  assert.equal(zero[1], 'DNS lookup\t0.01\t0');
});

test('step labels: every known step has its label, others show their own name', () => {
  assert.equal(Object.keys(STEP_LABELS).length, 13);
  assert.equal(stepLabel('key_unwrap', 'tpm_sealed'), 'Key derive + unwrap (ML-KEM, HKDF)');
  assert.equal(stepLabel('rollback_check', 'tpm_sealed'), 'Rollback floor read (TPM)');
  assert.equal(stepLabel('toString'), 'toString');
  assert.equal(stepLabel('new_step'), 'new_step');
});

test('step labels name the key holder the engine reports, and none when it is not known', () => {
  const cases = [
    // step, custody → label
    ['identity_unseal', 'tpm_sealed', 'Identity unseal (TPM)'],
    ['identity_unseal', 'os_store', 'Identity unseal (OS key store)'],
    ['device_key_unseal', 'os_store', 'Device key unseal (OS key store)'],
    ['rollback_check', 'os_store', 'Rollback floor read (OS key store)'],
    ['rollback_record', 'tpm_sealed', 'Rollback floor write (TPM)'],
    ['rollback_record', undefined, 'Rollback floor write'],
    ['identity_unseal', 'constructor', 'Identity unseal'],
    ['tls_handshake', 'tpm_sealed', 'TLS handshake'],
  ];
  for (const [step, custody, want] of cases) assert.equal(stepLabel(step, custody), want, `${step} ${custody}`);
  const latency = { steps: [{ step: 'identity_unseal', us: 10 }], round_trip_us: 10 };
  assert.equal(latencyModel(latency, 'os_store').slowestLabel, 'Identity unseal (OS key store)');
  assert.equal(latencyCopyText(latency, 'encrypt', 'os_store').split('\n')[1].split('\t')[0], 'Identity unseal (OS key store)');
});
