// Holds its web process's only thread: the page neither finishes loading nor paints. A test that
// shows it ends the process itself; the minute is only a bound for a process nobody ended.
const end = Date.now() + 60000;
while (Date.now() < end) {
  // nothing: the page stays unpainted
}
