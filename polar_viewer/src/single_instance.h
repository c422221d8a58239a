// The one running Lumora of a user: a lock on a file named after the
// program, which the system releases however the process ends.
#pragma once

#include <string>

namespace ombrix::lumora {

class SingleInstance {
public:
    // In $XDG_RUNTIME_DIR, else the temporary folder.
    explicit SingleInstance(const std::string& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    bool Acquired() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace ombrix::lumora
