#pragma once
// The selection probe in a small process of its own: the program started again in a hidden mode,
// with its own display connection and its own accessibility bus connection, serving the probe
// over a socket it inherits. A program whose toolkit answers screen readers keeps that bridge on
// its own connection, on the toolkit's thread, and never lends it to a worker.

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "desktop/selection_probe.hpp"

typedef struct _GMainContext GMainContext;

namespace velmir::desktop {

// Called first thing in main, before anything else is set up: true when this process was
// started as a probe process.
bool is_probe_process(int argc, char** argv);

// Serves the probe until the socket closes or the program that started it dies, then ends the
// process.
[[noreturn]] void run_probe_process(int argc, char** argv);

// A probe that forwards each call to a probe process started from `program` (this program by
// default), on the thread that iterates `context`, where on_event is called too. Each call gives
// up after a few seconds, longer than the probe's own limits. A process that cannot start, dies
// or stops answering leaves the probe answering as with no selection, and with the focus's
// secrecy unanswered unless the last process that came up found no accessibility bus, until
// a later call, at growing intervals, starts another. Null when the first process found no
// display or no accessibility bus.
std::unique_ptr<SelectionProbe> make_probe_process(GMainContext* context,
                                                   std::function<void(AccessEvent)> on_event,
                                                   pid_t own_pid = getpid(),
                                                   std::string program = "/proc/self/exe");

}  // namespace velmir::desktop
