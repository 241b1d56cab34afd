import { call } from '../core.js';


// First cut: the page's name only.
const heading = document.createElement('h1');
heading.textContent = document.title;
document.body.append(heading);
call('dock_wait').catch(() => {});

