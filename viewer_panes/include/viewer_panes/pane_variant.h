// The two viewers build the same panes with small differences: command ids,
// error texts, what the export holds and a few steps of their own. Each
// difference is one field here; the panes read it instead of branching on
// the viewer.
#pragma once

namespace ombrix::panes {

enum class PaneVariant {
    Lumora40,  // the main viewer
    Lumora,    // the polarisation viewer
};

struct PropertyCommandIds {
    int refresh;
    int setXml;
    int findMaxPacketSize;
    int fileImport;
    int fileExport;
    int bookmarks;  // 0: no bookmark commands
};

struct TreeCommandIds {
    int updateList;
    int open;
    int close;
    int forceIp;
};

// printf formats for a GenTL code thrown by the port; each takes the current
// device ID and the code. A null format keeps the main viewer's
// "[%s] Read/Write register %s is failed : %d." for that step.
struct PortFailureTexts {
    const char* buildNodeMap;
    const char* buildOptionNodeMap;
    const char* loadUserXml;
    const char* refillGrid;
    const char* findMaxPacketSize;
    const char* exportRoots;
    const char* exportNode;
    const char* exportSelector[4];  // I/O lines, user outputs, balance ratios, colour transformation
    const char* importOption;
    const char* updateProperties;
    const char* updateValues;
    const char* updateAvailability;
    const char* updateLocks;       // the code only: shown with the device ID as prefix
    const char* pollingBadAddress;  // GC_ERR_INVALID_ADDRESS while the polling starts
};

struct VariantPolicy {
    PaneVariant variant;
    PropertyCommandIds property;
    TreeCommandIds tree;
    PortFailureTexts portFailure;
    bool searchRow;             // the search edit, Ctrl+F and the filtered grid
    bool bookmarks;             // the model's bookmark file, read when a camera becomes current
    bool countInRootText;       // "Ombrix Cameras [%d]" after every list update
    bool activateOnDoubleClick; // a double-click brings an open camera's window up
    bool updateListAfterForceIp;
    bool exportPersistentIp;    // the persistent IP features go into an exported file
    bool payloadSizeHook;       // refreshing "Payload Size" re-reads "DeviceBufferCount"
    bool quietCategoryWalk;     // a failing walk of a category ends it without a report
    bool packetSearchByGigE;    // the packet-size search is enabled by the GigE Vision flag
    bool errorTextUnchanged;    // the pane's errors are shown as they are, no producer error added
    bool rootMenuUpdateList;    // the root's context menu is "&Update List" rather than the edit menu
};

const VariantPolicy& PolicyFor(PaneVariant variant);

extern const char* const kCountedRootFormat;  // "Ombrix Cameras [%d]"

}  // namespace ombrix::panes
