// The page's render child and its progress (preview/render_job.h).
#include "preview/render_job.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>

#include "launch/spawn.h"

namespace velkaro {

using json = nlohmann::json;

RenderJob::~RenderJob() { stop(); }

void RenderJob::watch(int err_fd, pid_t pid) {
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(err_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            json j = json::parse(line, nullptr, false);
            std::lock_guard<std::mutex> lock(m_);
            if (j.is_object() && j.contains("frame"))
                progress_ = j;
            else if (!line.empty())
                message_ = line;
        }
    }
    ::close(err_fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(m_);
    pid_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    state_ = cancel_ ? "cancelled" : exit_status_ == 0 ? "done" : "failed";
    cv_.notify_all();
}

int RenderJob::start(const std::vector<std::string> &argv, const std::string &output, std::string *why) {
    std::unique_lock<std::mutex> lock(m_);
    // The last render's watcher is taken by one request alone and waited
    // for unlocked; the state is then looked at again, since another
    // request may have started a render meanwhile.
    for (;;) {
        if (state_ == "running") {
            *why = "a render is running: cancel it first (DELETE /render)";
            return 409;
        }
        if (!watcher_.joinable()) break;
        std::thread ended = std::move(watcher_);
        lock.unlock();
        ended.join();
        lock.lock();
    }
    // The child is started by the thread that then watches it until it
    // ends: a render started with --parent-pid is stopped when the thread
    // that started it ends, which is never before the render has ended, or
    // the preview is gone.
    struct Started {
        pid_t pid = -1;
        std::string error;
    };
    std::promise<Started> started;
    std::future<Started> spawned = started.get_future();
    std::thread watcher([this, argv, &started] {
        int err_pipe[2];
        if (pipe2(err_pipe, O_CLOEXEC) != 0) {
            started.set_value({-1, "cannot make a pipe"});
            return;
        }
        SpawnOptions options;
        options.stderr_fd = err_pipe[1];
        int error = 0;
        const pid_t pid = spawn_child(argv, options, &error);
        ::close(err_pipe[1]);
        if (pid < 0) {
            ::close(err_pipe[0]);
            started.set_value({-1, std::string("cannot start velkaro render: ") + std::strerror(error)});
            return;
        }
        started.set_value({pid, ""});
        watch(err_pipe[0], pid);  // takes the lock only after start() has let it go
    });
    // Still under the lock: no other request starts one meanwhile.
    const Started got = spawned.get();
    if (got.pid < 0) {
        watcher.join();
        throw std::runtime_error(got.error);
    }
    pid_ = got.pid;
    state_ = "running";
    output_ = output;
    progress_ = json::object();
    message_.clear();
    exit_status_ = -1;
    cancel_ = false;
    watcher_ = std::move(watcher);
    return 0;
}

json RenderJob::state() const {
    std::lock_guard<std::mutex> lock(m_);
    json j = {{"state", state_}, {"output", output_}, {"progress", progress_}, {"message", message_}};
    if (exit_status_ >= 0) j["exit"] = exit_status_;
    return j;
}

bool RenderJob::cancel() {
    std::unique_lock<std::mutex> lock(m_);
    if (state_ != "running") return false;
    cancel_ = true;
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return state_ != "running"; })) {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        cv_.wait(lock, [this] { return state_ != "running"; });
    }
    return true;
}

void RenderJob::stop() {
    cancel();
    if (watcher_.joinable()) watcher_.join();
}

}  // namespace velkaro
