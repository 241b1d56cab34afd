#pragma once

namespace velmir::engine {

// Sets the C allocator up for the engine's pattern of work; called first thing in main, while
// the process has one thread.
void tune_allocator();

}  // namespace velmir::engine
