// The process's one pool of plug-in copies, shared by every instance of a
// host that runs in one process (the GStreamer element, the MLT service).
//
// A process can load only a handful of copies of their own (each a
// link-map namespace with its own C library and static TLS).  The pool
// loads them as the instances need them, up to a limit, and lends one to an
// instance for one frame at a time: the instance's side files are put on it
// when it holds another's, then the frame's work runs.  Each copy is called
// on a thread of its own, from func_init to func_exit, one call at a time.
// Past the copies the process can load, an instance waits for a copy rather
// than failing.
#ifndef VELKARO_CONTROL_POOL_H
#define VELKARO_CONTROL_POOL_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor/editor_host.h"

namespace velkaro::control {

// Copies loaded at most, whatever the loader would take: room in the
// static TLS block is left to libraries loaded after them.
constexpr int kMostCopies = 8;

// A copy of the plug-in as an instance finds it for a frame.
struct PluginCopy {
    std::unique_ptr<PluginModule> module;
    std::unique_ptr<EditorHost> host;  // started (func_init) and editing
    // What the last instance put on it, in its own words (its side files):
    // empty when not known.
    std::string held;
};

// A copy that cannot be loaded: not one of the file is there.
struct CopyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What an instance asks of a copy for one frame.
struct CopyRequest {
    std::string plugin;  // the file
    std::string source;  // the source the copy edits, when it is loaded now
    // What the instance's side files are (its own key: paths, identities);
    // `put` runs when the copy holds other ones, and the copy then holds
    // these.  `put` sets the copy whole: it holds another's side files.
    std::string holds;
    std::function<void(PluginCopy &)> put;
    // The frame's work on the copy (null: the copy only made ready).
    std::function<void(PluginCopy &)> work;
};

class CopyPool {
public:
    // The process's own, kept to its end.
    static CopyPool &process();

    // A pool of at most `most` copies (one in an address-sanitizer build).
    explicit CopyPool(int most = kMostCopies);
    // Each copy's func_exit on its thread, the copies unloaded.
    ~CopyPool();
    CopyPool(const CopyPool &) = delete;
    CopyPool &operator=(const CopyPool &) = delete;

    // `request`'s work on a copy of its file: one that holds its side files
    // if one is free, else a new one while there is room, else the free
    // copy used longest ago, else the first to come free.  Rethrows what
    // `put` and `work` throw; throws CopyError when no copy of the file can
    // be loaded.
    void run(const CopyRequest &request);

    // Copies loaded now; the most this pool will load (lowered to what the
    // loader took when it refused one).
    int loaded() const;
    int room() const;

private:
    struct Copy;
    void load(Copy &c, const CopyRequest &request);

    mutable std::mutex m_;
    std::condition_variable freed_;  // a copy came free, or one failed to load
    std::list<std::unique_ptr<Copy>> copies_;
    int most_;
    uint64_t turn_ = 0;  // counts the loans, to find the copy used longest ago
};

}  // namespace velkaro::control

#endif
