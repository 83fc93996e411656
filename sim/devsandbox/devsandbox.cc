// devsandbox: runs a command in a private mount namespace where simulated
// devices appear at the fixed paths the shipped binaries open (the modem's
// /dev/ttyUSB3 and /dev/ttyUSB4, /dev/uinput, the backlight file), so those
// binaries are tested unchanged. The host's file system is never modified:
// a path that does not exist is made by covering its deepest existing folder
// with a tmpfs that re-binds every original entry, then adding the new one.
//
//   devsandbox [--bind SRC:DST]... [--hide PATH]... -- CMD [ARG...]
//
// Exit status: CMD's; 77 when no mount namespace can be made (callers skip);
// 125 when setting up the namespace fails; 127 when CMD cannot be run.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kUnavailable = 77;
constexpr int kSetupFailed = 125;
constexpr int kExecFailed = 127;

struct SetupError {
    std::string what;
};

[[noreturn]] void fail(const std::string& what) {
    throw SetupError{what + ": " + strerror(errno)};
}

std::string parent_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string base_of(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}
std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class Sandbox {
  public:
    void bind(const std::string& src, const std::string& dst) {
        struct stat st;
        if (stat(src.c_str(), &st) != 0) fail("cannot use " + src);
        if (!exists(dst)) create(dst, S_ISDIR(st.st_mode));
        if (mount(src.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0)
            fail("cannot bind " + src + " at " + dst);
    }

    void hide(const std::string& path) {
        if (!exists(path)) return;
        const std::string dir = parent_of(path);
        if (!ours_.count(dir)) {
            replicate(dir, base_of(path));
            return;
        }
        umount2(path.c_str(), MNT_DETACH);
        if (unlink(path.c_str()) != 0 && rmdir(path.c_str()) != 0) fail("cannot hide " + path);
    }

  private:
    // Makes path exist (a file, or a folder when dir) inside the namespace.
    void create(const std::string& path, bool dir) {
        const std::string parent = parent_of(path);
        if (!exists(parent)) create(parent, true);
        if (!ours_.count(parent)) replicate(parent, "");
        if (dir) {
            if (mkdir(path.c_str(), 0755) != 0) fail("cannot make " + path);
            ours_.insert(path);
        } else {
            int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) fail("cannot make " + path);
            close(fd);
        }
    }

    // Covers dir with a tmpfs holding the same entries (each bound from the
    // original, reached through a descriptor opened before the cover), less
    // the one named skip.
    void replicate(const std::string& dir, const std::string& skip) {
        int orig = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (orig < 0) fail("cannot open " + dir);
        struct stat dst;
        fstat(orig, &dst);
        char opts[32];
        snprintf(opts, sizeof opts, "mode=%o", unsigned(dst.st_mode & 07777));
        if (mount("devsandbox", dir.c_str(), "tmpfs", 0, opts) != 0) {
            close(orig);
            fail("cannot cover " + dir);
        }
        ours_.insert(dir);
        const std::string via = "/proc/self/fd/" + std::to_string(orig);
        DIR* d = fdopendir(dup(orig));
        if (!d) {
            close(orig);
            fail("cannot read " + dir);
        }
        try {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == ".." || name == skip) continue;
                copy_entry(join(via, name), join(dir, name));
            }
        } catch (...) {
            closedir(d);
            close(orig);
            throw;
        }
        closedir(d);
        close(orig);
    }

    static void copy_entry(const std::string& from, const std::string& to) {
        struct stat st;
        if (lstat(from.c_str(), &st) != 0) return;  // vanished meanwhile
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
            if (n < 0) return;
            target[n] = '\0';
            if (symlink(target, to.c_str()) != 0) fail("cannot link " + to);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            if (mkdir(to.c_str(), st.st_mode & 07777) != 0) fail("cannot make " + to);
        } else {
            int fd = open(to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0) fail("cannot make " + to);
            close(fd);
        }
        // Recursive, so mounts below the entry (/dev/pts, /dev/shm) come along.
        if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            fail("cannot bind " + to);
    }

    std::set<std::string> ours_;  // folders on our tmpfs, where entries can be added
};

bool absolute(const std::string& p) {
    return !p.empty() && p[0] == '/';
}

int usage() {
    fprintf(stderr, "usage: devsandbox [--bind SRC:DST]... [--hide PATH]... -- CMD [ARG...]\n");
    return kSetupFailed;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> binds;
    std::vector<std::string> hides;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if ((a == "--bind" || a == "--hide") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--hide") {
                if (!absolute(v)) return usage();
                hides.push_back(v);
                continue;
            }
            auto colon = v.rfind(':');
            if (colon == std::string::npos || !absolute(v.substr(colon + 1))) return usage();
            binds.emplace_back(v.substr(0, colon), v.substr(colon + 1));
            continue;
        }
        return usage();
    }
    if (i >= argc) return usage();

    if (unshare(CLONE_NEWNS) != 0) {
        fprintf(stderr, "devsandbox: unavailable: cannot make a private mount namespace: %s\n",
                strerror(errno));
        return kUnavailable;
    }
    // Nothing done here may propagate back to the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fprintf(stderr, "devsandbox: unavailable: cannot make mounts private: %s\n",
                strerror(errno));
        return kUnavailable;
    }
    try {
        Sandbox box;
        for (auto& b : binds) box.bind(b.first, b.second);
        for (auto& h : hides) box.hide(h);
    } catch (const SetupError& e) {
        fprintf(stderr, "devsandbox: %s\n", e.what.c_str());
        return kSetupFailed;
    }
    execvp(argv[i], argv + i);
    fprintf(stderr, "devsandbox: cannot run %s: %s\n", argv[i], strerror(errno));
    return kExecFailed;
}
