/*
 * Holds one constant table of settings for each of two pane variants and hands out the matching
 * one, so that other code can ask for a setting instead of testing the variant. The tables are
 * filled by position: a field added to or moved in the policy type must be changed in both at the
 * same place. They live as long as the program, so the returned reference can be kept.
 */
#include "viewer_panes/pane_variant.h"

namespace ombrix::panes {

const char* const kCountedRootFormat = "Ombrix Cameras [%d]";

namespace {

// The failure texts are all null here, so code that formats one must allow for null.
const VariantPolicy kLumora40{
    PaneVariant::Lumora40,
    {154, 151, 152, 153, 32775, 32807},
    {135, 32772, 32773, 32774},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {nullptr, nullptr, nullptr, nullptr},
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    true,   // searchRow
    true,   // bookmarks
    false,  // countInRootText
    false,  // activateOnDoubleClick
    true,   // updateListAfterForceIp
    false,  // exportPersistentIp
    false,  // payloadSizeHook
    false,  // quietCategoryWalk
    false,  // packetSearchByGigE
    false,  // errorTextUnchanged
    false,  // rootMenuUpdateList
};

// The texts take a string and then a number, except the locked-features one, which takes only the
// number. The inner group of four follows the order of the selector families used by the parameter
// export.
const VariantPolicy kLumora{
    PaneVariant::Lumora,
    {154, 32814, 32823, 32826, 32827, 0},
    {135, 136, 137, 32822},
    {"[%s] Get NodeMap is failed : %d.",
     "[%s] Get DeviceOption NodeMap is failed : %d.",
     "[%s] Get XML NodeMap is failed : %d.",
     "[%s] Set DeviceOption Features is failed : %d.",
     "[%s] Set Max Patcket Size is failed : %d.",
     "[%s] Save XML Parameter is failed : %d.",
     "[%s] Read NodeMapRef is failed : %d.",
     {"[%s] IO Control Selector is failed : %d.", "[%s] User Output Selector is failed : %d.",
      "[%s] Balance Ratio Selector is failed : %d.", "[%s] Color Transformation Selector is failed : %d."},
     "[%s] Set Param Option Feature is failed: %d.",
     "[%s] Update Properties is failed : %d.",
     "[%s] Set Update Features is failed: %d.",
     "[%s] Set Available Features is failed: %d.",
     "Set Locked Features is failed: %d.",
     "[%s] Read register is failed : %d."},
    false,  // searchRow
    false,  // bookmarks
    true,   // countInRootText
    true,   // activateOnDoubleClick
    false,  // updateListAfterForceIp
    true,   // exportPersistentIp
    true,   // payloadSizeHook
    true,   // quietCategoryWalk
    true,   // packetSearchByGigE
    true,   // errorTextUnchanged
    true,   // rootMenuUpdateList
};

}  // namespace

// Any value other than Lumora gets the Lumora40 table.
const VariantPolicy& PolicyFor(PaneVariant variant) { return variant == PaneVariant::Lumora ? kLumora : kLumora40; }

}  // namespace ombrix::panes
