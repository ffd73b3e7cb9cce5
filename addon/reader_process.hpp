#ifndef TOLVEK_ADDON_READER_PROCESS_HPP
#define TOLVEK_ADDON_READER_PROCESS_HPP

// The addon's side of a reader process: starts it on first use, keeps it for
// later definitions, and ends it when it does not answer in time or dies.
// One belongs to each calling thread, so threads never wait for each other.

#include "reader_protocol.hpp"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tolvek {

// How long a reader may take over one definition, and to get ready.
constexpr std::chrono::seconds reader_deadline{5};

// The reader did not answer a definition: it was too slow, died, or
// answered nonsense.
struct reader_failure : std::runtime_error
{
    reader_failure() : std::runtime_error("the reader gave no answer") {}
};

// No reader could be had to read a definition: it could not be started, or
// it ended or hung before it was ready. The message names it and says why.
struct reader_unavailable : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

namespace detail {

using clock = std::chrono::steady_clock;

// poll's timeout until a deadline, at least 0.
inline int milliseconds_until(clock::time_point deadline)
{
    auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the channel is ready for `events`; false past the deadline or
// when the other end is gone.
inline bool ready(int channel, short events, clock::time_point deadline)
{
    for (;;) {
        pollfd watched{channel, events, 0};
        int const found = poll(&watched, 1, milliseconds_until(deadline));
        if (found < 0 && errno == EINTR) continue;
        if (found <= 0) return false;
        return watched.revents & events;
    }
}

inline std::string current_directory()
{
    std::string path(256, '\0');
    while (!getcwd(path.data(), path.size())) {
        if (errno != ERANGE) return {};
        path.resize(path.size() * 2);
    }
    path.resize(std::strlen(path.c_str()));
    return path;
}

// How a process ended, from its wait status.
inline std::string ending(int status)
{
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace detail

class reader_process
{
public:
    // `program` is the reader's absolute path.
    explicit reader_process(std::string program) : program_(std::move(program)) {}
    ~reader_process() { stop(); }
    reader_process(reader_process const&) = delete;
    reader_process& operator=(reader_process const&) = delete;

    // The reader's description of a definition, or nothing when it could
    // not read it. `environment_now()` gives the caller's variables that a
    // reading uses, as NAME=value; it costs more than a short reading, so a
    // running reader is sent the definition first and checked meanwhile.
    // Throws reader_failure, with the reader ended, when it does not answer
    // within the deadline; reader_unavailable when no reader could be had.
    template <typename Environment>
    std::optional<protocol::description> read(std::string_view definition, Environment const& environment_now)
    {
        // A reader sees the working directory and environment it was
        // started with; a caller that changed them gets a new one. One that
        // ended between calls (killed from outside) is replaced too.
        auto const message = protocol::frame(definition);
        auto cwd = detail::current_directory();
        if (pid_ > 0 && (cwd != cwd_ || ended_idle())) stop();
        bool const running = pid_ > 0;
        if (!running) start(cwd, environment_now());
        try {
            auto deadline = detail::clock::now() + reader_deadline;
            send_all(message, deadline);
            if (running) {
                auto environment = environment_now();
                if (environment != environment_) {
                    stop();
                    start(std::move(cwd), std::move(environment));
                    deadline = detail::clock::now() + reader_deadline;
                    send_all(message, deadline);
                }
            }
            return answer(deadline);
        } catch (...) {
            stop();
            throw;
        }
    }

    // The running reader's process id, or a negative one.
    pid_t pid() const { return pid_; }

    // Reaps the reader when it has ended while idle.
    void reap_if_ended()
    {
        if (pid_ > 0 && ended_idle()) stop();
    }

private:
    // The reader's reply to the definition sent.
    std::optional<protocol::description> answer(detail::clock::time_point deadline)
    {
        try {
            return protocol::decode(receive_frame(protocol::max_description, deadline));
        } catch (protocol::malformed_reply const&) {
            throw reader_failure();
        }
    }

    // Its standard input /dev/null, its standard output discarded, its
    // standard error the caller's (GDAL's messages take their usual course),
    // its channel, and no other descriptor of the caller's. posix_spawn
    // starts it without a fork of this multithreaded process. Its argument
    // is this process's id, so that it can tell whether its caller is still
    // there once it has asked to end with it. It is ready when it says so
    // over its channel.
    void start(std::string cwd, std::vector<std::string> environment)
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot make the reader's channel");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], protocol::reader_channel);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // Kept also when the caller marked it close-on-exec.
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions, protocol::reader_channel + 1);
        // Signals as a new program has them, whatever this thread blocks,
        // but SIGINT, which the reader ignores: blocked until it does.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        posix_spawnattr_setsigmask(&attributes, &interrupt);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        std::string caller = std::to_string(getpid());
        char* const argv[] = {program_.data(), caller.data(), nullptr};
        std::vector<char*> envp;
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        int const failed = posix_spawn(&pid_, program_.c_str(), &actions, &attributes, argv, envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        if (failed != 0) {
            close(ends[0]);
            pid_ = -1;
            throw reader_unavailable("cannot start the reader " + program_ + ": " + std::strerror(failed));
        }
        channel_ = ends[0];
        cwd_ = std::move(cwd);
        environment_ = std::move(environment);

        auto const deadline = detail::clock::now() + reader_deadline;
        std::string refusal;
        try {
            refusal = receive_frame(protocol::max_refusal, deadline);
            if (refusal.empty()) return;
        } catch (reader_failure const&) {
        }
        bool const late = detail::clock::now() >= deadline;
        int const status = stop();
        throw reader_unavailable(
            "the reader " + program_ + " " +
            (!refusal.empty() ? "could not start: " + refusal
             : late           ? "was not ready within " + std::to_string(reader_deadline.count()) + " s"
                              : detail::ending(status) + " before it was ready"));
    }

    // An idle reader sends nothing: anything to read is the end of its
    // channel.
    bool ended_idle() const
    {
        pollfd watched{channel_, POLLIN, 0};
        return poll(&watched, 1, 0) != 0;
    }

    // Kills the reader, whatever it is doing, and reaps it by its pid;
    // returns its wait status.
    int stop()
    {
        if (channel_ >= 0) close(channel_);
        channel_ = -1;
        int status = 0;
        if (pid_ <= 0) return status;
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    // Writes without blocking and without SIGPIPE when the reader is gone.
    void send_all(std::string const& message, detail::clock::time_point deadline)
    {
        for (std::size_t sent = 0; sent < message.size();) {
            ssize_t const wrote =
                send(channel_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote >= 0) {
                sent += static_cast<std::size_t>(wrote);
            } else if (errno == EAGAIN) {
                if (!detail::ready(channel_, POLLOUT, deadline)) throw reader_failure();
            } else if (errno != EINTR) {
                throw reader_failure();
            }
        }
    }

    // Some of what the reader sends, at most `size` bytes: asked for again
    // for a short while, then waited for.
    std::size_t receive_some(char* into, std::size_t size, detail::clock::time_point deadline)
    {
        auto const spin_end = detail::clock::now() + protocol::reply_spin;
        for (;;) {
            ssize_t const got = recv(channel_, into, size, MSG_DONTWAIT);
            if (got > 0) return static_cast<std::size_t>(got);
            if (got == 0 || (errno != EAGAIN && errno != EINTR)) throw reader_failure();
            if (detail::clock::now() < spin_end)
                sched_yield();
            else if (!detail::ready(channel_, POLLIN, deadline))
                throw reader_failure();
        }
    }

    // A frame's payload, of at most `longest` bytes. It is kept as it
    // arrives, so that a length the reader only claims costs no memory.
    std::string receive_frame(std::size_t longest, detail::clock::time_point deadline)
    {
        char header[protocol::frame_header_size];
        for (std::size_t got = 0; got < sizeof header;) got += receive_some(header + got, sizeof header - got, deadline);
        auto const size = protocol::payload_length(header);
        if (size > longest) throw reader_failure();
        std::string payload;
        char buffer[1 << 16];
        while (payload.size() < size)
            payload.append(buffer, receive_some(buffer, std::min(sizeof buffer, size - payload.size()), deadline));
        return payload;
    }

    std::string program_;
    pid_t pid_ = -1;
    int channel_ = -1;
    std::string cwd_;
    std::vector<std::string> environment_;
};

}  // namespace tolvek

#endif
