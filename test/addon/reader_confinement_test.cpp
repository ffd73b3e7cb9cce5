// The reader's confinement, tried call by call: after confine_reader a
// process reads files and starts threads, but opens nothing for writing,
// makes, renames or removes no file, opens no network socket, starts no
// program or process, signals no other process and gets no more than its
// address space. A child process is confined, so that this one can clean up.

#include "reader_confinement.hpp"

#include <spawn.h>
#include <sys/stat.h>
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

int confined_checks(std::string const& directory)
{
    std::string const file = directory + "/file";
    std::string const fresh = directory + "/fresh";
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

    refused(socket(AF_INET, SOCK_STREAM, 0), "an IPv4 socket");
    refused(socket(AF_INET6, SOCK_DGRAM, 0), "an IPv6 socket");
    refused(socket(AF_NETLINK, SOCK_RAW, 0), "a netlink socket");
    int const local = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    expect(local >= 0, "a local socket");
    close(local);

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

    pid_t const child = fork();
    if (child == 0) _exit(confined_checks(directory.string()));
    int status = 0;
    waitpid(child, &status, 0);

    std::ifstream in(directory / "file");
    std::string const content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    expect(content == "unchanged" && std::distance(std::filesystem::directory_iterator(directory), {}) == 1,
           "the directory as it was");
    std::filesystem::remove_all(directory);
    expect(WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS, "the confined checks");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
