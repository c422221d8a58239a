// A thread of a test that ends in a blocking wait, and the moment it is in it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace producer_test {

// The test acts on the wait once the thread is there (ready, then asleep),
// never after a guessed time.
class WaitingThread {
public:
    explicit WaitingThread(std::function<void(std::atomic<bool>& ready)> body)
        : m_thread([this, body = std::move(body)] {
              m_tid = gettid();
              body(m_ready);
          }) {}
    ~WaitingThread() { Join(); }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Returns once the body has said it is about to wait and the thread sleeps.
    void UntilAsleep() const {
        while (!m_ready || !Asleep()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    bool Asleep() const {
        std::ifstream stat("/proc/self/task/" + std::to_string(m_tid.load()) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t name = text.rfind(')');  // the state follows the parenthesised name
        return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
    }

    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_ready{false};
    std::thread m_thread;
};

}  // namespace producer_test
