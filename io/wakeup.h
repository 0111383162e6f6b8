// Waking threads that wait in the system once a render is stopped.
#ifndef VELKARO_IO_WAKEUP_H
#define VELKARO_IO_WAKEUP_H

namespace velkaro {

// While one lives, its thread is woken from any wait in the system (the
// open, read or write of a pipe or FIFO whose other end is idle) once a stop
// has been asked for: the call returns EINTR and the thread sees the stop.
// Before a stop it changes nothing.
class WakeOnStop {
public:
    WakeOnStop();
    ~WakeOnStop();
    WakeOnStop(const WakeOnStop &) = delete;
    WakeOnStop &operator=(const WakeOnStop &) = delete;

private:
    bool listed_ = false;
};

#ifndef _WIN32
// The signal a wake-up is (its handler does nothing).
int wake_signal();
#endif
// Made ready before the first wake-up is sent; once per process is enough.
void prepare_wakeups();
// Sends every thread that holds a WakeOnStop its wake-up (a signal of its
// own, whose handler does nothing).  A thread that was between two calls
// misses it: the caller sends again until the threads are gone.
void wake_waiting_threads();

// Standard output carries the video (-o -): marked by the output that
// writes it, for the life of the process.
void mark_video_on_stdout();
// Whether standard output carries the video and its reader has gone (the
// other end of its pipe, FIFO or socket closed): the video can't go on.
// Asks the system without waiting; safe from any thread.
bool video_reader_gone();

}  // namespace velkaro

#endif
