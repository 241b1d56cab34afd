import { call } from '../core.js';
import { LATENCY_HEAD } from '../latency.js';

// First cut: the page's name only.
const heading = document.createElement('h1');
heading.textContent = document.title;
document.body.append(heading);
call('tools_action', { action: 'loaded' }).catch(() => {});
heading.title = LATENCY_HEAD;
