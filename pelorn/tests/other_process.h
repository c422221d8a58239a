// A second process that holds a camera while a test looks at it from this
// one: it says one character when it is ready ('o' opened, 'f' failed) and
// keeps the camera until its input ends.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace pelorn::test {

class OtherProcess {
public:
    // Forks and runs child(input, output) there; the child never returns to
    // the test (127 when child does). Its first character; 0 when none came.
    char Start(const std::function<void(int input, int output)>& child) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return 0;
        m_pid = fork();
        if (m_pid == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            child(toChild[0], fromChild[1]);
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_input = toChild[1];
        m_output = fromChild[0];
        char answer = 0;
        return read(m_output, &answer, 1) == 1 ? answer : 0;
    }
    // Lets it go and returns its exit code; -1 when a signal ended it.
    int Finish() {
        if (m_pid <= 0) return -1;
        close(m_input);
        close(m_output);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~OtherProcess() { Finish(); }

private:
    pid_t m_pid = 0;
    int m_input = -1, m_output = -1;
};

}  // namespace pelorn::test
