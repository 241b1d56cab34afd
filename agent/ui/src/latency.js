export const LATENCY_HEAD = 'Latency breakdown';
