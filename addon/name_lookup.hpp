#ifndef TOLVEK_ADDON_NAME_LOOKUP_HPP
#define TOLVEK_ADDON_NAME_LOOKUP_HPP

// What a file name found in a definition names on this machine, told
// without opening it: opening a FIFO blocks.

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tolvek {

enum class path_kind {
    missing,
    directory,
    readable,
    special,
    // A component before the last one is not a directory.
    under_file,
};

namespace detail {

// Whether a name, its final symbolic links followed (/dev/stdin,
// /dev/fd/N), is an entry of /proc (/proc/self/fd/N): those name another
// file in each process, so what this process sees of them says nothing of
// what another process reading the definition would open.
inline bool is_proc_entry(std::string path)
{
    for (int link = 0; link < 40; ++link) {
        auto const slash = path.rfind('/');
        std::string const directory =
            slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct statfs file_system;
        if (::statfs(directory.c_str(), &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC) return true;
        char target[PATH_MAX];
        auto const length = ::readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) return false;
        path = target[0] == '/' ? std::string(target, length) : directory + '/' + std::string(target, length);
    }
    return true;
}

// The names in a directory, when it can be listed.
inline bool list_directory(char const* directory, std::unordered_set<std::string>& names)
{
    DIR* const listing = ::opendir(directory);
    if (!listing) return false;
    while (dirent const* entry = ::readdir(listing)) names.emplace(entry->d_name);
    ::closedir(listing);
    return true;
}

}  // namespace detail

// Tells what names are, asking the kernel for each. A text may hold far
// more names than are worth a system call each: past the first few, a name
// whose first component is not an entry of the working directory (or of
// the root, for an absolute name) is taken as missing without one, the two
// directories being listed once.
class name_lookup
{
public:
    // stat, unlike open, never blocks on a FIFO. A "regular" file of no size
    // is a pseudo-file of /proc, whose reading may block or never end.
    path_kind kind_of(std::string const& path)
    {
        if (!may_exist(path)) return path_kind::missing;
        struct stat status;
        if (::stat(path.c_str(), &status) != 0) return errno == ENOTDIR ? path_kind::under_file : path_kind::missing;
        if (S_ISDIR(status.st_mode)) return path_kind::directory;
        if (S_ISREG(status.st_mode) && status.st_size > 0 && !detail::is_proc_entry(path))
            return path_kind::readable;
        return path_kind::special;
    }

private:
    struct listing
    {
        bool read = false;
        bool complete = false;
        std::unordered_set<std::string> names;
    };

    static constexpr std::size_t names_asked_before_listing = 256;

    bool may_exist(std::string_view path)
    {
        if (++asked_ <= names_asked_before_listing) return true;
        bool const absolute = path.front() == '/';
        auto const first = path.find_first_not_of('/');
        if (first == std::string_view::npos) return true;
        auto const component = path.substr(first, path.find('/', first) - first);
        if (component == "." || component == "..") return true;
        listing& directory = absolute ? root_ : working_;
        if (!directory.read) {
            directory.read = true;
            directory.complete = detail::list_directory(absolute ? "/" : ".", directory.names);
        }
        return !directory.complete || directory.names.count(std::string(component)) != 0;
    }

    std::size_t asked_ = 0;
    listing root_;
    listing working_;
};

}  // namespace tolvek

#endif
