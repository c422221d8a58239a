// A simulated camera opened through the library's exports, with its log captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Kavrel.h"
#include "ombrix_sim/u3v_device.h"

namespace kavrel::test {

struct LogLine {
    int level;
    std::string text;
};

class SimCamera : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a simulated device, discovers it and opens device and control channel.
    void Open(const ombrix::sim::u3v::Config& config = Config());
    static ombrix::sim::u3v::Config Config();

    static void LogCallback(int level, const char* text);
    static std::vector<LogLine> Lines();
    static std::vector<std::string> LinesWith(const std::string& part);
    static void ClearLines();

    std::shared_ptr<ombrix::sim::u3v::Device> sim_;
    void* device_ = nullptr;
    void* control_ = nullptr;
    std::string tableName_;
};

}  // namespace kavrel::test
