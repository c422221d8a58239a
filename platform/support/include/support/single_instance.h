// The one running copy of a program for a user: a lock on a file named after
// the program, which the system releases however the process ends.
#pragma once

#include <string>

namespace ombrix {

class SingleInstance {
public:
    // The file is "<name>.<user id>.lock" in the first of these folders that
    // only this user can write: $XDG_RUNTIME_DIR; "ombrix-<user id>" in
    // $TMPDIR (else /tmp), made 0700 when missing; $HOME; the home folder
    // of the user database. A folder or file another user owns, or a link
    // in the shared temporary folder, is passed over, so no other user can
    // hold the lock.
    explicit SingleInstance(const std::string& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another process of this user holds it. With no private
    // folder at all the program runs unguarded rather than not at all.
    bool Acquired() const { return m_acquired; }
    // The lock file held, or empty.
    const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    bool m_acquired = false;
    std::string m_path;
};

}  // namespace ombrix
