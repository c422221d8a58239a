/*
 * Checks the base helpers that the rest of the library builds on: the exception macros and
 * classes, environment variable expansion and tokenizing. Most tests run a table of inputs and
 * print the failing input with the mismatch. The expansion tests set process environment variables
 * and leave them set, so their names share a prefix of their own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "GenICam/GCBase.h"

using namespace GenICam;

namespace {

TEST(Exceptions, CarryDescriptionFileAndLine) {
    // The throw must stay exactly two lines below this one, because the macro records the line
    // where it is expanded.
    const unsigned line = __LINE__ + 2;
    try {
        throw OUT_OF_RANGE_EXCEPTION("value %d above %s", 7, "max");
    } catch (const GenericException& e) {
        EXPECT_STREQ(e.GetDescription(), "value 7 above max");
        EXPECT_NE(std::strstr(e.GetSourceFileName(), "gcbase_tests.cpp"), nullptr);
        EXPECT_EQ(e.GetSourceLine(), line);
        EXPECT_STREQ(e.GetExceptionType(), "OutOfRangeException");
        EXPECT_NE(std::strstr(e.what(), "value 7 above max"), nullptr);
        EXPECT_NE(std::strstr(e.what(), std::to_string(line).c_str()), nullptr);
    }
}

// EXPECT_THROW also accepts derived classes, so a macro raising a subclass of the named type would
// pass here.
TEST(Exceptions, EachMacroRaisesItsClass) {
    EXPECT_THROW(throw RUNTIME_EXCEPTION("x"), RuntimeException);
    EXPECT_THROW(throw LOGICAL_ERROR_EXCEPTION("x"), LogicalErrorException);
    EXPECT_THROW(throw ACCESS_EXCEPTION("x"), AccessException);
    EXPECT_THROW(throw INVALID_ARGUMENT_EXCEPTION("x"), InvalidArgumentException);
    EXPECT_THROW(throw PROPERTY_EXCEPTION("x"), PropertyException);
    EXPECT_THROW(throw TIMEOUT_EXCEPTION("x"), TimeoutException);
    EXPECT_THROW(throw DYNAMICCAST_EXCEPTION("x"), DynamicCastException);
    EXPECT_THROW(throw GENERIC_EXCEPTION("x"), GenericException);
    // A long description is kept whole.
    const std::string longText(2000, 'z');
    try {
        throw RUNTIME_EXCEPTION("%s", longText.c_str());
    } catch (const GenericException& e) {
        // The length shows that formatting does not cut the text at some fixed buffer size.
        EXPECT_EQ(std::strlen(e.GetDescription()), 2000u);
    }
}

TEST(ReplaceEnvironmentVariables, ExpandsTheDollarParenSyntax) {
    setenv("GC_TEST_ROOT", "/opt/cam", 1);
    // Holds only the end of a variable name, so that the nested case must expand the inner
    // reference first and then look up GC_TEST_ROOT.
    setenv("GC_TEST_INNER", "ROOT", 1);
    setenv("GC_TEST_BLANK", "a b", 1);
    setenv("GC_TEST_SELF", "$(GC_TEST_ROOT)", 1);
    // Removes a value inherited from the calling environment, which would spoil the case that
    // expects an unset name to vanish.
    unsetenv("GC_TEST_UNSET");
    const struct {
        const char* in;
        const char* out;
        bool blankTo20;
    } cases[] = {
        {"$(GC_TEST_ROOT)/Cameras", "/opt/cam/Cameras", false},
        {"x$(GC_TEST_UNSET)y", "xy", false},
        {"$(GC_TEST_$(GC_TEST_INNER))/a", "/opt/cam/a", false},
        {"$(GC_TEST_ROOT", "$(GC_TEST_ROOT", false},
        {"a/$(GC_TEST_ROOT)/$(", "a//opt/cam/$(", false},
        {"no variables", "no variables", false},
        {"$(GC_TEST_BLANK)", "a%20b", true},
        {"$(GC_TEST_BLANK)", "a b", false},
        {"$(GC_TEST_SELF)", "$(GC_TEST_ROOT)", false},  // values are not rescanned
    };
    for (const auto& c : cases) {
        gcstring text = c.in;
        ReplaceEnvironmentVariables(text, c.blankTo20);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(ReplaceEnvironmentVariables, DeepNestingNeitherExhaustsTheStackNorTakesLong) {
    // Each level opens one more pending name, so an implementation that recursed would need 200000
    // nested calls.
    const int depth = 200000;
    std::string open;
    for (int i = 0; i < depth; ++i) open += "$(";
    gcstring unclosed = open;
    ReplaceEnvironmentVariables(unclosed);
    EXPECT_EQ(unclosed, open);  // never closed: kept literally
    gcstring closed = open + std::string(depth, ')') + "/x";
    ReplaceEnvironmentVariables(closed);
    EXPECT_EQ(closed, "/x");  // every name is empty, so is every value
}

TEST(Tokenize, SplitsAtAnyDelimiterSkippingEmptyPieces) {
    const struct {
        const char* text;
        const char* delimiters;
        gcstring_vector tokens;
    } cases[] = {
        {"A#B#Ombrix#BasicCL", "#", {"A", "B", "Ombrix", "BasicCL"}},
        {"one\ttwo\t", "\t", {"one", "two"}},
        {"", "\t", {}},
        {"##a##", "#", {"a"}},
        {"a,b;c", ",;", {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        // The entry already present shows that Tokenize appends to the vector, while its return
        // value counts only the pieces it added.
        gcstring_vector tokens{"kept"};
        EXPECT_EQ(Tokenize(c.text, tokens, c.delimiters), c.tokens.size()) << c.text;
        gcstring_vector expected{"kept"};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        EXPECT_EQ(tokens, expected) << c.text;
    }
}

}  // namespace

// Declared outside the unnamed namespace so that it keeps external linkage and can be resolved
// from another binary.
extern "C" void gcbase_test_throw_timeout();

namespace {
// The handler matches only if both binaries agree on the identity of the exception type; otherwise
// the exception would pass it by and fail the test.
TEST(Exceptions, CaughtAcrossSharedObjects) {
    try {
        gcbase_test_throw_timeout();
        FAIL() << "nothing thrown";
    } catch (const TimeoutException& e) {
        EXPECT_STREQ(e.GetDescription(), "timed out after 1000 ms");
    }
}
}  // namespace
