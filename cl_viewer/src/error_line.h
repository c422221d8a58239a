// How LumoraCL reports: every GenICam failure becomes one line of the output
// pane's error list; questions to the person go through Prompts so that
// tests can answer them.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace ombrix::clviewer {

// Receives one finished error line.
using ErrorSink = std::function<void(const std::string& line)>;

// "ERROR : '<description>'"
std::string ErrorLine(const std::string& description);
// The description of a caught exception (a GenICam description when it is one).
std::string DescriptionOf(const std::exception_ptr& failure);

class Prompts {
public:
    virtual ~Prompts() = default;
    virtual void ShowMessage(const std::string& text) = 0;
    // A path, or nothing when cancelled. The filter reads like "XML File (*.xml)".
    virtual std::optional<std::string> AskOpenFile(const std::string& filter, const std::string& defaultSuffix) = 0;
    virtual std::optional<std::string> AskSaveFile(const std::string& filter, const std::string& defaultSuffix) = 0;
};

}  // namespace ombrix::clviewer
