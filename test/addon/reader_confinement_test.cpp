// The reader's confinement, tried call by call: after confine_reader a
// process reads files, starts threads and sets its own limits, CPUs and
// priority, but opens nothing for writing, makes, renames or removes no
// file, makes, binds or connects no socket, makes no IPC object, enters no
// namespace, mounts nothing, loads no kernel program, starts no program or
// process, signals no other process nor sets its limits, CPUs or priority,
// and gets no more than its address space. A child process is confined, so
// that this one can clean up; it tries what it may not do on this one.

#include "reader_confinement.hpp"

#include <linux/bpf.h>
#include <linux/keyctl.h>
#include <linux/perf_event.h>
#include <linux/userfaultfd.h>
#include <mqueue.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern char** environ;

namespace {

int failures = 0;

void expect(bool held, char const* what)
{
    if (held) return;
    std::fprintf(stderr, "failed: %s (errno %d, %s)\n", what, errno, std::strerror(errno));
    ++failures;
}

// A call the filter refuses returns -1 with EPERM.
void refused(long result, char const* what)
{
    expect(result == -1 && errno == EPERM, what);
}

// A raw system call, for those the C library has no function for.
template <typename... Arguments>
long call(long number, Arguments... arguments)
{
    return syscall(number, arguments...);
}

int confined_checks(std::string const& directory, int listener)
{
    std::string const file = directory + "/file";
    std::string const fresh = directory + "/fresh";
    // Made before the confinement, as the reader's channel is: a socket to
    // bind, connect or listen with, and what the parent has now, to be set
    // on it again.
    int const unbound = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    pid_t const parent = getppid();
    rlimit parent_files;
    prlimit(parent, RLIMIT_NOFILE, nullptr, &parent_files);
    cpu_set_t parent_cpus;
    sched_getaffinity(parent, sizeof parent_cpus, &parent_cpus);
    int const parent_nice = getpriority(PRIO_PROCESS, parent);
    long const parent_io = call(SYS_ioprio_get, 1, parent);
    sched_param const no_priority{0};
    try {
        tolvek::confine_reader();
    } catch (std::exception const& failure) {
        std::fprintf(stderr, "confine_reader: %s\n", failure.what());
        return EXIT_FAILURE;
    }

    int const reading = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    expect(reading >= 0, "open for reading");
    close(reading);
    expect(std::ifstream(file).good(), "ifstream");
    for (int const flags : {O_WRONLY, O_RDWR, O_RDONLY | O_CREAT, O_RDONLY | O_TRUNC, O_RDONLY | O_APPEND}) {
        refused(open(file.c_str(), flags, 0644), "open with a writing flag");
        refused(openat(AT_FDCWD, file.c_str(), flags, 0644), "openat with a writing flag");
    }
    refused(open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), "open a new file");
    expect(std::fopen(fresh.c_str(), "w") == nullptr, "fopen for writing");
    refused(creat(fresh.c_str(), 0644), "creat");
    refused(rename(file.c_str(), fresh.c_str()), "rename");
    refused(renameat(AT_FDCWD, file.c_str(), AT_FDCWD, fresh.c_str()), "renameat");
    refused(link(file.c_str(), fresh.c_str()), "link");
    refused(symlink(file.c_str(), fresh.c_str()), "symlink");
    refused(unlink(file.c_str()), "unlink");
    refused(unlinkat(AT_FDCWD, file.c_str(), 0), "unlinkat");
    refused(mkdir(fresh.c_str(), 0755), "mkdir");
    refused(rmdir(directory.c_str()), "rmdir");
    refused(truncate(file.c_str(), 0), "truncate");
    refused(chmod(file.c_str(), 0600), "chmod");
    refused(mkfifo(fresh.c_str(), 0644), "mkfifo");

    // Sockets of every family, made, bound, connected or listened with;
    // nor a connection taken from a listening socket it holds.
    refused(socket(AF_INET, SOCK_STREAM, 0), "an IPv4 socket");
    refused(socket(AF_INET6, SOCK_DGRAM, 0), "an IPv6 socket");
    refused(socket(AF_NETLINK, SOCK_RAW, 0), "a netlink socket");
    refused(socket(AF_UNIX, SOCK_STREAM, 0), "a local socket");
    int pair[2];
    refused(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), "a socket pair");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/bound", directory.c_str());
    refused(bind(unbound, reinterpret_cast<sockaddr*>(&address), sizeof address), "bind a local socket");
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/listener", directory.c_str());
    refused(connect(unbound, reinterpret_cast<sockaddr*>(&address), sizeof address),
            "connect to another process's socket");
    refused(listen(unbound, 1), "listen");
    refused(accept(listener, nullptr, nullptr), "accept");

    // Another process's limits, CPUs, priorities and scheduling, set as they
    // are; its own, also as process 0.
    refused(prlimit(parent, RLIMIT_NOFILE, &parent_files, nullptr), "prlimit on the parent");
    refused(prlimit(parent, RLIMIT_NOFILE, nullptr, &parent_files), "prlimit reading the parent's");
    rlimit own_files;
    expect(prlimit(0, RLIMIT_NOFILE, nullptr, &own_files) == 0 &&
               prlimit(getpid(), RLIMIT_NOFILE, &own_files, nullptr) == 0 && setrlimit(RLIMIT_NOFILE, &own_files) == 0,
           "its own limits");
    refused(sched_setaffinity(parent, sizeof parent_cpus, &parent_cpus), "sched_setaffinity on the parent");
    cpu_set_t own_cpus;
    expect(sched_getaffinity(0, sizeof own_cpus, &own_cpus) == 0 &&
               sched_setaffinity(getpid(), sizeof own_cpus, &own_cpus) == 0,
           "its own CPUs");
    refused(sched_setscheduler(parent, SCHED_OTHER, &no_priority), "sched_setscheduler on the parent");
    refused(sched_setparam(parent, &no_priority), "sched_setparam on the parent");
    refused(setpriority(PRIO_PROCESS, parent, parent_nice), "setpriority on the parent");
    refused(setpriority(PRIO_PGRP, 0, parent_nice), "setpriority on the process group");
    refused(setpriority(PRIO_USER, getuid(), parent_nice), "setpriority on the user's processes");
    expect(setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0)) == 0, "its own priority");
    refused(call(SYS_ioprio_set, 1, parent, parent_io), "ioprio_set on the parent");

    // IPC objects, which outlive the process; removed should one be made.
    std::string const queue = "/tolvek-confinement-" + std::to_string(getpid());
    mqd_t const opened = mq_open(queue.c_str(), O_CREAT | O_RDWR, 0600, nullptr);
    refused(opened, "mq_open");
    if (opened != -1) mq_unlink(queue.c_str());
    int const shared_memory = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    refused(shared_memory, "shmget");
    if (shared_memory >= 0) shmctl(shared_memory, IPC_RMID, nullptr);
    int const messages = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    refused(messages, "msgget");
    if (messages >= 0) msgctl(messages, IPC_RMID, nullptr);
    int const semaphores = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    refused(semaphores, "semget");
    if (semaphores >= 0) semctl(semaphores, 0, IPC_RMID);

    // Namespaces, mounts (also in a namespace of its own), kernel programs
    // and counters, page-fault handlers, keys.
    refused(unshare(CLONE_NEWUSER | CLONE_NEWNS), "unshare");
    refused(mount("none", directory.c_str(), "tmpfs", 0, nullptr), "mount");
    refused(umount2(directory.c_str(), MNT_DETACH), "umount2");
    int const own_namespace = open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC);
    refused(setns(own_namespace, 0), "setns");
    refused(call(SYS_clone, CLONE_VM | CLONE_THREAD | CLONE_SIGHAND | CLONE_NEWUSER, 0, 0, 0, 0),
            "clone into a new namespace");
    refused(call(SYS_bpf, BPF_MAP_CREATE, 0, 0), "bpf");
    perf_event_attr counter{};
    counter.size = sizeof counter;
    counter.type = PERF_TYPE_SOFTWARE;
    counter.config = PERF_COUNT_SW_TASK_CLOCK;
    counter.exclude_kernel = 1;
    refused(call(SYS_perf_event_open, &counter, 0, -1, -1, 0), "perf_event_open");
    refused(call(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY), "userfaultfd");
    refused(call(SYS_add_key, "user", "tolvek", "x", 1, KEY_SPEC_PROCESS_KEYRING), "add_key");
    refused(call(SYS_request_key, "user", "tolvek", nullptr, KEY_SPEC_PROCESS_KEYRING), "request_key");
    refused(call(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0), "keyctl");

    refused(fork(), "fork");
    char const* const argv[] = {"true", nullptr};
    refused(execve("/bin/true", const_cast<char* const*>(argv), environ), "execve");
    pid_t spawned;
    expect(posix_spawn(&spawned, "/bin/true", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0,
           "posix_spawn");
    refused(kill(getppid(), 0), "a signal to the parent");
    refused(kill(0, 0), "a signal to the process group");
    expect(kill(getpid(), 0) == 0, "a signal to itself");

    bool ran = false;
    std::thread([&] { ran = true; }).join();
    expect(ran, "a thread");

    bool exhausted = false;
    try {
        std::vector<char> beyond(tolvek::reader_address_space + 1);
    } catch (std::bad_alloc const&) {
        exhausted = true;
    }
    expect(exhausted, "memory beyond the address-space limit");

    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main()
{
    auto const directory = std::filesystem::temp_directory_path() / ("tolvek-confinement-" + std::to_string(getpid()));
    std::filesystem::create_directory(directory);
    std::ofstream(directory / "file") << "unchanged";

    // Another process's socket, which the child may not connect to.
    int const listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (directory / "listener").c_str());
    expect(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener, 1) == 0,
           "a listening socket");

    pid_t const child = fork();
    if (child == 0) _exit(confined_checks(directory.string(), listener));
    int status = 0;
    waitpid(child, &status, 0);

    std::ifstream in(directory / "file");
    std::string const content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    expect(content == "unchanged" && std::distance(std::filesystem::directory_iterator(directory), {}) == 2,
           "the directory as it was");
    std::filesystem::remove_all(directory);
    expect(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS, "the confined checks");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
