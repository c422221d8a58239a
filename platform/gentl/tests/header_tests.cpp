/*
 * Pins the GenTL header's error codes, enum values and type sizes, partly through a function
 * compiled as C, so that a changed definition fails here.
 */
#include "GenTL/GenTL.h"

#include <gtest/gtest.h>

#include <type_traits>

extern "C" int gentl_header_c_error_count(void);

TEST(GenTLHeader, CodesAndTypesMatchTheStandardFromCAndCpp) {
    // The C side returns GC_ERR_OUT_OF_MEMORY minus GC_ERR_ERROR, that is -1021 minus -1001.
    EXPECT_EQ(gentl_header_c_error_count(), -20);
    EXPECT_EQ(GC_ERR_INVALID_HANDLE, -1006);
    EXPECT_EQ(GC_ERR_CUSTOM_ID, -10000);
    EXPECT_EQ(INFO_DATATYPE_BOOL8, 11);
    EXPECT_EQ(EVENT_REMOTE_DEVICE, 4);
    EXPECT_EQ(ACQ_QUEUE_ALL_DISCARD, 4);
    EXPECT_EQ(GENTL_INFINITE, ~0ULL);
    EXPECT_EQ(sizeof(bool8_t), 1u);
    EXPECT_EQ(sizeof(GC_ERROR), 4u);
    // Checked at compile time: a prototype that drifts from its function pointer type stops the
    // build.
    static_assert(std::is_same_v<decltype(&TLOpen), PTLOpen>);
    static_assert(std::is_same_v<decltype(&DSGetBufferInfo), PDSGetBufferInfo>);
    static_assert(std::is_same_v<decltype(&GCWritePortStacked), PGCWritePortStacked>);
    static_assert(std::is_same_v<decltype(&DSGetBufferPartInfo), PDSGetBufferPartInfo>);
    EXPECT_EQ(sizeof(SINGLE_CHUNK_DATA), 24u);
}
