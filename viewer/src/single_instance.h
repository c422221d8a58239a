// The one running Lumora40 of a user: held by a lock on a file named after
// the program, released by the system however the process ends.
#pragma once

#include <string>

namespace ombrix::viewer {

class SingleInstance {
public:
    // Folder: $XDG_RUNTIME_DIR, else the temporary folder.
    explicit SingleInstance(const std::string& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another process holds it.
    bool Acquired() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace ombrix::viewer
