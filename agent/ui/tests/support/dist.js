// Where the built pages are: the folder the CTest fixture built, or one given by hand.
import { existsSync } from 'node:fs';
import path from 'node:path';

export function distDir() {
  const dir = process.env.VELMIR_UI_DIST;
  if (!dir || !existsSync(path.join(dir, 'index.html'))) {
    throw new Error('VELMIR_UI_DIST must name a folder built with vite build (see agent/ui/CMakeLists.txt)');
  }
  return dir;
}

export function screenshotDir() {
  return process.env.VELMIR_UI_SCREENSHOTS ?? path.join(distDir(), '..', 'screenshots');
}
