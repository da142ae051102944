// The keys of the desktop programs' GUI settings file "ZRMailGui.ini"
// (section "ZRMailGui"), as data: the configuration tool and the monitor
// console read and write them, the settings catalogue lists them (so the
// console's settings view and the web settings editor show and write them
// like the services' keys). The programs hold the Qt side of each key; this
// is the one list of names, kinds, defaults and ranges.
//
// Fixed keys come in groups (a heading each). The start-up group is also
// the read order of the application base, which fills one member per row.
// Two families of keys depend on a list: the console keeps the width of
// column n of a list under "ZRWinMail - <list> - Column <n>" and the column
// at header position n under "ZRWinMail - <list> - Column Order <n>", for
// every configuration table it shows (the table's data-set name) and for
// its own lists below.
//
// Constant data; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How a key's value reads: its value type in the settings catalogue.
enum class ZRGuiKeyType : uint8_t {
  Int,        // a decimal integer
  Number,     // an integer, also "0x..."/"x..." hexadecimal (at most 4 digits)
  Text,
  Password,   // the text enciphered by the run-time library's scrambler
  PathName,   // a file's full path
  Directory,  // a folder
};

struct ZRGuiSettingKey {
  const char* name;
  ZRGuiKeyType type;
  int32_t intDefault;       // Int and Number
  const char* textDefault;  // the other types ("" none; "${config}": the configuration folder)
  const char* values;       // the allowed values or range for a reader ("" none)
  const char* help;
};

struct ZRGuiKeyGroup {
  const char* heading;
  const ZRGuiSettingKey* keys;
  size_t count;
};

inline constexpr const char* kZRGuiSection = "ZRMailGui";
inline constexpr const char* kZRGuiFileName = "ZRMailGui.ini";
inline constexpr const char* kZRGuiInitFileKey = "ZRMail ZRWinMail Initialization File";
inline constexpr const char* kZRGuiSkinsKey = "ZRMail ZRWinMail Skins Directory";

inline constexpr const char* kZRSwitch = "0 or 1";
inline constexpr const char* kZRColour16 = "0 to 65535";
inline constexpr const char* kZRColour8 = "0 to 255";
// The most threads a load test starts, and the most clients each holds
// (the test engine's own limit); the range of both keys says it.
inline constexpr int kZRLoadTestMost = 4096;
inline constexpr const char* kZRLoadTestCount = "1 to 4096";
static_assert(kZRLoadTestMost == 4096, "kZRLoadTestCount names the range");

// What the application base reads at start, in its read order (after the
// two place keys kZRGuiInitFileKey and kZRGuiSkinsKey).
inline constexpr ZRGuiSettingKey kZRGuiStartupKeys[] = {
    {"Modeless", ZRGuiKeyType::Number, 0, "", kZRSwitch, "The configuration tool runs hidden, with a tray icon"},
    {"Colored", ZRGuiKeyType::Int, 1, "", kZRSwitch, "The skin as a whole: 0 draws every window as the platform does"},
    {"Colored Background", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin window and dialog backgrounds"},
    {"Colored ToolTip", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin tooltip colours"},
    {"Colored Button", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Draw push buttons with the skin's pictures"},
    {"Colored List Ctrl", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin the cells of the lists"},
    {"Colored Header Ctrl", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin the headers of the lists"},
    {"Colored Menu", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin the context menus"},
    {"Colored Apply", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin OK, Cancel, Help and Apply of the configuration tool"},
    {"Colored Tab Ctrl", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin the tabs of the configuration tool"},
    {"Colored Ctl Static", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin colours of labels"},
    {"Colored Ctl Edit", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin colours of edit fields"},
    {"Colored Ctl ListBox", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin colours of list boxes"},
    {"Colored Ctl ScrollBar", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin colours of scroll bars"},
    {"Colored Ctl Btn", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin colours of buttons and check boxes"},
    {"Colored Ctl MsgBox", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin colours of message boxes"},
    {"Colored Ctl Dlg", ZRGuiKeyType::Int, 1, "", kZRSwitch, "Skin colours of dialogs"},
    {"New User Management", ZRGuiKeyType::Int, 1, "", "0, 1 or 2",
     "Users pages of the configuration tool: 1 the users tree, 2 the tree and the three tables, 0 the tables"},
    {"Apply Restart Services", ZRGuiKeyType::Int, 1, "", kZRSwitch,
     "After changes are applied or written, ask whether to restart the services"},
    {"ZRMail ZRWinMail Grade 0 Red", ZRGuiKeyType::Int, 32768, "", kZRColour16, "Skin colour Grade 0 (0xFF00 full)"},
    {"ZRMail ZRWinMail Grade 0 Green", ZRGuiKeyType::Int, 32768, "", kZRColour16, "Skin colour Grade 0 (0xFF00 full)"},
    {"ZRMail ZRWinMail Grade 0 Blue", ZRGuiKeyType::Int, 65280, "", kZRColour16, "Skin colour Grade 0 (0xFF00 full)"},
    {"ZRMail ZRWinMail Grade 1 Red", ZRGuiKeyType::Int, 40960, "", kZRColour16, "Skin colour Grade 1 (0xFF00 full)"},
    {"ZRMail ZRWinMail Grade 1 Green", ZRGuiKeyType::Int, 40960, "", kZRColour16, "Skin colour Grade 1 (0xFF00 full)"},
    {"ZRMail ZRWinMail Grade 1 Blue", ZRGuiKeyType::Int, 65280, "", kZRColour16, "Skin colour Grade 1 (0xFF00 full)"},
    {"ZRMail ZRWinMail Grade 2 Red", ZRGuiKeyType::Int, 49152, "", kZRColour16, "Skin colour Grade 2 (0xFF00 full)"},
    {"ZRMail ZRWinMail Grade 2 Green", ZRGuiKeyType::Int, 49152, "", kZRColour16, "Skin colour Grade 2 (0xFF00 full)"},
    {"ZRMail ZRWinMail Grade 2 Blue", ZRGuiKeyType::Int, 65280, "", kZRColour16, "Skin colour Grade 2 (0xFF00 full)"},
    {"ZRMail ZRWinMail TextBkColor Red", ZRGuiKeyType::Int, 49152, "", kZRColour16, "Skin colour of edit fields"},
    {"ZRMail ZRWinMail TextBkColor Green", ZRGuiKeyType::Int, 49152, "", kZRColour16, "Skin colour of edit fields"},
    {"ZRMail ZRWinMail TextBkColor Blue", ZRGuiKeyType::Int, 65280, "", kZRColour16, "Skin colour of edit fields"},
    {"ZRMail ZRWinMail Button Red", ZRGuiKeyType::Int, 49152, "", kZRColour16, "Skin colour of buttons"},
    {"ZRMail ZRWinMail Button Green", ZRGuiKeyType::Int, 49152, "", kZRColour16, "Skin colour of buttons"},
    {"ZRMail ZRWinMail Button Blue", ZRGuiKeyType::Int, 65280, "", kZRColour16, "Skin colour of buttons"},
    {"ZRMail ZRWinMail Tabs Red", ZRGuiKeyType::Int, 49152, "", kZRColour16, "Skin colour of tabs"},
    {"ZRMail ZRWinMail Tabs Green", ZRGuiKeyType::Int, 49152, "", kZRColour16, "Skin colour of tabs"},
    {"ZRMail ZRWinMail Tabs Blue", ZRGuiKeyType::Int, 65280, "", kZRColour16, "Skin colour of tabs"},
    {"ZRMail ZRWinMail Header Red", ZRGuiKeyType::Int, 49152, "", kZRColour16, "Skin colour of list headers"},
    {"ZRMail ZRWinMail Header Green", ZRGuiKeyType::Int, 49152, "", kZRColour16, "Skin colour of list headers"},
    {"ZRMail ZRWinMail Header Blue", ZRGuiKeyType::Int, 65280, "", kZRColour16, "Skin colour of list headers"},
    {"ZRMail ZRWinMail ToolTip Red", ZRGuiKeyType::Int, 255, "", kZRColour8, "Tooltip text colour"},
    {"ZRMail ZRWinMail ToolTip Green", ZRGuiKeyType::Int, 255, "", kZRColour8, "Tooltip text colour"},
    {"ZRMail ZRWinMail ToolTip Blue", ZRGuiKeyType::Int, 255, "", kZRColour8, "Tooltip text colour"},
    {"ZRMail ZRWinMail ToolTipBk Red", ZRGuiKeyType::Int, 110, "", kZRColour8, "Tooltip background colour"},
    {"ZRMail ZRWinMail ToolTipBk Green", ZRGuiKeyType::Int, 113, "", kZRColour8, "Tooltip background colour"},
    {"ZRMail ZRWinMail ToolTipBk Blue", ZRGuiKeyType::Int, 251, "", kZRColour8, "Tooltip background colour"},
    {"ZRMail ZRWinMail Lite Color Red", ZRGuiKeyType::Int, 255, "", kZRColour8, "Lite colour (disabled captions)"},
    {"ZRMail ZRWinMail Lite Color Green", ZRGuiKeyType::Int, 255, "", kZRColour8, "Lite colour (disabled captions)"},
    {"ZRMail ZRWinMail Lite Color Blue", ZRGuiKeyType::Int, 255, "", kZRColour8, "Lite colour (disabled captions)"},
    {"ZRMail ZRWinMail Half Color Red", ZRGuiKeyType::Int, 64, "", kZRColour8, "Half colour (odd list columns)"},
    {"ZRMail ZRWinMail Half Color Green", ZRGuiKeyType::Int, 64, "", kZRColour8, "Half colour (odd list columns)"},
    {"ZRMail ZRWinMail Half Color Blue", ZRGuiKeyType::Int, 64, "", kZRColour8, "Half colour (odd list columns)"},
    {"ZRMail ZRWinMail Dark Color Red", ZRGuiKeyType::Int, 0, "", kZRColour8, "Dark colour (skinned text)"},
    {"ZRMail ZRWinMail Dark Color Green", ZRGuiKeyType::Int, 0, "", kZRColour8, "Dark colour (skinned text)"},
    {"ZRMail ZRWinMail Dark Color Blue", ZRGuiKeyType::Int, 0, "", kZRColour8, "Dark colour (skinned text)"},
    {"ZRMail ZRWinMail GUI Refresh Timing", ZRGuiKeyType::Int, 60000, "", "",
     "Refresh period of the general page and view, in milliseconds (1000 or less counts as 60000)"},
};

// The lists of the console whose column layout it keeps, beside the
// configuration tables (each with its column count).
struct ZRGuiColumnList {
  const char* name;
  int32_t columns;
};
inline constexpr ZRGuiColumnList kZRGuiSettingsViewList = {"Settings View", 6};
inline constexpr ZRGuiColumnList kZRGuiIPStatisticsList = {"IP Statistics", 2};
inline constexpr ZRGuiColumnList kZRGuiCountersStatisticsList = {"Counters Statistics", 4};

// Every fixed key, group by group (the start-up group first, with the two
// place keys before its rows).
const ZRGuiKeyGroup* ZRGuiSettingsGroups(size_t* count);

// The column layout keys of a list.
std::string ZRGuiColumnWidthKey(const char* list, int column);
std::string ZRGuiColumnOrderKey(const char* list, int position);
