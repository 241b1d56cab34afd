import { call } from '../core.js';
import { LATENCY_HEAD } from '../latency.js';

// First cut: shows the product name and the agent's version once the agent answers.
const heading = document.createElement('h1');
heading.textContent = 'Velmir';
const version = document.createElement('p');
document.body.append(heading, version);
heading.title = LATENCY_HEAD;
call('app_info')
  .then((info) => {
    version.textContent = info.agent_version;
  })
  .catch(() => {});
