// What the round-trip benchmarks share: percentiles, and the spacing that keeps runs which reach
// the engine under its limit of 60 requests a minute from one caller (the spacing is not timed).
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';

export function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

let lastEngineRun = 0;
export async function pace(spacingMs = 1050) {
  const wait = lastEngineRun + spacingMs - performance.now();
  if (wait > 0) await sleep(wait);
  lastEngineRun = performance.now();
}
