/*
 * Implements the exception classes and the printf-style formatting that supplies their
 * descriptions. FormatMessage collects its arguments and leaves the work to FormatMessageV. The
 * GenericException constructor copies the text it is given and composes the what() text once, so
 * the text accessors merely hand out pointers into stored strings.
 */
#include "GenICam/GCBase.h"

#include <cstdio>

namespace GenICam {

GenericException::GenericException(const char* description, const char* sourceFileName, unsigned int sourceLine)
    : m_description(description ? description : ""),
      m_sourceFileName(sourceFileName ? sourceFileName : ""),
      m_sourceLine(sourceLine) {
    m_what = m_description;
    if (!m_sourceFileName.empty()) {
        m_what += " (file '" + m_sourceFileName + "', line " + std::to_string(m_sourceLine) + ")";
    }
}

GenericException::~GenericException() = default;

const char* GenericException::GetDescription() const noexcept { return m_description.c_str(); }
const char* GenericException::GetSourceFileName() const noexcept { return m_sourceFileName.c_str(); }
unsigned int GenericException::GetSourceLine() const noexcept { return m_sourceLine; }
const char* GenericException::what() const noexcept { return m_what.c_str(); }
const char* GenericException::GetExceptionType() const noexcept { return "GenericException"; }

// Defining the virtual destructors here rather than in the header ties each class's type
// information to this one object file.
#define GENICAM_DEFINE_EXCEPTION(Name)                                       \
    Name::~Name() = default;                                                 \
    const char* Name::GetExceptionType() const noexcept { return #Name; }

GENICAM_DEFINE_EXCEPTION(RuntimeException)
GENICAM_DEFINE_EXCEPTION(LogicalErrorException)
GENICAM_DEFINE_EXCEPTION(AccessException)
GENICAM_DEFINE_EXCEPTION(InvalidArgumentException)
GENICAM_DEFINE_EXCEPTION(OutOfRangeException)
GENICAM_DEFINE_EXCEPTION(PropertyException)
GENICAM_DEFINE_EXCEPTION(TimeoutException)
GENICAM_DEFINE_EXCEPTION(DynamicCastException)

std::string FormatMessageV(const char* format, va_list args) {
    if (!format) return {};
    // A pass of vsnprintf uses up its argument list, so the measuring pass works on a copy and the
    // writing pass on the original.
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed <= 0) return {};
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
    return text;
}

std::string FormatMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatMessageV(format, args);
    va_end(args);
    return text;
}

}  // namespace GenICam
