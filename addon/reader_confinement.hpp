#ifndef TOLVEK_ADDON_READER_CONFINEMENT_HPP
#define TOLVEK_ADDON_READER_CONFINEMENT_HPP

// What the reader process may do, set before it reads its first definition:
// whatever GDAL and PROJ make of a definition, the reader neither takes the
// machine's memory, makes a socket or an IPC object, writes, removes or
// renames a file, starts a program, enters a namespace, mounts, loads a
// kernel program, nor touches another process. Refused calls fail with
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
#include <utility>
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
    // Refuses a call whose argument `pid` names another process than 0 or
    // `self`. A rule compares an argument once: the ids below `self` are
    // refused as aligned blocks, each one masked comparison.
    void refuse_other_processes(int syscall, unsigned pid, scmp_datum_t self)
    {
        refuse(syscall, EPERM, scmp_arg_cmp{pid, SCMP_CMP_GT, self, 0});
        for (scmp_datum_t low = 1; low < self;) {
            scmp_datum_t block = low & (~low + 1);
            while (low + block > self) block /= 2;
            refuse(syscall, EPERM, scmp_arg_cmp{pid, SCMP_CMP_MASKED_EQ, ~(block - 1), low});
            low += block;
        }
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
    // A new process, only threads (a thread shares the process's memory and
    // filter), and none in a namespace of its own. CLONE_NEWTIME is an exit
    // signal's bit to clone; only clone3 takes it.
    filter.refuse(SCMP_SYS(clone), EPERM, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    for (scmp_datum_t const flag : {CLONE_NEWNS, CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWUSER,
                                    CLONE_NEWPID, CLONE_NEWNET})
        filter.refuse(SCMP_SYS(clone), EPERM, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag));
    // Signals to other processes (the caller among them, also as process
    // group 0), and their resources, CPUs and priorities: a call on a
    // process refused unless it names this one (0 too for all but signals).
    auto const self = static_cast<scmp_datum_t>(getpid());
    for (int const on_process :
         {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)})
        filter.refuse(on_process, EPERM, SCMP_A0(SCMP_CMP_NE, self));
    for (int const on_process : {SCMP_SYS(prlimit64), SCMP_SYS(sched_setaffinity), SCMP_SYS(sched_setscheduler),
                                 SCMP_SYS(sched_setparam), SCMP_SYS(sched_setattr), SCMP_SYS(migrate_pages)})
        filter.refuse_other_processes(on_process, 0, self);
    // setpriority and ioprio_set name a process by their second argument,
    // after its kind: a process group or a user's processes are refused.
    constexpr scmp_datum_t ioprio_who_process = 1;
    for (auto const& [on_process, a_process] : {std::pair{SCMP_SYS(setpriority), scmp_datum_t{PRIO_PROCESS}},
                                                std::pair{SCMP_SYS(ioprio_set), ioprio_who_process}}) {
        filter.refuse(on_process, EPERM, SCMP_A0(SCMP_CMP_NE, a_process));
        filter.refuse_other_processes(on_process, 1, self);
    }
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
             SCMP_SYS(pidfd_getfd), SCMP_SYS(pidfd_send_signal), SCMP_SYS(kcmp),
             // sockets: the channel is inherited, none is made, bound or
             // connected, of any family
             SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(bind), SCMP_SYS(connect), SCMP_SYS(listen),
             SCMP_SYS(accept), SCMP_SYS(accept4),
             // System V and POSIX IPC objects, which outlive the process
             SCMP_SYS(shmget), SCMP_SYS(shmat), SCMP_SYS(shmctl), SCMP_SYS(msgget), SCMP_SYS(msgsnd),
             SCMP_SYS(msgrcv), SCMP_SYS(msgctl), SCMP_SYS(semget), SCMP_SYS(semop), SCMP_SYS(semtimedop),
             SCMP_SYS(semctl), SCMP_SYS(mq_open), SCMP_SYS(mq_unlink), SCMP_SYS(mq_timedsend),
             SCMP_SYS(mq_timedreceive), SCMP_SYS(mq_notify), SCMP_SYS(mq_getsetattr),
             // namespaces and mounts
             SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root),
             SCMP_SYS(chroot), SCMP_SYS(open_tree), SCMP_SYS(move_mount), SCMP_SYS(fsopen), SCMP_SYS(fsconfig),
             SCMP_SYS(fsmount), SCMP_SYS(fspick), SCMP_SYS(mount_setattr),
             // the kernel's other doors: programs, counters, page faults,
             // keys
             SCMP_SYS(bpf), SCMP_SYS(perf_event_open), SCMP_SYS(userfaultfd), SCMP_SYS(add_key),
             SCMP_SYS(request_key), SCMP_SYS(keyctl)})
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
