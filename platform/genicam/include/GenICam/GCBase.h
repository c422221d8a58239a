// GenICam base layer: strings, exception classes and text helpers shared by
// every library and program of the suite. The exception classes are thrown in
// one shared object and caught in another, so their type information is
// exported with default visibility.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>
#include <vector>

#define GCBASE_API __attribute__((visibility("default")))

namespace GenICam {

using gcstring = std::string;
using gcstring_vector = std::vector<std::string>;

class GCBASE_API GenericException : public std::exception {
public:
    GenericException(const char* description, const char* sourceFileName, unsigned int sourceLine);
    ~GenericException() override;

    const char* GetDescription() const noexcept;
    const char* GetSourceFileName() const noexcept;
    unsigned int GetSourceLine() const noexcept;
    // Description followed by the place it was raised.
    const char* what() const noexcept override;
    // Name of the concrete class, e.g. "RuntimeException".
    virtual const char* GetExceptionType() const noexcept;

private:
    std::string m_description;
    std::string m_sourceFileName;
    unsigned int m_sourceLine;
    std::string m_what;
};

#define GENICAM_DECLARE_EXCEPTION(Name)                                                    \
    class GCBASE_API Name : public GenericException {                                      \
    public:                                                                                \
        Name(const char* description, const char* sourceFileName, unsigned int sourceLine) \
            : GenericException(description, sourceFileName, sourceLine) {}                \
        ~Name() override;                                                                  \
        const char* GetExceptionType() const noexcept override;                            \
    }

GENICAM_DECLARE_EXCEPTION(RuntimeException);
GENICAM_DECLARE_EXCEPTION(LogicalErrorException);
GENICAM_DECLARE_EXCEPTION(AccessException);
GENICAM_DECLARE_EXCEPTION(InvalidArgumentException);
GENICAM_DECLARE_EXCEPTION(OutOfRangeException);
GENICAM_DECLARE_EXCEPTION(PropertyException);
GENICAM_DECLARE_EXCEPTION(TimeoutException);
GENICAM_DECLARE_EXCEPTION(DynamicCastException);
#undef GENICAM_DECLARE_EXCEPTION

// printf-style formatting into a string; used by the raising macros.
GCBASE_API std::string FormatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
GCBASE_API std::string FormatMessageV(const char* format, va_list args);

// Replaces every "$(NAME)" by the value of environment variable NAME (empty
// when unset). Names may themselves contain "$(...)" which are expanded
// first; substituted values are not scanned again. A "$(" without a closing
// parenthesis is kept as it stands. With replaceBlankBy20, blanks inside
// substituted values become "%20" (for URLs).
GCBASE_API void ReplaceEnvironmentVariables(gcstring& buffer, bool replaceBlankBy20 = false);

// Splits text at any of the delimiter characters; empty pieces are skipped.
// Returns the number of tokens appended.
GCBASE_API size_t Tokenize(const gcstring& text, gcstring_vector& tokens, const gcstring& delimiters = "\t");

}  // namespace GenICam

// Raising helpers: `throw RUNTIME_EXCEPTION("bad value %d", v);` records the
// file and line of the throw site.
#define GENICAM_EXCEPTION(Type, ...) \
    ::GenICam::Type(::GenICam::FormatMessage(__VA_ARGS__).c_str(), __FILE__, __LINE__)
#define GENERIC_EXCEPTION(...) GENICAM_EXCEPTION(GenericException, __VA_ARGS__)
#define RUNTIME_EXCEPTION(...) GENICAM_EXCEPTION(RuntimeException, __VA_ARGS__)
#define LOGICAL_ERROR_EXCEPTION(...) GENICAM_EXCEPTION(LogicalErrorException, __VA_ARGS__)
#define ACCESS_EXCEPTION(...) GENICAM_EXCEPTION(AccessException, __VA_ARGS__)
#define INVALID_ARGUMENT_EXCEPTION(...) GENICAM_EXCEPTION(InvalidArgumentException, __VA_ARGS__)
#define OUT_OF_RANGE_EXCEPTION(...) GENICAM_EXCEPTION(OutOfRangeException, __VA_ARGS__)
#define PROPERTY_EXCEPTION(...) GENICAM_EXCEPTION(PropertyException, __VA_ARGS__)
#define TIMEOUT_EXCEPTION(...) GENICAM_EXCEPTION(TimeoutException, __VA_ARGS__)
#define DYNAMICCAST_EXCEPTION(...) GENICAM_EXCEPTION(DynamicCastException, __VA_ARGS__)
