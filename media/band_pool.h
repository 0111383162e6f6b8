// Worker threads for the pixel conversions: started once, on first use, and
// kept for the life of the command, so no frame ever starts a thread.
#ifndef VELKARO_MEDIA_BAND_POOL_H
#define VELKARO_MEDIA_BAND_POOL_H

#include <functional>

namespace velkaro {

// Runs fn(row_begin, row_end) over `bands` bands of `h` rows, each starting
// on an even row, on the pool's workers and the calling thread, and returns
// when all are done.  Callers on several threads may use it at once; each
// waits only for its own bands.  The first exception a band throws is
// rethrown here, after every band has ended.
void run_in_bands(int h, int bands, const std::function<void(int, int)> &fn);

// The pool's size: workers besides the calling thread.  A larger number
// starts more workers at the next run; a smaller one only lowers the bands a
// run is split into.
void set_band_workers(int workers);
// Negative: the default, the cores the process may use less one, at most 6.
int band_workers();

}  // namespace velkaro

#endif
