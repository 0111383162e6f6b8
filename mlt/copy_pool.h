// A small pool of copies of the plug-in for the MLT service, each a copy of
// its own (ModuleLoading::OwnCopy) called on one thread of its own, one frame
// at a time.  MLT calls a filter from several threads at once and out of
// order: each call borrows a free copy, hands it its work and waits, so
// MLT's threads are not all queued behind one copy.  A process can load only
// a handful of copies: when no more can be had, a call waits for one to come
// free rather than failing.  Every filter of the process shares the pool.
#ifndef VELKARO_MLT_COPY_POOL_H
#define VELKARO_MLT_COPY_POOL_H

#include <functional>
#include <memory>
#include <string>

#include "editor/editor_host.h"

namespace velkaro::mlt {

// One copy and what it holds: started, a source open, the settings window
// announced once.  The side files it has loaded, so that a filter whose
// files are already in it need not load them again.
struct PluginCopy {
    std::unique_ptr<PluginModule> module;
    std::unique_ptr<EditorHost> host;
    std::string mask;   // loaded; "" none
    std::string seq;    // loaded and in use; "" none
    bool unknown = false;  // a load failed part-way: what it holds is not known
};

class CopyPool {
public:
    // The process's pool.  At most `limit` copies (VELKARO_MLT_COPIES, else
    // four), fewer where the process has no room for more.
    static CopyPool &get();

    // Runs `job` on a copy of the plug-in file `path`, on that copy's own
    // thread, and waits for it; what the job throws is thrown here.
    // `prefer` picks among free copies (the one already holding a filter's
    // side files).  Throws UserError where not even one copy loads.
    void run(const std::string &path, const std::function<bool(const PluginCopy &)> &prefer,
             const std::function<void(PluginCopy &)> &job);

    // Copies loaded so far.
    int copies() const;

    struct Impl;

private:
    CopyPool();
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkaro::mlt

#endif
