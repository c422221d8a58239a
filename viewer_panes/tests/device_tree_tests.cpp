// The device tree's content and commands against a scripted producer.
#include "fake_producer.h"
#include "viewer_panes/device_tree.h"
#include "viewer_panes/force_ip.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ombrix::panes::test {
namespace {

// The interface node map's Force IP features (little-endian registers).
std::string InterfaceXml(bool withGateway = true) {
    // The register layout has to agree with what the fixture stores: the selector at 0x0, three
    // 16-byte strings at 0x10, 0x20 and 0x30, and the command's register at 0x40. The Port node's
    // name is the one the fixture gives gige.portName. The text is built in three pieces so that
    // the gateway node alone can be left out.
    std::string xml = R"XML(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Iface" VendorName="Ombrix" ToolTip="t" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0"
    SubMinorVersion="0" ProductGuid="00000000-0000-0000-0000-000000000003" VersionGuid="00000000-0000-0000-0000-000000000004"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>DeviceSelector</pFeature></Category>
  <IntReg Name="DeviceSelector">
    <Address>0x0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>IfPort</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <StringReg Name="DeviceForceIPAddress"><Address>0x10</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>IfPort</pPort></StringReg>
  <StringReg Name="DeviceForceIPSubnetMask"><Address>0x20</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>IfPort</pPort></StringReg>
)XML";
    // Without this node the XML stays well formed and the other features still resolve, so a test
    // can take away just one feature.
    if (withGateway)
        xml += R"XML(  <StringReg Name="DeviceForceIPGateWay"><Address>0x30</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>IfPort</pPort></StringReg>
)XML";
    // Executing the command writes its CommandValue 1 to ForceReg, so a test sees the execution as
    // a 1 at 0x40.
    xml += R"XML(  <Command Name="DeviceForceIP"><pValue>ForceReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="ForceReg">
    <Address>0x40</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>IfPort</pPort>
    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>
  </IntReg>
  <Port Name="IfPort"/>
</RegisterDescription>
)XML";
    return xml;
}

// Reads a string register back as text, stopping at the first zero byte or at the first address
// never stored. The count() test comes first because at() throws on a missing key.
std::string Text(const FakePort& port, uint64_t address) {
    std::string text;
    for (uint64_t a = address; port.memory.count(a) && port.memory.at(a); ++a) text += char(port.memory.at(a));
    return text;
}

// Member order matters here: the producer comes first so that its functions can answer for as long
// as the tree lives, and the tree comes last so that it is destroyed before the host, prompts and
// producer it works with. The interface references stay valid while tests add more, because the
// producer keeps its interfaces in a deque and appends at the end.
class DeviceTreeTest : public ::testing::Test {
protected:
    DeviceTreeTest() {
        gige.portName = "IfPort";
        gige.ServeDescription(InterfaceXml());
        gige.Store(0x10, std::string("169.254.1.2\0\0\0\0\0", 16));
        gige.Store(0x20, std::string("255.255.0.0\0\0\0\0\0", 16));
        gige.Store(0x30, std::string("0.0.0.0\0\0\0\0\0\0\0\0\0", 16));
        gige.Store32(0x0, 0);
        gige.Store32(0x40, 0);
    }

    // An ID that is not in the tree gives a default TreePosition, the same value that stands for
    // the root in TextOf({}).
    TreePosition At(const std::string& id) { return tree.FindDevice(id).value_or(TreePosition{}); }
    // Looks the item up anew on each call, so a check after an update sees the updated item. The
    // at() calls throw on an index out of range, which fails the test instead of reading past the
    // end.
    const DeviceItem& Item(const std::string& id) {
        const TreePosition p = At(id);
        return tree.Interfaces().at(size_t(p.interfaceIndex)).devices.at(size_t(p.deviceIndex));
    }

    FakeProducer producer;
    FakeInterface& gige = producer.AddInterface("GIGE::Interface_GigEVision");
    FakeInterface& u3v = producer.AddInterface("U3V::Interface_U3Vision");
    FakeInterface& other = producer.AddInterface("CL::Interface_CameraLink");
    FakeInterface& usb = producer.AddInterface("USB::Interface_USB");
    RecordingHost host;
    ScriptedPrompts prompts;
    DeviceTree tree{host, prompts};
};

// Covers each combination of interface kind and access status that picks a different image, plus a
// status of 1000 that matters on GigE but not on USB.
TEST_F(DeviceTreeTest, KnownInterfacesAndTheirCamerasWithImagesByAccessStatus) {
    producer.AddDevice(gige, "QXJ-GEV-SIM_1");
    producer.AddDevice(gige, "QXJ-GEV-SIM_2").accessStatus = 1000;  // another subnet
    producer.AddDevice(gige, "QXJ-GEV-SIM_3").accessStatus = DEVICE_ACCESS_STATUS_NOACCESS;
    producer.AddDevice(u3v, "QXU-U3V-SIM_1");
    producer.AddDevice(u3v, "QXU-U3V-SIM_2").accessStatus = DEVICE_ACCESS_STATUS_NOACCESS;
    // The same status that marks a GigE camera as being on another subnet leaves a USB camera with
    // the plain available image.
    producer.AddDevice(usb, "QXJ-USBU-SIM_1").accessStatus = 1000;
    producer.AddDevice(other, "CL_CAMERA");
    tree.Fill();

    // Tree indexes therefore differ from the producer's: the USB interface is the fourth one added
    // but has index 2 here.
    ASSERT_EQ(tree.Interfaces().size(), 3u);  // the Camera Link interface gets no item
    EXPECT_EQ(tree.TextOf({}), "Ombrix cameras");
    EXPECT_EQ(tree.Interfaces()[0].image, kImageGigE);
    EXPECT_EQ(tree.Interfaces()[1].image, kImageU3v);
    EXPECT_EQ(tree.Interfaces()[2].image, kImageUsb);
    EXPECT_FALSE(tree.HasDevice("CL_CAMERA"));
    // Bold goes with NOACCESS alone. The camera on the other subnet has its own image but stays in
    // normal type.
    const struct {
        const char* id;
        int image;
        bool bold;
    } expected[] = {
        {"QXJ-GEV-SIM_1", kImageGigEAvailable, false}, {"QXJ-GEV-SIM_2", kImageGigEOtherSubnet, false},
        {"QXJ-GEV-SIM_3", kImageGigEUnavailable, true}, {"QXU-U3V-SIM_1", kImageU3vAvailable, false},
        {"QXU-U3V-SIM_2", kImageU3vUnavailable, true}, {"QXJ-USBU-SIM_1", kImageUsbAvailable, false},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(Item(e.id).image, e.image) << e.id;
        EXPECT_EQ(Item(e.id).bold, e.bold) << e.id;
    }
    // Leaving out the Camera Link interface is not reported as an error.
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(DeviceTreeTest, UpdatesKeepBoldUntilTheItemGoesAndIgnoreUnchangedLists) {
    FakeDevice& camera = producer.AddDevice(gige, "QXJ-GEV-SIM_1");
    tree.Fill();
    camera.accessStatus = DEVICE_ACCESS_STATUS_NOACCESS;
    // The status was changed above while the producer reports no change, so the next update must
    // leave the item as it is.
    gige.changed = false;
    tree.UpdateDeviceList();
    EXPECT_EQ(Item("QXJ-GEV-SIM_1").image, kImageGigEAvailable);  // no change reported: untouched
    gige.changed = true;
    tree.UpdateDeviceList();
    EXPECT_EQ(Item("QXJ-GEV-SIM_1").image, kImageGigEUnavailable);
    EXPECT_TRUE(Item("QXJ-GEV-SIM_1").bold);
    // The fake never resets its changed flag, so it is still true from above and this update reads
    // the status again.
    camera.accessStatus = DEVICE_ACCESS_STATUS_READWRITE;
    tree.UpdateDeviceList();
    EXPECT_EQ(Item("QXJ-GEV-SIM_1").image, kImageGigEAvailable);
    EXPECT_TRUE(Item("QXJ-GEV-SIM_1").bold);  // freed again, still bold
}

// A list that discovery had to cut is said in the output pane at each update
// that cut it, whether or not the list changed.
TEST_F(DeviceTreeTest, DroppedDiscoveryAnswersAreSaidInTheOutputPane) {
    producer.AddDevice(gige, "QXJ-GEV-SIM_1");
    gige.droppedAnswers = 137;
    tree.Fill();
    EXPECT_TRUE(tree.HasDevice("QXJ-GEV-SIM_1"));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "[Warning] - 137 discovery answers dropped on GIGE::Interface_GigEVision: a camera may be missing from the list.");
    gige.changed = false;
    tree.UpdateDeviceList();
    // The count goes from 1 to 2 although changed is false, so the dropped answers are asked for
    // apart from the list itself. With a count of 0 the next update adds nothing.
    EXPECT_EQ(host.errors.size(), 2u);
    gige.droppedAnswers = 0;
    tree.UpdateDeviceList();
    EXPECT_EQ(host.errors.size(), 2u);
}

TEST_F(DeviceTreeTest, CamerasHeldHereKeepTheirImageThroughUpdatesAndShowFreeOnceClosed) {
    FakeDevice& gev = producer.AddDevice(gige, "QXJ-GEV-SIM_1");
    FakeDevice& usb3 = producer.AddDevice(u3v, "QXU-U3V-SIM_1");
    tree.Fill();
    // Both cameras must be opened before their status turns to NOACCESS, because the fake's
    // OpenDevice refuses any status but READWRITE.
    ASSERT_EQ(tree.OpenDevice("QXJ-GEV-SIM_1"), 1);
    ASSERT_EQ(tree.OpenDevice("QXU-U3V-SIM_1"), 1);
    // The producer reports the cameras this viewer holds as in use.
    gev.accessStatus = usb3.accessStatus = DEVICE_ACCESS_STATUS_NOACCESS;
    tree.UpdateDeviceList();
    EXPECT_EQ(Item("QXJ-GEV-SIM_1").image, kImageGigEAvailable);
    EXPECT_EQ(Item("QXU-U3V-SIM_1").image, kImageU3vAvailable);
    EXPECT_TRUE(Item("QXU-U3V-SIM_1").bold);
    // Closed: free again, although the producer's status still dates from the update.
    tree.CloseDevice("QXU-U3V-SIM_1");
    EXPECT_EQ(Item("QXU-U3V-SIM_1").image, kImageU3vAvailable);
    EXPECT_FALSE(Item("QXU-U3V-SIM_1").bold);
    // A camera held elsewhere still shows so.
    tree.UpdateDeviceList();
    // The producer reports NOACCESS for both cameras, but only the GigE one is still held by this
    // tree. The USB3 camera has lost that exemption with its close, so the reported status now
    // decides its image.
    EXPECT_EQ(Item("QXU-U3V-SIM_1").image, kImageU3vUnavailable);
    EXPECT_EQ(Item("QXJ-GEV-SIM_1").image, kImageGigEAvailable);
}

// Follows one camera through unplugging, replugging and two closes, where the old and the new
// handle exist for a time under the same ID.
TEST_F(DeviceTreeTest, UnreadableStatusIsReportedAndNotListedAndVanishedCamerasLoseTheirItem) {
    // A negative status makes the fake's DeviceInfo fail, so this camera is in the list but its
    // status cannot be read.
    producer.AddDevice(gige, "QXJ-GEV-SIM_1").accessStatus = -1;
    producer.AddDevice(gige, "QXJ-GEV-SIM_2");
    // The error line carries the host's current ID as prefix, not the ID of the camera whose
    // status failed.
    host.current = "earlier";
    producer.SetLastError(GC_ERR_IO, "access status unknown");
    tree.Fill();
    EXPECT_FALSE(tree.HasDevice("QXJ-GEV-SIM_1"));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "[earlier]: access status unknown ");

    ASSERT_EQ(tree.OpenDevice("QXJ-GEV-SIM_2"), 1);
    EXPECT_EQ(host.events, std::vector<std::string>{"open QXJ-GEV-SIM_2"});
    producer.RemoveDevice(gige, "QXJ-GEV-SIM_1");
    producer.RemoveDevice(gige, "QXJ-GEV-SIM_2");
    // The host builds its event text from the current ID, so moving that to another camera first
    // proves that the tree sets it to the vanished camera before asking for the close.
    host.current = "QXU-U3V-SIM_7";
    tree.UpdateDeviceList();
    EXPECT_FALSE(tree.HasDevice("QXJ-GEV-SIM_2"));
    // The camera held open is closed as the Close command closes it: its window first.
    EXPECT_EQ(host.events.back(), "close QXJ-GEV-SIM_2");
    // The last producer call is still the open: the update only asks for the window to close, and
    // the handle waits for CloseDevice.
    EXPECT_EQ(producer.calls.back(), "IFOpenDevice QXJ-GEV-SIM_2");
    // Plugged in again and opened before the old window's end closed the old handle:
    // that end closes the old handle, and the camera stays open under its new one.
    producer.AddDevice(gige, "QXJ-GEV-SIM_2");
    // The replugged camera is a new entry in the fake with the same ID, while the old entry is
    // unlisted but still open.
    tree.UpdateDeviceList();
    ASSERT_EQ(tree.OpenDevice("QXJ-GEV-SIM_2"), 1);
    DEV_HANDLE reopened = tree.GetDeviceHandle("QXJ-GEV-SIM_2");
    tree.CloseDevice("QXJ-GEV-SIM_2");  // the old window went
    EXPECT_EQ(producer.calls.back(), "DevClose QXJ-GEV-SIM_2");
    // The ID must already lead to the new handle, or commands for the replugged camera would go to
    // the closed one.
    EXPECT_EQ(tree.GetDeviceHandle("QXJ-GEV-SIM_2"), reopened);
    tree.CloseDevice("QXJ-GEV-SIM_2");  // and then the new one
    EXPECT_EQ(tree.GetDeviceHandle("QXJ-GEV-SIM_2"), nullptr);
    // Two opens and two closes: neither handle is left open and neither is closed twice.
    EXPECT_EQ(std::count(producer.calls.begin(), producer.calls.end(), "DevClose QXJ-GEV-SIM_2"), 2);
}

TEST_F(DeviceTreeTest, AnUnpluggedCameraWhoseWindowStaysIsClosedAtTeardown) {
    producer.AddDevice(u3v, "QXU-U3V-SIM_1");
    {
        // A tree of its own in an inner scope, so that its destructor has run by the time the
        // calls are counted.
        DeviceTree local(host, prompts);
        local.Fill();
        local.OpenDevice("QXU-U3V-SIM_1");
        producer.RemoveDevice(u3v, "QXU-U3V-SIM_1");
        local.UpdateDeviceList();
    }
    // The item has left the tree, yet its handle is still closed exactly once.
    EXPECT_EQ(std::count(producer.calls.begin(), producer.calls.end(), "DevClose QXU-U3V-SIM_1"), 1);
}

TEST_F(DeviceTreeTest, OpeningSelectingAndClosingTellTheFrameWithTheCurrentId) {
    producer.AddDevice(gige, "QXJ-GEV-SIM_1");
    // Lookup by ID takes the first match in interface order, so all that follows concerns the GigE
    // camera at interface 0.
    producer.AddDevice(u3v, "QXJ-GEV-SIM_1");  // the same ID under a second interface
    tree.Fill();
    const TreePosition first = At("QXJ-GEV-SIM_1");
    EXPECT_EQ(first.interfaceIndex, 0);
    // The fake hands out the address of its own interface object as the handle, which makes this
    // comparison possible.
    EXPECT_EQ(tree.GetInterfaceHandle("QXJ-GEV-SIM_1"), &gige);

    tree.OnSelectionChanged(first);  // not open: nothing
    EXPECT_TRUE(host.events.empty());
    tree.OnDoubleClick(first);
    EXPECT_EQ(host.events.back(), "open QXJ-GEV-SIM_1");
    EXPECT_TRUE(Item("QXJ-GEV-SIM_1").bold);
    EXPECT_NE(tree.GetDevicePort("QXJ-GEV-SIM_1"), nullptr);
    tree.OnDoubleClick(first);  // already open: nothing more
    // The count is checked rather than the last event, because a second "open" would look the same
    // as the first.
    EXPECT_EQ(host.events.size(), 1u);
    tree.OnSelectionChanged(first);
    EXPECT_EQ(host.events.back(), "select QXJ-GEV-SIM_1");

    // Closing from the root passes the root's text as the current ID, so the frame receives
    // "Ombrix cameras" where a camera's ID would otherwise stand.
    tree.OnCloseCommand({});
    EXPECT_EQ(host.events.back(), "close Ombrix cameras");
    tree.CloseDevice("QXJ-GEV-SIM_1");
    EXPECT_FALSE(Item("QXJ-GEV-SIM_1").bold);
    EXPECT_EQ(tree.GetDeviceHandle("QXJ-GEV-SIM_1"), nullptr);
    EXPECT_EQ(producer.calls.back(), "DevClose QXJ-GEV-SIM_1");
}

TEST_F(DeviceTreeTest, FailedDoubleClickOpenIsReportedUnderTheCameraThatFailed) {
    producer.AddDevice(gige, "QXJ-GEV-SIM_1").accessStatus = DEVICE_ACCESS_STATUS_NOACCESS;
    tree.Fill();
    // The current ID starts as another camera, so the expected prefix shows that the double click
    // switched it before opening.
    host.current = "QXU-U3V-SIM_9";
    tree.OnDoubleClick(At("QXJ-GEV-SIM_1"));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "[QXJ-GEV-SIM_1]: already opened device.(QXJ-GEV-SIM_1). ");
    // Asking for the port of a camera that is not open also reports an error line, and the next
    // check reads that line. The two checks must stay in this order.
    EXPECT_EQ(tree.GetDevicePort("QXJ-GEV-SIM_1"), nullptr);
    EXPECT_EQ(host.errors.back(), "[QXJ-GEV-SIM_1]: invalid device handle ");
}

TEST_F(DeviceTreeTest, TeardownClosesHeldDevicesThenInterfacesAndNoInterfaceStaysOpen) {
    producer.AddDevice(gige, "QXJ-GEV-SIM_1");
    {
        // The fixture's tree is never filled and logs no calls, so the producer's log holds only
        // what this local tree did.
        DeviceTree local(host, prompts);
        local.Fill();
        local.OpenDevice("QXJ-GEV-SIM_1");
    }
    // The interface that is not the viewer's was closed as soon as it was seen.
    const std::vector<std::string> expected = {"IFClose CL::Interface_CameraLink",
                                               "IFOpenDevice QXJ-GEV-SIM_1", "DevClose QXJ-GEV-SIM_1",
                                               "IFClose GIGE::Interface_GigEVision", "IFClose U3V::Interface_U3Vision",
                                               "IFClose USB::Interface_USB"};
    // Comparing the whole log checks the order as well: the device handle is closed before the
    // interface it was opened on, and the interfaces follow in list order.
    EXPECT_EQ(producer.calls, expected);
}

TEST_F(DeviceTreeTest, ForceIpOffersOnlyFreeCamerasWithoutAUsbMark) {
    producer.AddDevice(gige, "QXJ-GEV-SIM_1");
    // This camera is free and sits on the GigE interface, so only the U after GEV in its ID rules
    // it out.
    producer.AddDevice(gige, "QXJ-GEVU-SIM_2");
    producer.AddDevice(gige, "QXJ-GEV-SIM_3").accessStatus = DEVICE_ACCESS_STATUS_NOACCESS;
    tree.Fill();
    EXPECT_TRUE(tree.ForceIpEnabled(At("QXJ-GEV-SIM_1")));
    EXPECT_FALSE(tree.ForceIpEnabled(At("QXJ-GEVU-SIM_2")));
    EXPECT_FALSE(tree.ForceIpEnabled(At("QXJ-GEV-SIM_3")));
    // Neither the root nor an interface, which has a device index of -1, can be given an address.
    EXPECT_FALSE(tree.ForceIpEnabled({}));
    EXPECT_FALSE(tree.ForceIpEnabled({0, -1}));
    // Opening and closing switch the command off and on without an update of the list in between.
    tree.OpenDevice("QXJ-GEV-SIM_1");
    EXPECT_FALSE(tree.ForceIpEnabled(At("QXJ-GEV-SIM_1")));
    tree.CloseDevice("QXJ-GEV-SIM_1");
    EXPECT_TRUE(tree.ForceIpEnabled(At("QXJ-GEV-SIM_1")));
}

TEST_F(DeviceTreeTest, ForceIpSelectsTheCameraByTheProducersCurrentOrder) {
    producer.AddDevice(gige, "QXJ-GEV-SIM_A");
    producer.AddDevice(gige, "QXJ-GEV-SIM_B");
    tree.Fill();
    // The producer's list moved on since the tree was filled: B is now first.
    producer.RemoveDevice(gige, "QXJ-GEV-SIM_A");
    // Adding appends, so the listed order is now B, A. B had index 1 when the tree was filled and
    // has index 0 now, and an index taken from the tree would select A.
    producer.AddDevice(gige, "QXJ-GEV-SIM_A");
    gige.changed = false;
    // The selector register already holds 0 from the fixture, so a starting value of 99 is needed
    // to tell a written 0 from no write at all.
    uint32_t selected = 99;
    gige.onWrite = [&](uint64_t address, const std::vector<uint8_t>&) {
        if (address == 0x0) selected = gige.Load32(0x0);
    };
    prompts.forceIpAnswer = ForceIpAddresses{"169.254.7.7", "255.255.0.0", "169.254.0.1"};
    tree.OnForceIp(At("QXJ-GEV-SIM_B"));
    EXPECT_EQ(selected, 0u);
    EXPECT_EQ(prompts.forceIpCaption, "QXJ-GEV-SIM_B");
    EXPECT_EQ(prompts.shownAddresses.address, "169.254.1.2");
    EXPECT_EQ(prompts.shownAddresses.subnetMask, "255.255.0.0");
    EXPECT_EQ(prompts.shownAddresses.gateway, "0.0.0.0");
    EXPECT_EQ(Text(gige, 0x10), "169.254.7.7");
    EXPECT_EQ(Text(gige, 0x20), "255.255.0.0");
    EXPECT_EQ(Text(gige, 0x30), "169.254.0.1");
    EXPECT_EQ(gige.Load32(0x40), 1u);  // DeviceForceIP executed
    // The prompts count up at BeginWait and down at EndWait, so 0 means that each wait begun was
    // also ended.
    EXPECT_EQ(prompts.waits, 0);
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(DeviceTreeTest, ForceIpCancelledRefusedOrWithoutFeaturesWritesNothing) {
    producer.AddDevice(gige, "QXJ-GEV-SIM_1");
    tree.Fill();
    int writes = 0;
    // Selector writes are left out of the count, as the camera may be selected before its present
    // addresses are read for the dialog.
    gige.onWrite = [&](uint64_t address, const std::vector<uint8_t>&) { writes += address != 0x0; };
    int updates = 0;
    tree.SetChangedCallback([&] { ++updates; });

    tree.OnForceIp(At("QXJ-GEV-SIM_1"));  // Cancel
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(updates, 0);

    // Each row breaks one rule: too few parts, a part over 255, a mask with a gap, an empty mask,
    // a gateway that is no address, a leading space and a trailing letter. One message per row and
    // no write is expected, so all three values are checked before the first is written.
    const ForceIpAddresses refused[] = {
        {"169.254.7", "255.255.0.0", "0.0.0.0"},     {"169.254.7.256", "255.255.0.0", "0.0.0.0"},
        {"169.254.7.7", "255.0.255.0", "0.0.0.0"},   {"169.254.7.7", "0.0.0.0", "0.0.0.0"},
        {"169.254.7.7", "255.255.0.0", "gateway"},   {" 169.254.7.7", "255.255.0.0", "0.0.0.0"},
        {"169.254.07.7x", "255.255.0.0", "0.0.0.0"},
    };
    for (const auto& addresses : refused) {
        prompts.forceIpAnswer = addresses;
        prompts.messages.clear();
        tree.OnForceIp(At("QXJ-GEV-SIM_1"));
        EXPECT_EQ(writes, 0) << addresses.address << " " << addresses.subnetMask << " " << addresses.gateway;
        EXPECT_EQ(prompts.messages.size(), 1u);
    }

    // Replaces the description at the same address. The next command has to read it again for the
    // missing gateway to show.
    gige.ServeDescription(InterfaceXml(false));
    // Cleared because the prompts keep the caption of the last dialog; it stays empty only if no
    // new dialog opens.
    prompts.forceIpCaption.clear();
    prompts.messages.clear();
    tree.OnForceIp(At("QXJ-GEV-SIM_1"));
    EXPECT_EQ(prompts.messages, std::vector<std::string>{"NULL pointer dereferenced"});
    EXPECT_TRUE(prompts.forceIpCaption.empty());  // no dialog

    gige.ServeDescription(InterfaceXml());
    gige.readFailure = GC_ERR_IO;
    // The registers lie below 0x44 and the description at 0x100000, so this bound makes the first
    // address read fail while the node map still loads.
    gige.readFailureBelow = 0x1000;  // the description itself still reads
    prompts.messages.clear();
    tree.OnForceIp(At("QXJ-GEV-SIM_1"));
    EXPECT_EQ(prompts.messages, std::vector<std::string>{"[QXJ-GEV-SIM_1] Read register DeviceForceIPAddress is failed : -1010."});
}

TEST(ForceIpAddresses, DottedQuadsAndContiguousMasks) {
    // The first part ends up in the highest byte: 169, 254, 1, 2 are 0xA9, 0xFE, 0x01, 0x02.
    EXPECT_EQ(ParseDottedQuad("169.254.1.2"), 0xA9FE0102u);
    // Zero is a valid result, so a failed parse needs a separate empty result and cannot be
    // signalled by 0.
    EXPECT_EQ(ParseDottedQuad("0.0.0.0"), 0u);
    EXPECT_EQ(ParseDottedQuad("255.255.255.255"), 0xFFFFFFFFu);
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1..3.4", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "1.2.3.1000", "-1.2.3.4"})
        EXPECT_FALSE(ParseDottedQuad(bad)) << bad;
    EXPECT_TRUE(IsContiguousMask(0xFFFF0000));
    EXPECT_TRUE(IsContiguousMask(0xFFFFFFFF));
    EXPECT_TRUE(IsContiguousMask(0x80000000));
    // A mask needs at least one set bit, and the set bits must run down from the top without a
    // gap: 0xFF00FF00 has two runs and 0x0000FFFF starts too low.
    EXPECT_FALSE(IsContiguousMask(0));
    EXPECT_FALSE(IsContiguousMask(0xFF00FF00));
    EXPECT_FALSE(IsContiguousMask(0x0000FFFF));
}

}  // namespace
}  // namespace ombrix::panes::test
