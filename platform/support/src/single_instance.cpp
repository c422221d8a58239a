/*
 * Holds an exclusive flock on a per-user file for the object's lifetime. The constructor tries the
 * folders in order: OpenPrivateFolder checks one, the lock file is opened relative to that
 * descriptor, and a lock gained or found held ends the search. The destructor closes the file,
 * which frees the lock; the file itself stays for the next run.
 */
#include "support/single_instance.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace ombrix {

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string HomeOfUser(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) return "";
    // Copied into the result before the buffer it points into is freed.
    return found->pw_dir;
}

// A folder only `uid` can write, opened; -1 otherwise. `shared` marks one in
// the shared temporary folder: made when missing and never reached through a link.
int OpenPrivateFolder(const std::string& path, uid_t uid, bool shared) {
    if (path.empty() || path[0] != '/') return -1;
    // An existing folder may be another user's, so it still has to pass the checks below.
    if (shared && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (shared ? O_NOFOLLOW : 0));
    if (fd < 0) return -1;
    struct stat st{};
    // Examines the opened descriptor, so the folder checked is the one used even if the path
    // changes meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

SingleInstance::SingleInstance(const std::string& name) {
    const uid_t uid = getuid();
    const std::string file = name + "." + std::to_string(uid) + ".lock";
    const std::string temporary = Variable("TMPDIR").empty() ? "/tmp" : Variable("TMPDIR");
    const struct {
        std::string path;
        bool shared;
    } folders[] = {
        {Variable("XDG_RUNTIME_DIR"), false},
        {temporary + "/ombrix-" + std::to_string(uid), true},
        {Variable("HOME"), false},
        {HomeOfUser(uid), false},
    };
    for (const auto& folder : folders) {
        const int dir = OpenPrivateFolder(folder.path, uid, folder.shared);
        if (dir < 0) continue;
        m_fd = openat(dir, file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        close(dir);
        struct stat st{};
        if (m_fd >= 0 && (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid)) {
            close(m_fd);
            m_fd = -1;
        }
        if (m_fd < 0) continue;
        // The lock belongs to this open of the file, so a second object in the same process is
        // refused too.
        if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_acquired = true;
            m_path = folder.path + "/" + file;
            return;
        }
        // Read before close can change errno.
        const bool held = errno == EWOULDBLOCK;
        close(m_fd);
        m_fd = -1;
        if (held) return;  // a folder that cannot lock (some network homes): the next one
    }
    // No folder gave a lock: m_fd stays -1 and the path empty.
    m_acquired = true;
}

SingleInstance::~SingleInstance() {
    if (m_fd >= 0) close(m_fd);
}

}  // namespace ombrix
