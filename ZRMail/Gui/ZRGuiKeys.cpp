// The members the start-up keys of the GUI settings file fill (see ZRGuiKeys.h).
#include "ZRGuiKeys.h"

#include <string_view>

#include "CZRApplication.h"

namespace {

using App = CZRApplication;

// Ties each start-up key of the GUI settings file to the integer member of CZRApplication that
// holds its value. A row pairs the key's name with a function that returns a reference to the
// member, so one table serves plain members and the colour parts inside structures alike. The
// table holds no values itself: ZRGuiStartupField picks a row by its index and applies its
// function to the application it is given. The index is that of kZRGuiStartupKeys, and a check at
// build time keeps the two tables in step.
struct Field {
  const char* name;
  int& (*field)(App& app);
};

// In the order of kZRGuiStartupKeys, name for name (checked below).
constexpr Field kFields[] = {
    {"Modeless", [](App& a) -> int& { return a.m_iModeless; }},
    {"Colored", [](App& a) -> int& { return a.m_iColored; }},
    {"Colored Background", [](App& a) -> int& { return a.m_iColoredBackground; }},
    {"Colored ToolTip", [](App& a) -> int& { return a.m_iColoredToolTip; }},
    {"Colored Button", [](App& a) -> int& { return a.m_iColoredButton; }},
    {"Colored List Ctrl", [](App& a) -> int& { return a.m_iColoredListCtrl; }},
    {"Colored Header Ctrl", [](App& a) -> int& { return a.m_iColoredHeaderCtrl; }},
    {"Colored Menu", [](App& a) -> int& { return a.m_iColoredMenu; }},
    {"Colored Apply", [](App& a) -> int& { return a.m_iColoredApply; }},
    {"Colored Tab Ctrl", [](App& a) -> int& { return a.m_iColoredTabCtrl; }},
    {"Colored Ctl Static", [](App& a) -> int& { return a.m_iColoredCtlStatic; }},
    {"Colored Ctl Edit", [](App& a) -> int& { return a.m_iColoredCtlEdit; }},
    {"Colored Ctl ListBox", [](App& a) -> int& { return a.m_iColoredCtlListBox; }},
    {"Colored Ctl ScrollBar", [](App& a) -> int& { return a.m_iColoredCtlScrollBar; }},
    {"Colored Ctl Btn", [](App& a) -> int& { return a.m_iColoredCtlBtn; }},
    {"Colored Ctl MsgBox", [](App& a) -> int& { return a.m_iColoredCtlMsgBox; }},
    {"Colored Ctl Dlg", [](App& a) -> int& { return a.m_iColoredCtlDlg; }},
    {"New User Management", [](App& a) -> int& { return a.m_iNewUserManagement; }},
    {"Apply Restart Services", [](App& a) -> int& { return a.m_iApplyRestartServices; }},
    {"ZRMail ZRWinMail Grade 0 Red", [](App& a) -> int& { return a.m_Grade0.red; }},
    {"ZRMail ZRWinMail Grade 0 Green", [](App& a) -> int& { return a.m_Grade0.green; }},
    {"ZRMail ZRWinMail Grade 0 Blue", [](App& a) -> int& { return a.m_Grade0.blue; }},
    {"ZRMail ZRWinMail Grade 1 Red", [](App& a) -> int& { return a.m_Grade1.red; }},
    {"ZRMail ZRWinMail Grade 1 Green", [](App& a) -> int& { return a.m_Grade1.green; }},
    {"ZRMail ZRWinMail Grade 1 Blue", [](App& a) -> int& { return a.m_Grade1.blue; }},
    {"ZRMail ZRWinMail Grade 2 Red", [](App& a) -> int& { return a.m_Grade2.red; }},
    {"ZRMail ZRWinMail Grade 2 Green", [](App& a) -> int& { return a.m_Grade2.green; }},
    {"ZRMail ZRWinMail Grade 2 Blue", [](App& a) -> int& { return a.m_Grade2.blue; }},
    {"ZRMail ZRWinMail TextBkColor Red", [](App& a) -> int& { return a.m_TextBkColor.red; }},
    {"ZRMail ZRWinMail TextBkColor Green", [](App& a) -> int& { return a.m_TextBkColor.green; }},
    {"ZRMail ZRWinMail TextBkColor Blue", [](App& a) -> int& { return a.m_TextBkColor.blue; }},
    {"ZRMail ZRWinMail Button Red", [](App& a) -> int& { return a.m_Button.red; }},
    {"ZRMail ZRWinMail Button Green", [](App& a) -> int& { return a.m_Button.green; }},
    {"ZRMail ZRWinMail Button Blue", [](App& a) -> int& { return a.m_Button.blue; }},
    {"ZRMail ZRWinMail Tabs Red", [](App& a) -> int& { return a.m_Tabs.red; }},
    {"ZRMail ZRWinMail Tabs Green", [](App& a) -> int& { return a.m_Tabs.green; }},
    {"ZRMail ZRWinMail Tabs Blue", [](App& a) -> int& { return a.m_Tabs.blue; }},
    {"ZRMail ZRWinMail Header Red", [](App& a) -> int& { return a.m_Header.red; }},
    {"ZRMail ZRWinMail Header Green", [](App& a) -> int& { return a.m_Header.green; }},
    {"ZRMail ZRWinMail Header Blue", [](App& a) -> int& { return a.m_Header.blue; }},
    {"ZRMail ZRWinMail ToolTip Red", [](App& a) -> int& { return a.m_ToolTip.red; }},
    {"ZRMail ZRWinMail ToolTip Green", [](App& a) -> int& { return a.m_ToolTip.green; }},
    {"ZRMail ZRWinMail ToolTip Blue", [](App& a) -> int& { return a.m_ToolTip.blue; }},
    {"ZRMail ZRWinMail ToolTipBk Red", [](App& a) -> int& { return a.m_ToolTipBk.red; }},
    {"ZRMail ZRWinMail ToolTipBk Green", [](App& a) -> int& { return a.m_ToolTipBk.green; }},
    {"ZRMail ZRWinMail ToolTipBk Blue", [](App& a) -> int& { return a.m_ToolTipBk.blue; }},
    {"ZRMail ZRWinMail Lite Color Red", [](App& a) -> int& { return a.m_Lite.red; }},
    {"ZRMail ZRWinMail Lite Color Green", [](App& a) -> int& { return a.m_Lite.green; }},
    {"ZRMail ZRWinMail Lite Color Blue", [](App& a) -> int& { return a.m_Lite.blue; }},
    {"ZRMail ZRWinMail Half Color Red", [](App& a) -> int& { return a.m_Half.red; }},
    {"ZRMail ZRWinMail Half Color Green", [](App& a) -> int& { return a.m_Half.green; }},
    {"ZRMail ZRWinMail Half Color Blue", [](App& a) -> int& { return a.m_Half.blue; }},
    {"ZRMail ZRWinMail Dark Color Red", [](App& a) -> int& { return a.m_Dark.red; }},
    {"ZRMail ZRWinMail Dark Color Green", [](App& a) -> int& { return a.m_Dark.green; }},
    {"ZRMail ZRWinMail Dark Color Blue", [](App& a) -> int& { return a.m_Dark.blue; }},
    {"ZRMail ZRWinMail GUI Refresh Timing", [](App& a) -> int& { return a.m_iGuiRefreshTiming; }},
};

// Taken from the table itself, so a new row is counted without a change here.
constexpr size_t kCount = sizeof kFields / sizeof kFields[0];

// Compares the lengths first, so the loop cannot read past the end of the shorter table. The names
// are compared as text through string_view, because comparing the pointers would not compare the
// words. If "Colored Menu" and "Colored Apply" changed places in one table only, the answer would
// be false at index 7. Only names are compared: which member a row's function returns is not
// tested, so a new row needs that part checked by eye.
constexpr bool SameKeys() {
  if (kCount != sizeof kZRGuiStartupKeys / sizeof kZRGuiStartupKeys[0]) return false;
  for (size_t i = 0; i < kCount; ++i)
    if (std::string_view(kFields[i].name) != std::string_view(kZRGuiStartupKeys[i].name)) return false;
  return true;
}
// Both tables are constant, so a mismatch stops the build instead of putting one key's value into
// another key's member at run time. A key that is added, removed, renamed or moved in one table
// needs the same change at the same place in the other.
static_assert(SameKeys(), "every start-up key of the GUI settings fills one member, in the same order");

}  // namespace

// The reference leads straight into the given application, so it serves for reading and for
// writing, and is valid only as long as that object lives. Index 0 gives m_iModeless, 19 gives the
// red part of m_Grade0, and 55, the last, gives m_iGuiRefreshTiming. The index is used as it
// comes, so the caller must keep it below the number of start-up keys.
int& ZRGuiStartupField(CZRApplication& app, size_t index) { return kFields[index].field(app); }
