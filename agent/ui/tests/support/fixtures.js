// Answers of the agent's commands that the page tests start from.

export const G = {
  payroll: '11111111-1111-4111-8111-111111111111',
  board: '22222222-2222-4222-8222-222222222222',
  audit: '33333333-3333-4333-8333-333333333333',
  contracts: '44444444-4444-4444-8444-444444444444',
  open: '55555555-5555-4555-8555-555555555555',
};

export const appInfo = (change = {}) => ({
  agent_version: '0.3.2-beta.3',
  build: 'beta',
  dashboard_url: null,
  links: ['sign_up', 'forgot_password', 'terms', 'privacy'],
  social: ['google', 'github'],
  computer_name: 'host-7',
  engine: 'service',
  settings_ok: true,
  open_diagnose: false,
  limits: { text_bytes: 1048576, file_bytes: 2147483648 },
  ...change,
});

export const status = (change = {}) => ({
  state: 'ready',
  device_id: 'dvc_4fQk2mXv8pLr0sT3wYz6bN1cH5jD7gE9aU2iO4kM6nP',
  key_fingerprint: 'A1B2 C3D4 E5F6 0718 293A 4B5C',
  suite: 'ML-KEM-1024',
  custody: 'tpm_sealed',
  certificate_not_after: 1800000000,
  engine_version: '0.9.1',
  protocol_versions: [1],
  file_encryption: true,
  ...change,
});

export const signedIn = (change = {}) => ({
  signed_in: true,
  email: 'ana.lima@example.com',
  user_id: '99999999-9999-4999-8999-999999999999',
  seconds_left: 80000,
  method: 'password',
  reauth_seconds_left: 0,
  ...change,
});

export const signedOut = () => ({
  signed_in: false,
  email: null,
  user_id: null,
  seconds_left: 0,
  method: null,
  reauth_seconds_left: 0,
});

export const workspace = (change = {}) => ({
  name: 'Ana Lima',
  email: 'ana.lima@example.com',
  device: { id: 'dvc_4fQk', name: 'Ana laptop', status: 'ACTIVE' },
  notices: [],
  projects: [
    {
      id: 'p-fin',
      name: 'Finance',
      role: 'member',
      groups: [
        { id: G.payroll, name: 'Payroll', role: 'member', device_status: 'APPROVED' },
        { id: G.board, name: 'Board', role: 'member', device_status: 'APPROVED' },
        { id: G.audit, name: 'Audit', role: 'member', device_status: 'PENDING_APPROVAL' },
      ],
    },
    {
      id: 'p-legal',
      name: 'Legal',
      role: 'member',
      groups: [{ id: G.contracts, name: 'Contracts', role: 'member', device_status: 'REJECTED' }],
    },
    { id: 'p-empty', name: 'Empty project', role: 'member', groups: [] },
  ],
  ...change,
});

export const latency = {
  steps: [
    { step: 'identity_unseal', us: 4100 },
    { step: 'tls_handshake', us: 18250 },
    { step: 'envelope_response', us: 31000 },
    { step: 'crypto', us: 120 },
  ],
  round_trip_us: 61000,
};

export const ok = (result) => ({ result });
export const fail = (code, message, retry) => ({
  error: { code, message, ...(retry === undefined ? {} : { retry_after_seconds: retry }) },
});

// A signed-in main page on view `main`.
export function mainAnswers(change = {}) {
  return {
    app_info: ok(appInfo()),
    get_status: ok(status()),
    session_info: ok(signedIn()),
    workspace: ok(workspace()),
    ...change,
  };
}
