#ifndef TOLVEK_ADDON_READER_PROCESS_HPP
#define TOLVEK_ADDON_READER_PROCESS_HPP

// The addon's side of a reader process: starts it on first use, keeps it for
// later definitions, and ends it when it does not answer in time or dies.
// One belongs to each calling thread, so threads never wait for each other.

#include "reader_protocol.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace tolvek {

// How long a reader may take over one definition, its start included.
constexpr std::chrono::seconds reader_deadline{5};

// The reader did not answer: it was too slow, died, or answered nonsense.
struct reader_failure : std::runtime_error
{
    reader_failure() : std::runtime_error("the reader gave no answer") {}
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

inline std::vector<std::string> current_environment()
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);
    return variables;
}

inline bool environment_is(std::vector<std::string> const& variables)
{
    std::size_t at = 0;
    for (char** variable = environ; *variable; ++variable, ++at)
        if (at == variables.size() || variables[at] != *variable) return false;
    return at == variables.size();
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

}  // namespace detail

class reader_process
{
public:
    explicit reader_process(std::string program) : program_(std::move(program)) {}
    ~reader_process() { stop(); }
    reader_process(reader_process const&) = delete;
    reader_process& operator=(reader_process const&) = delete;

    // The reader's description of a definition, or nothing when it could
    // not read it. Throws reader_failure, with the reader ended, when it
    // does not answer within the deadline; std::system_error when it cannot
    // be started.
    std::optional<protocol::description> read(std::string_view definition)
    {
        // A reader sees the working directory and environment it was
        // started with; a caller that changed them gets a new one. One that
        // ended between calls (killed from outside) is replaced too.
        if (pid_ > 0 &&
            (cwd_ != detail::current_directory() || !detail::environment_is(environment_) || ended_idle()))
            stop();
        if (pid_ <= 0) start();
        auto const deadline = detail::clock::now() + reader_deadline;
        try {
            send_all(protocol::frame(definition), deadline);
            std::string header(protocol::frame_header_size, '\0');
            receive(header.data(), header.size(), deadline);
            auto const size = protocol::payload_length(header.data());
            if (size > protocol::max_description) throw reader_failure();
            std::string reply(size, '\0');
            receive(reply.data(), size, deadline);
            return protocol::decode(reply);
        } catch (reader_failure const&) {
            stop();
            throw;
        } catch (protocol::malformed_reply const&) {
            stop();
            throw reader_failure();
        }
    }

private:
    // Its standard input /dev/null, its standard output discarded, its
    // standard error the caller's (GDAL's messages take their usual course),
    // its channel, and no other descriptor of the caller's. posix_spawn
    // starts it without a fork of this multithreaded process.
    void start()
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
        // Signals as a new program has them, whatever this thread blocks.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        char* const argv[] = {program_.data(), nullptr};
        cwd_ = detail::current_directory();
        environment_ = detail::current_environment();
        int const failed = posix_spawn(&pid_, program_.c_str(), &actions, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        if (failed != 0) {
            close(ends[0]);
            pid_ = -1;
            throw std::system_error(failed, std::generic_category(), "cannot start " + program_);
        }
        channel_ = ends[0];
    }

    // An idle reader sends nothing: anything to read is the end of its
    // channel.
    bool ended_idle() const
    {
        pollfd watched{channel_, POLLIN, 0};
        return poll(&watched, 1, 0) != 0;
    }

    // Kills the reader, whatever it is doing, and reaps it by its pid.
    void stop()
    {
        if (channel_ >= 0) close(channel_);
        channel_ = -1;
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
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

    void receive(char* into, std::size_t size, detail::clock::time_point deadline)
    {
        auto const spin_end = detail::clock::now() + protocol::reply_spin;
        while (size > 0) {
            ssize_t const got = recv(channel_, into, size, MSG_DONTWAIT);
            if (got > 0) {
                into += got;
                size -= static_cast<std::size_t>(got);
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                throw reader_failure();
            } else if (detail::clock::now() >= spin_end && !detail::ready(channel_, POLLIN, deadline)) {
                throw reader_failure();
            }
        }
    }

    std::string program_;
    pid_t pid_ = -1;
    int channel_ = -1;
    std::string cwd_;
    std::vector<std::string> environment_;
};

}  // namespace tolvek

#endif
