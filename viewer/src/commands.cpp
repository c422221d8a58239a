/*
 * Holds the command table, the command bar's layout and the two menus as static data, and spells
 * out key tips. The layout and the menus refer to commands by id, so that tool tip and checkable
 * flag stand once, in the command table, and FindCommand leads from an id to its row. Each table
 * is built on the first call of its function and handed out by const reference, so pointers into
 * it stay valid until the program's statics are destroyed.
 */
#include "commands.h"

#include <algorithm>

namespace ombrix::viewer {

// Ids must stay unique here: FindCommand stops at the first match, so a second row with the same
// id would never be found.
const std::vector<CommandSpec>& Commands() {
    // Each row gives id, caption, tool tip and whether the command is checkable. An ampersand in a
    // caption stands before its mnemonic letter, as the x in "E&xit". A tool tip may be empty but
    // not null.
    static const std::vector<CommandSpec> commands = {
        {ID_APP_ABOUT, "About", "Display program information, version number and copyright\nAbout", false},
        {ID_APP_EXIT, "E&xit", "Quit the application\nExit", false},
        {ID_BUTTON_HOME, "&Ombrix Home Page", "Open the Ombrix home page\nHome Page", false},
        {ID_BUTTON_GRAB, "Grab", "Grab and Display Images continuously.\nGrab", false},
        {ID_BUTTON_SW_GRAB, "SW Grab", "Grab by software trigger.\nSW Grab", false},
        {ID_BUTTON_GRAB_STOP, "Grab Stop", "Stop the Image grabbing.\nGrab Stop", false},
        {ID_BUTTON_NODISPLAY, "No Display", "No Display.\nNo Display", true},
        {ID_BUTTON_VIEW_ZOOM_IN, "Zoom In", "Zoom in.\nZoom In", false},
        {ID_BUTTON_VIEW_ZOOM_OUT, "Zomm Out", "Zoom out.\nZoom Out", false},
        {ID_BUTTON_VIEW_ZOOM_FIT, "Zoom Fit", "Fit the image to the window.\nZoom Fit", false},
        {ID_BUTTON_VIEW_NO_ZOOM, "Zoom 1:1", "Show the image at its own size.\nZoom 1:1", false},
        {ID_BUTTON_DISPLAY_SAVE, "Display Save", "Save the displayed image.\nDisplay Save", false},
        {ID_BUTTON_RECEIVE_SAVE, "Receive Save", "Save the received image.\nReceive Save", false},
        {ID_BUTTON_LEFT_ROTATE, "Left Rotate", "Rotate the image a quarter turn to the left.\nLeft Rotate", false},
        {ID_BUTTON_RIGHT_ROTATE, "Right Rotate", "Rotate the image a quarter turn to the right.\nRight Rotate", false},
        {ID_VIEW_STATUS_BAR, "Status Bar", "Show or hide the status bar\nToggle Status Bar", true},
        {ID_VIEW_CAPTION_BAR, "Caption Bar", "Show or hide the caption bar\nToggle Caption Bar", true},
        {ID_BUTTON_DEFAULT_WINDOWS, "Enable View", "Show every pane.\nEnable View", false},
        {ID_BUTTON_CLOSE_WINDOWS, "View", "Hide every pane.\nView", false},
        {ID_BUTTON_DEVICES, "Devices", "Show or hide the device view.\nDevices", true},
        {ID_BUTTON_FEATURE_OUTPUT, "Feature Ouput", "Show or hide the output pane.\nFeature Output", true},
        {ID_BUTTON_FEATURE_PROPERIES, "Feature Properties", "Show or hide the property pane.\nFeature Properties", true},
        {ID_BUTTON_CASCADE, "Cascade", "Arrange windows so they overlap\nCascade Windows", false},
        {ID_BUTTON_VERTICAL_TILE, "Vertical Tile", "Arrange windows side by side\nTile Vertically", false},
        {ID_BUTTON_HORIZONTAL_TILE, "Horizontal Tile", "Arrange windows one above the other\nTile Horizontally", false},
        {ID_BUTTON_RECORD, "Record", "Record Start.\nRecord", false},
        {ID_BUTTON_RECORD_STOP, "Record Stop", "Record Stop.\nRecord Stop", false},
        {ID_BUTTON_PATH, "Select Folder", "Select the folder of recordings.\nSelect Folder", false},
        {ID_WINDOW_MANAGER, "&Windows...", "", false},
        {ID_VIEW_CUSTOMIZE, "Customize...", "Customize the toolbars.\nCustomize", false},
        {ID_VIEW_APPLOOK_OFF_2007_BLUE, "Office 2007 (&Blue Style)", "", true},
        {ID_VIEW_APPLOOK_OFF_2007_BLACK, "Office 2007 (B&lack Style)", "", true},
        {ID_VIEW_APPLOOK_OFF_2007_SILVER, "Office 2007 (&Silver Style)", "", true},
        {ID_VIEW_APPLOOK_OFF_2007_AQUA, "Office 2007 (&Aqua Style)", "", true},
        {ID_VIEW_APPLOOK_WINDOWS_7, "Win&dows 7", "", true},
    };
    return commands;
}

// Searches the table from the front and returns null for an id without a row. That includes 0, the
// id of a pure menu in the layout, so a caller walking panel elements has to expect null.
const CommandSpec* FindCommand(int id) {
    const auto& all = Commands();
    auto it = std::find_if(all.begin(), all.end(), [id](const CommandSpec& c) { return c.id == id; });
    // The address of the table's own row, not of a copy; it stays good because the table never
    // changes after it is built.
    return it == all.end() ? nullptr : &*it;
}

// Elements read id, caption, key tip, items. An element may have both a command and items, as the
// "View" button has, or id 0 with a caption and items, as "Windows" has. The true after a panel's
// elements asks for small buttons. A new key tip in "Home" must avoid the letters already taken
// there: G, T, S, I, O, F, Z, P, W, R and C.
const std::vector<CategorySpec>& Categories() {
    // Key tips repeat within "Home" ("T" and "S" twice): the first element keeps
    // the key, a later one has none, so that every key sequence is unambiguous.
    static const std::vector<CategorySpec> categories = {
        {"Home", 'H',
         {
             {"Grab Control",
              {{ID_BUTTON_GRAB, nullptr, 'G', {}},
               {ID_BUTTON_SW_GRAB, nullptr, 'T', {}},
               {ID_BUTTON_GRAB_STOP, nullptr, 'S', {}},
               {ID_BUTTON_NODISPLAY, nullptr, 0, {}}}},
             {"Zoom Tool",
              {{ID_BUTTON_VIEW_ZOOM_IN, nullptr, 'I', {}},
               {ID_BUTTON_VIEW_ZOOM_OUT, nullptr, 'O', {}},
               {ID_BUTTON_VIEW_ZOOM_FIT, nullptr, 'F', {}},
               {ID_BUTTON_VIEW_NO_ZOOM, nullptr, 'Z', {}}},
              true},
             {"Save Image", {{ID_BUTTON_DISPLAY_SAVE, nullptr, 0, {}}, {ID_BUTTON_RECEIVE_SAVE, nullptr, 0, {}}}, true},
             {"Rotate Tool", {{ID_BUTTON_LEFT_ROTATE, nullptr, 0, {}}, {ID_BUTTON_RIGHT_ROTATE, nullptr, 0, {}}}, true},
             {"Information", {{ID_VIEW_STATUS_BAR, nullptr, 0, {}}, {ID_VIEW_CAPTION_BAR, nullptr, 'P', {}}}},
             {"Window",
              {{ID_BUTTON_DEFAULT_WINDOWS, nullptr, 0, {}},
               {ID_BUTTON_CLOSE_WINDOWS, nullptr, 0,
                {ID_BUTTON_DEVICES, ID_BUTTON_FEATURE_OUTPUT, ID_BUTTON_FEATURE_PROPERIES}},
               {0, "Windows", 'W', {ID_BUTTON_CASCADE, ID_BUTTON_VERTICAL_TILE, ID_BUTTON_HORIZONTAL_TILE}}},
              true},
             {"Record Control",
              {{ID_BUTTON_RECORD, nullptr, 'R', {}},
               {ID_BUTTON_RECORD_STOP, nullptr, 'C', {}},
               {ID_BUTTON_PATH, nullptr, 0, {}}},
              true},
         }},
    };
    return categories;
}

// The two save items bring captions of their own, with a mnemonic that the table's captions lack;
// the other two pass null and use the table's. The letters need to differ only within this menu: O
// and R also occur in "Home", but there they follow H, not F.
const MenuSpec& ApplicationMenu() {
    static const MenuSpec menu = {"File", 'F',
                                  {{ID_BUTTON_HOME, nullptr, 'O'},
                                   {ID_BUTTON_DISPLAY_SAVE, "&Display Save Image", 'D'},
                                   {ID_BUTTON_RECEIVE_SAVE, "&Receive Save Image", 'R'},
                                   {ID_APP_EXIT, nullptr, 'X'}}};
    return menu;
}

// The items have key tip 0, so KeyTipSequence gives an empty string for them. Their commands are
// all checkable in the command table.
const MenuSpec& StyleMenu() {
    static const MenuSpec menu = {"Style", 'S',
                                  {{ID_VIEW_APPLOOK_OFF_2007_BLUE, nullptr, 0},
                                   {ID_VIEW_APPLOOK_OFF_2007_BLACK, nullptr, 0},
                                   {ID_VIEW_APPLOOK_OFF_2007_SILVER, nullptr, 0},
                                   {ID_VIEW_APPLOOK_OFF_2007_AQUA, nullptr, 0},
                                   {ID_VIEW_APPLOOK_WINDOWS_7, nullptr, 0}}};
    return menu;
}

std::string KeyTipSequence(char category, char element) {
    // Zero means no key tip. Without this test the zero character itself would be appended, as
    // std::string takes it like any other character.
    if (!category || !element) return {};
    // Starting from a std::string makes the plus signs join text; a bare literal plus a char would
    // move a pointer instead. 'H' and 'W' give "Alt+H, W".
    return std::string("Alt+") + category + ", " + element;
}

}  // namespace ombrix::viewer
