#ifndef TOLVEK_ADDON_READER_CONFINEMENT_HPP
#define TOLVEK_ADDON_READER_CONFINEMENT_HPP

// What the reader process may do, set before it reads its first definition:
// whatever GDAL and PROJ make of a definition, the reader neither takes the
// machine's memory, reaches the network, writes, removes or renames a file,
// starts a program, nor touches another process. Refused calls fail with
// EPERM, an ordinary failure to GDAL.

#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include <seccomp.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <stdexcept>

namespace tolvek {

// Far more than any real definition takes to read, far less than a host
// can spare.
constexpr rlim_t reader_address_space = rlim_t(1) << 30;

namespace detail {

class syscall_filter
{
public:
    syscall_filter() : context_(seccomp_init(SCMP_ACT_ALLOW))
    {
        if (!context_) throw std::runtime_error("seccomp_init failed");
    }
    ~syscall_filter() { seccomp_release(context_); }
    syscall_filter(syscall_filter const&) = delete;
    syscall_filter& operator=(syscall_filter const&) = delete;

    template <typename... Conditions>
    void refuse(int syscall, int error, Conditions... conditions)
    {
        if (seccomp_rule_add(context_, SCMP_ACT_ERRNO(error), syscall, sizeof...(conditions), conditions...) != 0)
            throw std::runtime_error("seccomp_rule_add failed");
    }
    void load()
    {
        if (seccomp_load(context_) != 0) throw std::runtime_error("seccomp_load failed");
    }

private:
    scmp_filter_ctx context_;
};

inline void install_syscall_filter()
{
    syscall_filter filter;
    // Opening for writing, creating or truncating; each flag a rule of its
    // own, as a rule's conditions must all hold.
    for (scmp_datum_t const flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND}) {
        filter.refuse(SCMP_SYS(open), EPERM, SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag));
        filter.refuse(SCMP_SYS(openat), EPERM, SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag));
    }
    // Calls whose flags lie in memory a filter cannot see: without them the
    // C library falls back on openat and clone.
    for (int const unseen : {SCMP_SYS(openat2), SCMP_SYS(clone3)}) filter.refuse(unseen, ENOSYS);
    // A new process, only threads (a thread shares the process's memory and filter).
    filter.refuse(SCMP_SYS(clone), EPERM, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    // Sockets other than local ones, signals to other processes (the
    // caller among them, also as process group 0).
    filter.refuse(SCMP_SYS(socket), EPERM, SCMP_A0(SCMP_CMP_NE, AF_UNIX));
    auto const self = static_cast<scmp_datum_t>(getpid());
    for (int const signal_call :
         {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)})
        filter.refuse(signal_call, EPERM, SCMP_A0(SCMP_CMP_NE, self));
    for (int const refused : {
             // files: made, removed, renamed, linked, changed
             SCMP_SYS(creat), SCMP_SYS(rename), SCMP_SYS(renameat), SCMP_SYS(renameat2), SCMP_SYS(unlink),
             SCMP_SYS(unlinkat), SCMP_SYS(rmdir), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(mknod),
             SCMP_SYS(mknodat), SCMP_SYS(link), SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat),
             SCMP_SYS(truncate), SCMP_SYS(ftruncate), SCMP_SYS(fallocate), SCMP_SYS(chmod), SCMP_SYS(fchmod),
             SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(fchown), SCMP_SYS(lchown), SCMP_SYS(fchownat),
             SCMP_SYS(utime), SCMP_SYS(utimes), SCMP_SYS(utimensat), SCMP_SYS(futimesat), SCMP_SYS(setxattr),
             SCMP_SYS(lsetxattr), SCMP_SYS(fsetxattr), SCMP_SYS(removexattr), SCMP_SYS(lremovexattr),
             SCMP_SYS(fremovexattr), SCMP_SYS(open_by_handle_at),
             // asynchronous calls that would pass the filter by
             SCMP_SYS(io_uring_setup),
             // programs and processes
             SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork), SCMP_SYS(ptrace),
             SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(tkill), SCMP_SYS(pidfd_open),
             SCMP_SYS(pidfd_getfd), SCMP_SYS(pidfd_send_signal)})
        filter.refuse(refused, EPERM);
    filter.load();
}

}  // namespace detail

// Confines the calling process for good; throws when it cannot.
inline void confine_reader()
{
    // Lower only: the caller's own limit may be lower still.
    rlimit address_space;
    if (getrlimit(RLIMIT_AS, &address_space) != 0) throw std::runtime_error("cannot limit the reader");
    address_space.rlim_cur = address_space.rlim_max = std::min(address_space.rlim_max, reader_address_space);
    rlimit const no_core{0, 0};
    if (setrlimit(RLIMIT_AS, &address_space) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0 ||
        prctl(PR_SET_DUMPABLE, 0) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        throw std::runtime_error("cannot limit the reader");

    // PROJ fetches resource files it lacks when its settings allow that.
    OSRSetPROJEnableNetwork(FALSE);
    // Reading a member of a gzipped archive would save the archive's index
    // beside it.
    CPLSetConfigOption("CPL_VSIL_GZIP_WRITE_PROPERTIES", "NO");

    detail::install_syscall_filter();
}

}  // namespace tolvek

#endif
