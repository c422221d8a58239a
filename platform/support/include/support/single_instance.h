// The one running copy of a program for a user: a lock on a file named after
// the program, which the system releases however the process ends.
#pragma once

#include <string>

namespace ombrix {

class SingleInstance {
public:
    // The file is "<name>.<user id>.lock" in $XDG_RUNTIME_DIR, else in the
    // temporary folder.
    explicit SingleInstance(const std::string& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another process holds it.
    bool Acquired() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace ombrix
