#pragma once

#include <functional>
#include <string>

// A heartbeat on the main loop for measuring the running application from
// outside (the benchmarks): when LUMORA_MAIN_LOOP_PROBE names a file, a
// timer of a few milliseconds notes how late the loop lets it run, and every
// tenth of a second one line goes to that file:
//
//     probe t=<µs> gap=<ms> queue=<n> rows=<n> finished=<n> rss=<kB>
//
// t is g_get_monotonic_time() (the system's monotonic clock, so another
// process can compare it with its own), gap the longest time the main loop
// was kept from the timer since the last line, queue the engine's downloads,
// rows the main window's, finished those in state 5 (with or without an
// error). Marks such as "mapped" go out
// at once as "probe t=<µs> event=mapped". Without the variable nothing runs.
namespace ZRMainLoopProbe {

// Starts the heartbeat when the variable is set; rows() answers the main
// window's row count. Main thread.
void startIfAsked(std::function<std::size_t()> rows);

bool isRunning();

// Writes "event=<name>" now; nothing when the probe is off.
void mark(const std::string& name);

}  // namespace ZRMainLoopProbe
