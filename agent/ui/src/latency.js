// The latency breakdown that test and preview builds show under a text result, on the main and
// tools pages. The arithmetic and the copied text are plain functions; renderLatency draws them.

export const LATENCY_HEAD = 'Latency breakdown';
export const LATENCY_TAG = 'test / preview';
export const LATENCY_COPY = 'Copy';
export const LATENCY_COPIED = 'Copied';
export const LATENCY_COPY_LABEL = 'Copy the latency breakdown';
export const LATENCY_OUTSIDE = 'Outside the steps (pipe, waits)';
export const LATENCY_TOTAL = 'Total, as the agent saw it';
export const LATENCY_COLUMNS = ['ms', '% of total'];
export const latencySlowestText = (label) => `Slowest: ${label}. Only test and preview builds show this.`;
export const latencyMsText = (ms) => `${ms} ms`;
export const latencyPercentText = (percent) => `${percent}%`;
export const latencyCopyHead = (op) => `Velmir ${op}`;
export const COPIED_FOR_MS = 1500;

export const STEP_LABELS = Object.freeze({
  identity_unseal: 'Identity unseal',
  client_certificate: 'Client certificate',
  dns: 'DNS lookup',
  tcp_connect: 'TCP connect',
  tls_handshake: 'TLS handshake',
  envelope_response: 'Envelope response (gateway + KMS)',
  envelope_parse: 'Envelope parse',
  device_key_unseal: 'Device key unseal',
  signature_verify: 'Signature check',
  rollback_check: 'Rollback floor read',
  key_unwrap: 'Key derive + unwrap (ML-KEM, HKDF)',
  rollback_record: 'Rollback floor write',
  crypto: 'AES-256-GCM operation',
});

// The steps that open what the device's key holder sealed, and the holders by the engine's
// custody word. A page that does not know the custody names no holder.
const SEALED_STEPS = new Set(['identity_unseal', 'device_key_unseal', 'rollback_check', 'rollback_record']);
export const KEY_HOLDERS = Object.freeze({ tpm_sealed: 'TPM', os_store: 'OS key store' });

export function stepLabel(step, custody) {
  if (!Object.hasOwn(STEP_LABELS, step)) return String(step);
  const holder = SEALED_STEPS.has(step) && Object.hasOwn(KEY_HOLDERS, custody ?? '') ? KEY_HOLDERS[custody] : null;
  return holder ? `${STEP_LABELS[step]} (${holder})` : STEP_LABELS[step];
}

const micros = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

// Milliseconds from microseconds: two decimals below 10,000 µs, one from there up.
export function msText(us) {
  return (us / 1000).toFixed(us < 10000 ? 2 : 1);
}

// The rows of the display, or null when there is nothing to show. `custody` is the engine's
// custody word for the device key, when the page knows it.
export function latencyModel(latency, custody) {
  if (!latency || !Array.isArray(latency.steps) || latency.steps.length === 0) return null;
  const roundTrip = micros(latency.round_trip_us);
  const base = Math.max(roundTrip, 1);
  const steps = latency.steps.map((s) => ({ step: s?.step, us: micros(s?.us) }));
  const sum = steps.reduce((total, s) => total + s.us, 0);
  let slowest = 0;
  steps.forEach((s, i) => {
    if (s.us > steps[slowest].us) slowest = i;
  });
  const row = (label, us) => ({
    label,
    us,
    ms: msText(us),
    width: Math.min(100, (us / base) * 100),
    percent: Math.round((us / base) * 100),
  });
  return {
    rows: steps.map((s, i) => ({ ...row(stepLabel(s.step, custody), s.us), slowest: i === slowest })),
    outside: row(LATENCY_OUTSIDE, Math.max(0, roundTrip - sum)),
    total: row(LATENCY_TOTAL, roundTrip),
    slowestLabel: stepLabel(steps[slowest].step, custody),
    roundTrip,
  };
}

// The text that "Copy" puts on the clipboard: tab-separated columns, one line per row.
export function latencyCopyText(latency, op, custody) {
  const model = latencyModel(latency, custody);
  if (!model) return '';
  const share = (us) => (model.roundTrip === 0 ? '0' : ((us / model.roundTrip) * 100).toFixed(1));
  return [
    [latencyCopyHead(op), ...LATENCY_COLUMNS],
    ...model.rows.map((r) => [r.label, r.ms, share(r.us)]),
    [LATENCY_OUTSIDE, model.outside.ms, share(model.outside.us)],
    [LATENCY_TOTAL, model.total.ms, '100'],
  ]
    .map((fields) => fields.join('\t'))
    .join('\n');
}

function node(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

// Draws the display into `container` (emptied first) and shows it, or hides it when the answer
// has no steps. `copy` writes a text to the clipboard and resolves true when it did.
export function renderLatency(container, latency, op, copy, custody) {
  container.replaceChildren();
  const model = latencyModel(latency, custody);
  container.hidden = !model;
  if (!model) return;
  const head = node('div', 'latency-head');
  const copyButton = node('button', 'latency-copy', LATENCY_COPY);
  copyButton.type = 'button';
  copyButton.setAttribute('aria-label', LATENCY_COPY_LABEL);
  let timer;
  copyButton.addEventListener('click', async () => {
    if (!(await copy(latencyCopyText(latency, op, custody)))) return;
    copyButton.textContent = LATENCY_COPIED;
    clearTimeout(timer);
    timer = setTimeout(() => {
      copyButton.textContent = LATENCY_COPY;
    }, COPIED_FOR_MS);
  });
  head.append(node('span', 'latency-title', LATENCY_HEAD), node('span', 'latency-tag', LATENCY_TAG), copyButton);
  const table = node('div', 'latency-rows');
  table.setAttribute('role', 'list');
  const addRow = (r, kind) => {
    const line = node('div', `latency-row ${kind}`);
    line.setAttribute('role', 'listitem');
    const track = node('span', 'latency-track');
    const bar = node('span', 'latency-bar');
    bar.style.width = `${r.width}%`;
    track.append(bar);
    line.append(node('span', 'latency-label', r.label), track, node('span', 'latency-ms', latencyMsText(r.ms)));
    line.append(node('span', 'latency-pct', latencyPercentText(r.percent)));
    table.append(line);
  };
  model.rows.forEach((r) => addRow(r, r.slowest ? 'step slowest' : 'step'));
  addRow(model.outside, 'outside');
  addRow(model.total, 'total');
  container.append(head, table, node('p', 'latency-note', latencySlowestText(model.slowestLabel)));
}
