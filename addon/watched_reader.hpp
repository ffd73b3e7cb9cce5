#ifndef TOLVEK_ADDON_WATCHED_READER_HPP
#define TOLVEK_ADDON_WATCHED_READER_HPP

// A node environment's reader, watched from the environment's event loop:
// a reader that ends while idle (killed from outside) is reaped as soon as
// the loop runs, not only at that thread's next call. The watch is a pidfd
// of the reader, readable once it has ended; no signal handler is involved.
// The environment's teardown ends the reader and closes the watch before
// node closes the loop.

#include "reader_process.hpp"

#include <node_api.h>
#include <uv.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace tolvek {

class watched_reader
{
public:
    // Owned by the environment from now on: it deletes this at its teardown.
    static watched_reader* start_for(napi_env env, std::string program)
    {
        auto* self = new watched_reader(std::move(program));
        if (napi_get_uv_event_loop(env, &self->loop_) != napi_ok ||
            napi_add_async_cleanup_hook(env, &watched_reader::end, self, nullptr) != napi_ok) {
            delete self;
            return nullptr;
        }
        return self;
    }

    reader_process& reader() { return reader_; }

    // Watches the reader that a call left running, when it is not watched
    // yet; a pidfd that cannot be had leaves the reaping to the next call.
    void watch()
    {
        if (watch_ && watch_->pid == reader_.pid()) return;
        close_watch();
        if (reader_.pid() <= 0) return;
        int const pidfd = static_cast<int>(syscall(SYS_pidfd_open, reader_.pid(), 0));
        if (pidfd < 0) return;
        auto* watch = new pid_watch{{}, this, reader_.pid(), pidfd, nullptr, nullptr};
        if (uv_poll_init(loop_, &watch->poll, pidfd) != 0) {
            close(pidfd);
            delete watch;
            return;
        }
        uv_poll_start(&watch->poll, UV_READABLE, &watched_reader::ended);
        // The watch alone does not keep node running.
        uv_unref(reinterpret_cast<uv_handle_t*>(&watch->poll));
        watch_ = watch;
    }

private:
    struct pid_watch
    {
        uv_poll_t poll;
        watched_reader* owner;
        pid_t pid;
        int pidfd;
        // Set at the environment's teardown: what to delete and tell node
        // once the watch is closed.
        watched_reader* ending;
        napi_async_cleanup_hook_handle teardown;
    };

    explicit watched_reader(std::string program) : reader_(std::move(program)) {}

    // The watched reader has ended: it is idle, as the loop runs only
    // between calls.
    static void ended(uv_poll_t* poll, int, int)
    {
        auto* owner = reinterpret_cast<pid_watch*>(poll)->owner;
        owner->reader_.reap_if_ended();
        owner->close_watch();
    }

    static void end(napi_async_cleanup_hook_handle teardown, void* data)
    {
        auto* self = static_cast<watched_reader*>(data);
        if (self->watch_) {
            self->watch_->ending = self;
            self->watch_->teardown = teardown;
            self->close_watch();
        } else {
            napi_remove_async_cleanup_hook(teardown);
            delete self;
        }
    }

    void close_watch()
    {
        if (!watch_) return;
        uv_close(reinterpret_cast<uv_handle_t*>(&watch_->poll), [](uv_handle_t* handle) {
            auto* watch = reinterpret_cast<pid_watch*>(handle);
            close(watch->pidfd);
            if (watch->ending) {
                napi_remove_async_cleanup_hook(watch->teardown);
                delete watch->ending;
            }
            delete watch;
        });
        watch_ = nullptr;
    }

    reader_process reader_;
    uv_loop_t* loop_ = nullptr;
    pid_watch* watch_ = nullptr;
};

}  // namespace tolvek

#endif
