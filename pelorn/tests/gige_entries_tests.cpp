/*
 * Checks how raw discovery records become the device entries a consumer sees: one entry per
 * camera, its id, the adapter it is reached through and its access status. Record builds the input
 * for the tests that start from records, while the id rules are tested on plain names.
 */
#include "device_ids.h"
#include "objects.h"

#include "GenTL/GenTL.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace pelorn {
namespace {

GevDeviceRecord Record(uint8_t macLast, uint8_t status, uint32_t adapter, const char* serial = "") {
    GevDeviceRecord r{};
    std::snprintf(r.serialNumber, sizeof r.serialNumber, "%s", serial);
    const uint8_t mac[6] = {0x00, 0x11, 0x1C, 0x00, 0x00, macLast};
    std::memcpy(r.mac, mac, 6);
    r.status = status;
    r.adapterAddress = adapter;
    std::memcpy(r.model, "QXJ-0123456789ABCDEFGHIJKLMNOPQRSTUV", 32);  // all 32 bytes used: no terminator
    return r;
}

TEST(GigEEntries, OneEntryPerCameraThroughItsBestAdapterSortedById) {
    auto list = std::make_unique<GevDeviceList>();
    list->count = 4;
    list->devices[0] = Record(9, 2, 1, "A9");  // seen from another subnet first
    list->devices[1] = Record(3, 0, 1, "B3");
    list->devices[2] = Record(9, 0, 2, "A9");  // and reachable through a second adapter
    list->devices[3] = Record(3, 3, 2, "B3");
    const auto entries = EntriesOf(*list);
    ASSERT_EQ(entries.size(), 2u);
    const std::string modelName = std::string("QXJ-0123456789ABCDEFGHIJKLMNOPQRSTUV").substr(0, 32);
    // Sorted by id, not by hardware address: A9 comes first although its address ends in 9 and
    // B3's in 3.
    EXPECT_EQ(entries[0].id, modelName + "_A9");
    // Status 0 on adapter 2 beats status 2 on adapter 1, although the latter was listed first.
    EXPECT_EQ(entries[0].record.adapterAddress, 2u);
    EXPECT_EQ(entries[1].id, modelName + "_B3");
    EXPECT_EQ(entries[1].record.adapterAddress, 1u);

    char model[64];
    size_t size = sizeof model;
    ASSERT_EQ(AnswerFactItem(entries[0].Facts(), kItemModel, model, &size), 0);
    // 32 characters and the terminator that the record itself lacks.
    EXPECT_EQ(size, 33u);
    size = 8;
    EXPECT_EQ(AnswerFactItem(entries[0].Facts(), kItemModel, model, &size), GC_ERR_BUFFER_TOO_SMALL);
}

TEST(DeviceIds, ModelFirstSerialLastHardwareWhereNamesFallShort) {
    const std::vector<DeviceNaming> cameras = {
        {"QXJ-GEVP-SIM", "S1", "00:11:1C:00:00:01"},
        {"QXJ-GEV-SIM", "", "00:11:1C:00:00:02"},   // no serial number
        {"QXJ-GEV-SIM", "S3", "00:11:1C:00:00:03"},  // two cameras reporting the same names
        {"QXJ-GEV-SIM", "S3", "00:11:1C:00:00:04"},
    };
    // A name pair used once gives model_serial. Without a serial number the hardware address takes
    // its place, and when two cameras share a pair both get the address in between, so neither id
    // depends on list order.
    const std::vector<std::string> ids = DeviceIdsOf(cameras);
    EXPECT_EQ(ids, (std::vector<std::string>{"QXJ-GEVP-SIM_S1", "QXJ-GEV-SIM_00:11:1C:00:00:02",
                                             "QXJ-GEV-SIM_00:11:1C:00:00:03_S3", "QXJ-GEV-SIM_00:11:1C:00:00:04_S3"}));
    EXPECT_EQ(ids[0][7], 'P');  // the viewers' polarisation mark
}

// Zero would mean an unknown status to a GenTL consumer, so each record status tested here maps to
// a definite one.
TEST(GigEEntries, AccessStatusComesFromThePrivilegeAndIsNeverZero) {
    const struct {
        uint8_t recordStatus;
        uint32_t access;
    } cases[] = {
        {0, DEVICE_ACCESS_STATUS_READWRITE},
        {1, DEVICE_ACCESS_STATUS_NOACCESS},   // the privilege could not be read
        {2, DEVICE_ACCESS_STATUS_CUSTOM_ID},  // another subnet: force-IP makes it reachable
        {3, DEVICE_ACCESS_STATUS_NOACCESS},   // another application controls it
    };
    for (const auto& c : cases) EXPECT_EQ(AccessStatusOf(Record(1, c.recordStatus, 1)), c.access);
}

}  // namespace
}  // namespace pelorn
