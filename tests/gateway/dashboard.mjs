// The test dashboard: the account side of the organisation's web service, as the agent uses it.
// It serves ordinary TLS 1.3 on a loopback listener of its own, under the base path "/api/v1":
//   POST /auth/sign-in/email           {email, password} -> 200 with "set-auth-token"
//   GET  /auth/desktop/start?provider=&port=&state=&challenge=&challenge_method=S256
//                                      -> 302 to http://127.0.0.1:<port>/callback?state=..&code=..
//                                         (or &error=..), once the link passes every check
//   POST /auth/one-time-token/verify   {token, verifier} -> 200 with "set-auth-token" when
//                                      base64url(SHA-256(verifier)) is the link's challenge; a
//                                      code works once, right verifier or not
//   POST /auth/sign-out                Authorization: Bearer <token> -> the session ends
//   POST /auth/verify-password         Authorization and {password} -> {status: true} or 401
//   GET  /workspace                    Authorization -> the account's profile, its devices with
//                                      their standing per group, the projects and groups, notices
// Accounts live here; devices, groups and approvals are the gateway's own (key_service.mjs and
// the device endpoints), so what the engine registers shows in the workspace.
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { bearerToken, jsonBody } from './http_request.mjs';
import { json } from './responses.mjs';

export const BASE_PATH = '/api/v1';
const PROVIDERS = new Set(['google', 'github']);
const LINK_VALUE = /^[A-Za-z0-9_-]{43}$/;
const PORT = /^[1-9][0-9]{0,4}$/;

function html(status, title) {
  return { status, headers: [['Content-Type', 'text/html; charset=utf-8']],
    body: `<!doctype html><title>${title}</title><h1>${title}</h1>` };
}

function newToken() {
  return randomBytes(32).toString('base64url');
}

export class Dashboard {
  // `devices()` gives the gateway's device map (a reset replaces it); `keys` is its key service
  // (groups and approvals).
  constructor({ devices, keys }) {
    this.devicesOf = devices;
    this.keys = keys;
    this.reset();
  }

  reset() {
    this.accounts = new Map();  // email -> account
    this.sessions = new Map();  // token -> {userId, email, live}
    this.codes = new Map();     // one-time token -> {email, challenge, used}
    this.socialOutcomes = [];   // what the next start pages answer: {email} or {error}
  }

  // {email, password, userId?, name?, providers?, refused?, notifications?} -> {userId}
  addAccount(command) {
    if (typeof command.email !== 'string' || typeof command.password !== 'string') {
      throw new Error('an account needs an email and a password');
    }
    const account = {
      email: command.email,
      password: command.password,
      userId: command.userId ?? randomUUID(),
      name: command.name ?? null,
      providers: command.providers ?? [],
      refused: command.refused ?? false,
      notifications: command.notifications ?? [],
    };
    this.accounts.set(account.email, account);
    return { userId: account.userId };
  }

  // The account a bearer stands for at the gateway's endpoints: the signed-in account of a live
  // session; undefined for a session that has ended; a bearer the dashboard never issued stands
  // for itself, as in the engine's own tests.
  accountOfBearer(token) {
    const session = this.sessions.get(token);
    if (session === undefined) return token;
    return session.live ? session.userId : undefined;
  }

  sessionList() {
    return [...this.sessions].map(([token, s]) => ({ token, email: s.email, userId: s.userId, live: s.live }));
  }

  codeList() {
    return [...this.codes].map(([code, c]) => ({ code, email: c.email, used: c.used }));
  }

  // The path below the base, without its query; undefined for a path outside the base.
  static routePath(request) {
    const path = request.path.split('?')[0];
    if (!path.startsWith(`${BASE_PATH}/`)) return undefined;
    return path.slice(BASE_PATH.length);
  }

  route(request) {
    const routes = {
      '/auth/sign-in/email': ['POST', () => this.signIn(request)],
      '/auth/desktop/start': ['GET', () => this.start(request)],
      '/auth/one-time-token/verify': ['POST', () => this.exchange(request)],
      '/auth/sign-out': ['POST', () => this.signOut(request)],
      '/auth/verify-password': ['POST', () => this.verifyPassword(request)],
      '/workspace': ['GET', () => this.workspace(request)],
    };
    const found = routes[Dashboard.routePath(request)];
    if (!found) return json(404, { error: 'not found' });
    if (request.method !== found[0]) return json(405, { error: 'method not allowed' });
    return found[1]();
  }

  openSession(account) {
    const token = newToken();
    this.sessions.set(token, { userId: account.userId, email: account.email, live: true });
    return token;
  }

  signedIn(account) {
    const token = this.openSession(account);
    return json(200, { token, user: { id: account.userId, email: account.email, name: account.name } },
      [['set-auth-token', token]]);
  }

  sessionAccount(request) {
    const session = this.sessions.get(bearerToken(request));
    return session?.live ? this.accounts.get(session.email) : undefined;
  }

  signIn(request) {
    const body = jsonBody(request);
    if (typeof body?.email !== 'string' || typeof body.password !== 'string') {
      return json(400, { error: 'email and password required' });
    }
    const account = this.accounts.get(body.email);
    if (!account || account.password !== body.password) return json(401, { error: 'invalid email or password' });
    if (account.refused) return json(403, { error: 'email not verified' });
    return this.signedIn(account);
  }

  start(request) {
    const query = new URLSearchParams(request.path.split('?')[1] ?? '');
    const provider = query.get('provider');
    const port = query.get('port');
    const state = query.get('state');
    const challenge = query.get('challenge');
    if (!PROVIDERS.has(provider) || !PORT.test(port ?? '') || Number(port) > 65535
        || !LINK_VALUE.test(state ?? '') || !LINK_VALUE.test(challenge ?? '')
        || query.get('challenge_method') !== 'S256') {
      return html(400, 'This sign-in link is not valid');
    }
    const callback = `http://127.0.0.1:${port}/callback?state=${state}`;
    const outcome = this.socialOutcomes.shift()
      ?? { email: [...this.accounts.values()].find((a) => a.providers.includes(provider))?.email };
    const account = outcome.email === undefined ? undefined : this.accounts.get(outcome.email);
    if (outcome.error !== undefined || account === undefined) {
      return { status: 302, headers: [['Location', `${callback}&error=${outcome.error ?? 'access_denied'}`]] };
    }
    const code = newToken();
    this.codes.set(code, { email: account.email, challenge, used: false });
    return { status: 302, headers: [['Location', `${callback}&code=${code}`]] };
  }

  exchange(request) {
    const body = jsonBody(request);
    if (typeof body?.token !== 'string' || typeof body.verifier !== 'string') {
      return json(400, { error: 'token and verifier required' });
    }
    const code = this.codes.get(body.token);
    if (!code || code.used) return json(401, { error: 'invalid token' });
    code.used = true;
    const computed = createHash('sha256').update(body.verifier, 'utf8').digest('base64url');
    if (computed !== code.challenge) return json(401, { error: 'verifier does not match' });
    const account = this.accounts.get(code.email);
    const token = this.openSession(account);
    return json(200, { user: { id: account.userId, email: account.email, name: account.name } },
      [['set-auth-token', token]]);
  }

  signOut(request) {
    const session = this.sessions.get(bearerToken(request));
    if (session) session.live = false;
    return json(200, { success: true });
  }

  verifyPassword(request) {
    const account = this.sessionAccount(request);
    if (!account) return json(401, { error: 'unauthorized' });
    const body = jsonBody(request);
    if (typeof body?.password !== 'string') return json(400, { error: 'password required' });
    if (body.password !== account.password) return json(401, { error: 'invalid password' });
    return json(200, { status: true });
  }

  workspace(request) {
    const account = this.sessionAccount(request);
    if (!account) return json(401, { error: 'unauthorized' });
    const groups = [...this.keys.groups.values()];
    const devices = [...this.devicesOf().values()]
      .filter((device) => device.account === account.userId)
      .map((device) => ({
        id: device.id, name: device.name, status: device.status,
        groups: groups.map((group) => ({ groupId: group.groupId,
          status: group.approved.has(device.id) ? 'APPROVED' : 'PENDING' })),
      }));
    const projects = new Map();
    for (const group of groups) {
      if (!projects.has(group.projectId)) {
        projects.set(group.projectId, { id: group.projectId, name: group.projectName ?? group.projectId,
          role: 'MEMBER', groups: [] });
      }
      projects.get(group.projectId).groups.push({ id: group.groupId, name: group.name ?? group.groupId,
        role: 'MEMBER' });
    }
    return json(200, { profile: { name: account.name, email: account.email }, devices,
      projects: [...projects.values()], notifications: account.notifications });
  }
}
