#!/usr/bin/env bash
# How long the agent takes to paint its main window, beside a bare WebKitGTK window of the same
# 560 x 720 size (velmir-bare-window): both started afresh in turns, agent then bare window, on one
# Xvfb display without a window manager, after a round that is not counted. It prints the minimum
# and the median of each and the median of the agent / bare ratios taken round by round, which
# holds when the machine's speed drifts during the run.
#
# First paint is read from outside the program, the same way for both (velmir-first-paint): from
# the program's start to the first time its window's pixels, read back from the X server, hold three
# colours or more. A window still blank, or half cleared, has one or two; the bare page's line of
# text or the agent's loading spinner (the first thing its page draws) brings many. How long each
# window showed blank before that, from the first time it was found on the screen, is summed up
# too.
#
# The agent runs without an engine (its page then shows the service view, after the spinner) and
# with a home, configuration and runtime folder of its own each time, so that no earlier run hands
# it anything.
#
# With VELMIR_FIRST_PAINT_DESKTOP=1 the display is a person's desktop instead: openbox manages
# the windows, and a session bus with the accessibility bus, switched on, serves both programs.
#
# With VELMIR_FIRST_PAINT_BASELINE naming another agent program (an earlier build, say), that
# agent is timed too, in the same rounds, just before this one: a change is read from two figures
# taken side by side, not from runs on a machine whose load has moved on.
#
# usage: bench/first_paint.sh [agent program, default build/release/agent/src/velmir-agent]
#                             [rounds, default 20] [bench build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
agent=$(realpath "${1:-build/release/agent/src/velmir-agent}")
rounds=${2:-20}
tools=$(realpath "${3:-build/release}")/bench
baseline=${VELMIR_FIRST_PAINT_BASELINE:+$(realpath "$VELMIR_FIRST_PAINT_BASELINE")}
for program in "$agent" ${baseline:+"$baseline"} "$tools/velmir-bare-window" "$tools/velmir-first-paint"; do
  [ -x "$program" ] || { echo "missing $program (build the release preset)"; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=
desktop_pids=()
cleanup() {
  for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: Xvfb picks a free number and writes it to the descriptor it is given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -br -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
desktop=
if [ "${VELMIR_FIRST_PAINT_DESKTOP:-}" = 1 ]; then
  desktop=", openbox and the accessibility bus"
  unset NO_AT_BRIDGE
  dbus-daemon --session --fork --nopidfile --print-address=4 --print-pid=5 4>"$work/bus" 5>"$work/bus-pid"
  desktop_pids+=("$(cat "$work/bus-pid")")
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  desktop_pids+=("$!")
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true" && break
    sleep 0.05
  done
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
  openbox >/dev/null 2>&1 &
  desktop_pids+=("$!")
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
fi

# One timed start of `kind` (agent, baseline or bare); the milliseconds to its first painted
# window and those it showed blank before. A start the watcher could not time (on a loaded machine
# the display now and then refuses a connection) is taken again, up to three times, rather than
# counted as nothing.
time_once() {
  local home figures program=("$tools/velmir-bare-window")
  [ "$1" = agent ] && program=("$agent")
  [ "$1" = baseline ] && program=("$baseline")
  for _ in 1 2 3; do
    home=$(mktemp -d "$work/home.XXXXXX")
    mkdir -m 700 "$home/run"
    figures=$(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
      "$tools/velmir-first-paint" Velmir 560 720 "${program[@]}") || figures=
    rm -rf "$home"
    [ -n "$figures" ] && { echo "$figures"; return 0; }
  done
  echo "$1 showed no painted window in three starts" >&2
  return 1
}

[ -n "$baseline" ] && time_once baseline >/dev/null
time_once agent >/dev/null
time_once bare >/dev/null
: >"$work/agent"
: >"$work/bare"
# Each timed start gives two figures: to the first painted frame, and blank before it.
for round in $(seq "$rounds"); do
  if [ -n "$baseline" ]; then
    read -r o ob <<<"$(time_once baseline)"
    echo "$o" >>"$work/baseline"
    echo "$ob" >>"$work/baseline-blank"
  fi
  read -r a ab <<<"$(time_once agent)"
  read -r b bb <<<"$(time_once bare)"
  echo "$a" >>"$work/agent"
  echo "$b" >>"$work/bare"
  echo "$ab" >>"$work/agent-blank"
  echo "$bb" >>"$work/bare-blank"
  awk -v a="$a" -v b="$b" 'BEGIN { print a / b }' >>"$work/ratio"
  if [ -n "$baseline" ]; then
    awk -v a="$o" -v b="$b" 'BEGIN { print a / b }' >>"$work/baseline-ratio"
    printf '  round %2d: baseline %7.1f ms   agent %7.1f ms   bare window %7.1f ms\n' "$round" "$o" "$a" "$b"
  else
    printf '  round %2d: agent %7.1f ms   bare window %7.1f ms\n' "$round" "$a" "$b"
  fi
done

# The minimum and the median of the figures in a file, one a line.
summary() {
  sort -g "$1" | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "min %7.2f   median %7.2f", v[1], m }'
}
echo "first paint of a 560 x 720 window, $rounds rounds, on Xvfb$desktop:"
[ -n "$baseline" ] && echo "  baseline agent:      $(summary "$work/baseline") ms"
echo "  velmir-agent:        $(summary "$work/agent") ms"
echo "  bare WebKitGTK:      $(summary "$work/bare") ms"
[ -n "$baseline" ] && echo "  baseline / bare:     $(summary "$work/baseline-ratio")"
echo "  agent / bare window: $(summary "$work/ratio")"
echo "shown blank before the first painted frame:"
[ -n "$baseline" ] && echo "  baseline agent:      $(summary "$work/baseline-blank") ms"
echo "  velmir-agent:        $(summary "$work/agent-blank") ms"
echo "  bare WebKitGTK:      $(summary "$work/bare-blank") ms"
