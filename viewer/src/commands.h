// The viewer's commands, their captions and key tips, and where the command
// bar shows them: one table that the frame, the bar and the tests share.
#pragma once

#include <string>
#include <vector>

namespace ombrix::viewer {

enum CommandId : int {
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_WINDOW_MANAGER = 131,
    ID_VIEW_STATUS_BAR = 59393,
    ID_VIEW_CAPTION_BAR = 221,
    ID_BUTTON_GRAB = 32776,
    ID_BUTTON_SW_GRAB = 32782,
    ID_BUTTON_GRAB_STOP = 32785,
    ID_BUTTON_NODISPLAY = 32812,
    ID_BUTTON_VIEW_ZOOM_IN = 32792,
    ID_BUTTON_VIEW_ZOOM_OUT = 32784,
    ID_BUTTON_VIEW_ZOOM_FIT = 32790,
    ID_BUTTON_VIEW_NO_ZOOM = 32791,
    ID_BUTTON_DISPLAY_SAVE = 32813,
    ID_BUTTON_RECEIVE_SAVE = 32777,
    ID_BUTTON_LEFT_ROTATE = 12779,
    ID_BUTTON_RIGHT_ROTATE = 12814,
    ID_BUTTON_DEFAULT_WINDOWS = 32793,
    ID_BUTTON_CLOSE_WINDOWS = 32816,
    ID_BUTTON_DEVICES = 32830,
    ID_BUTTON_FEATURE_OUTPUT = 32815,
    ID_BUTTON_FEATURE_PROPERIES = 32829,
    ID_BUTTON_CASCADE = 32783,
    ID_BUTTON_VERTICAL_TILE = 32778,
    ID_BUTTON_HORIZONTAL_TILE = 32794,
    ID_BUTTON_HOME = 32814,
    ID_BUTTON_RECORD = 42814,
    ID_BUTTON_RECORD_STOP = 42815,
    ID_BUTTON_PATH = 32831,
    ID_VIEW_CUSTOMIZE = 220,
    // Application looks.
    ID_VIEW_APPLOOK_FIRST = 205,
    ID_VIEW_APPLOOK_OFF_2007_BLUE = 215,
    ID_VIEW_APPLOOK_OFF_2007_BLACK = 216,
    ID_VIEW_APPLOOK_OFF_2007_SILVER = 217,
    ID_VIEW_APPLOOK_OFF_2007_AQUA = 218,
    ID_VIEW_APPLOOK_WINDOWS_7 = 219,
};

struct CommandSpec {
    int id;
    const char* caption;
    const char* toolTip;  // "description\ntitle", as the string resources hold them; may be empty
    bool checkable;
};

// Every command the frame makes an action for.
const std::vector<CommandSpec>& Commands();
const CommandSpec* FindCommand(int id);

// One element of a panel: a button, or a menu button with its items.
struct PanelElement {
    int id;                 // the button's command; 0 for a pure menu
    const char* caption;    // for a pure menu
    char keyTip;            // 0: none
    std::vector<int> items; // a menu button's commands
};

struct PanelSpec {
    const char* caption;
    std::vector<PanelElement> elements;
    bool small = false;  // small buttons, icon beside text, stacked in columns of three
};

struct CategorySpec {
    const char* caption;
    char keyTip;
    std::vector<PanelSpec> panels;
};

const std::vector<CategorySpec>& Categories();

// The application button's menu and the tab area's "Style" menu.
struct MenuSpec {
    const char* caption;
    char keyTip;
    struct Item {
        int id;
        const char* caption;  // null: the command's own
        char keyTip;
    };
    std::vector<Item> items;
};
const MenuSpec& ApplicationMenu();
const MenuSpec& StyleMenu();
constexpr char kAboutKeyTip = 'A';

// The key sequence of an element's key tip: "Alt+H, G"; empty without one.
std::string KeyTipSequence(char category, char element);

}  // namespace ombrix::viewer
