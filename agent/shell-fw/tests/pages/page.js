// The test page's own script: shows that module scripts of the page's origin run, and records
// the shell's DOM events for the tests to read.
window.pageScriptRan = true;
window.shellEvents = [];
for (const name of ['test-event', 'velmir-open-diagnose', 'velmir-page-reloaded']) {
  window.addEventListener(name, (event) => window.shellEvents.push([name, event.detail]));
}
// The shell's word that the page was loaded again can come before this module runs, as any page
// must expect: then only its mark on the window is left to read.
if (window.__velmirPageReloaded === true) window.shellEvents.push(['velmir-page-reloaded', null]);
document.body.append(document.createElement('hr'));
