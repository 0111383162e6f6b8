// The render the page may start: one `velkaro render` child at a time, what
// its --progress-json lines say, and its end.
#ifndef VELKARO_PREVIEW_RENDER_JOB_H
#define VELKARO_PREVIEW_RENDER_JOB_H

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkaro {

class RenderJob {
public:
    RenderJob() = default;
    ~RenderJob();
    RenderJob(const RenderJob &) = delete;
    RenderJob &operator=(const RenderJob &) = delete;

    // Starts `argv` (argv[0] the program)
    // writing `output`.  0 when started; 409 with *why when a render runs.
    // Throws when the child cannot be started.
    int start(const std::vector<std::string> &argv, const std::string &output, std::string *why);
    // {"state", "output", "progress", "message"[, "exit"]}
    nlohmann::json state() const;
    // Stops a running render and waits for it to end (it removes its own
    // output); true when one ran.
    bool cancel();
    // Cancels, and waits for the thread that watched it.
    void stop();

private:
    void watch(int err_fd, pid_t pid);

    mutable std::mutex m_;
    std::condition_variable cv_;
    pid_t pid_ = -1;
    std::string state_ = "idle";  // idle, running, done, failed, cancelled
    std::string output_;
    nlohmann::json progress_ = nlohmann::json::object();
    std::string message_;  // its last line that is not progress
    int exit_status_ = -1;
    bool cancel_ = false;
    std::thread watcher_;
};

}  // namespace velkaro

#endif
