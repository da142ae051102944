// The start-up keys of the GUI settings file (see ZRGuiKeys.h).
#include "ZRGuiKeys.h"

#include "CZRApplication.h"

namespace {

using Kind = ZRGuiKeyKind;
using App = CZRApplication;

constexpr ZRGuiKey kRows[] = {
    {"Modeless", Kind::Number, 0, [](App& a) -> int& { return a.m_iModeless; }},
    {"Colored", Kind::Int, 1, [](App& a) -> int& { return a.m_iColored; }},
    {"Colored Background", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredBackground; }},
    {"Colored ToolTip", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredToolTip; }},
    {"Colored Button", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredButton; }},
    {"Colored List Ctrl", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredListCtrl; }},
    {"Colored Header Ctrl", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredHeaderCtrl; }},
    {"Colored Menu", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredMenu; }},
    {"Colored Apply", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredApply; }},
    {"Colored Tab Ctrl", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredTabCtrl; }},
    {"Colored Ctl Static", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredCtlStatic; }},
    {"Colored Ctl Edit", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredCtlEdit; }},
    {"Colored Ctl ListBox", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredCtlListBox; }},
    {"Colored Ctl ScrollBar", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredCtlScrollBar; }},
    {"Colored Ctl Btn", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredCtlBtn; }},
    {"Colored Ctl MsgBox", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredCtlMsgBox; }},
    {"Colored Ctl Dlg", Kind::Int, 1, [](App& a) -> int& { return a.m_iColoredCtlDlg; }},
    {"New User Management", Kind::Int, 1, [](App& a) -> int& { return a.m_iNewUserManagement; }},
    {"Apply Restart Services", Kind::Int, 1, [](App& a) -> int& { return a.m_iApplyRestartServices; }},
    {"ZRMail ZRWinMail Grade 0 Red", Kind::Int, 32768, [](App& a) -> int& { return a.m_Grade0.red; }},
    {"ZRMail ZRWinMail Grade 0 Green", Kind::Int, 32768, [](App& a) -> int& { return a.m_Grade0.green; }},
    {"ZRMail ZRWinMail Grade 0 Blue", Kind::Int, 65280, [](App& a) -> int& { return a.m_Grade0.blue; }},
    {"ZRMail ZRWinMail Grade 1 Red", Kind::Int, 40960, [](App& a) -> int& { return a.m_Grade1.red; }},
    {"ZRMail ZRWinMail Grade 1 Green", Kind::Int, 40960, [](App& a) -> int& { return a.m_Grade1.green; }},
    {"ZRMail ZRWinMail Grade 1 Blue", Kind::Int, 65280, [](App& a) -> int& { return a.m_Grade1.blue; }},
    {"ZRMail ZRWinMail Grade 2 Red", Kind::Int, 49152, [](App& a) -> int& { return a.m_Grade2.red; }},
    {"ZRMail ZRWinMail Grade 2 Green", Kind::Int, 49152, [](App& a) -> int& { return a.m_Grade2.green; }},
    {"ZRMail ZRWinMail Grade 2 Blue", Kind::Int, 65280, [](App& a) -> int& { return a.m_Grade2.blue; }},
    {"ZRMail ZRWinMail TextBkColor Red", Kind::Int, 49152, [](App& a) -> int& { return a.m_TextBkColor.red; }},
    {"ZRMail ZRWinMail TextBkColor Green", Kind::Int, 49152, [](App& a) -> int& { return a.m_TextBkColor.green; }},
    {"ZRMail ZRWinMail TextBkColor Blue", Kind::Int, 65280, [](App& a) -> int& { return a.m_TextBkColor.blue; }},
    {"ZRMail ZRWinMail Button Red", Kind::Int, 49152, [](App& a) -> int& { return a.m_Button.red; }},
    {"ZRMail ZRWinMail Button Green", Kind::Int, 49152, [](App& a) -> int& { return a.m_Button.green; }},
    {"ZRMail ZRWinMail Button Blue", Kind::Int, 65280, [](App& a) -> int& { return a.m_Button.blue; }},
    {"ZRMail ZRWinMail Tabs Red", Kind::Int, 49152, [](App& a) -> int& { return a.m_Tabs.red; }},
    {"ZRMail ZRWinMail Tabs Green", Kind::Int, 49152, [](App& a) -> int& { return a.m_Tabs.green; }},
    {"ZRMail ZRWinMail Tabs Blue", Kind::Int, 65280, [](App& a) -> int& { return a.m_Tabs.blue; }},
    {"ZRMail ZRWinMail Header Red", Kind::Int, 49152, [](App& a) -> int& { return a.m_Header.red; }},
    {"ZRMail ZRWinMail Header Green", Kind::Int, 49152, [](App& a) -> int& { return a.m_Header.green; }},
    {"ZRMail ZRWinMail Header Blue", Kind::Int, 65280, [](App& a) -> int& { return a.m_Header.blue; }},
    {"ZRMail ZRWinMail ToolTip Red", Kind::Int, 255, [](App& a) -> int& { return a.m_ToolTip.red; }},
    {"ZRMail ZRWinMail ToolTip Green", Kind::Int, 255, [](App& a) -> int& { return a.m_ToolTip.green; }},
    {"ZRMail ZRWinMail ToolTip Blue", Kind::Int, 255, [](App& a) -> int& { return a.m_ToolTip.blue; }},
    {"ZRMail ZRWinMail ToolTipBk Red", Kind::Int, 110, [](App& a) -> int& { return a.m_ToolTipBk.red; }},
    {"ZRMail ZRWinMail ToolTipBk Green", Kind::Int, 113, [](App& a) -> int& { return a.m_ToolTipBk.green; }},
    {"ZRMail ZRWinMail ToolTipBk Blue", Kind::Int, 251, [](App& a) -> int& { return a.m_ToolTipBk.blue; }},
    {"ZRMail ZRWinMail Lite Color Red", Kind::Int, 255, [](App& a) -> int& { return a.m_Lite.red; }},
    {"ZRMail ZRWinMail Lite Color Green", Kind::Int, 255, [](App& a) -> int& { return a.m_Lite.green; }},
    {"ZRMail ZRWinMail Lite Color Blue", Kind::Int, 255, [](App& a) -> int& { return a.m_Lite.blue; }},
    {"ZRMail ZRWinMail Half Color Red", Kind::Int, 64, [](App& a) -> int& { return a.m_Half.red; }},
    {"ZRMail ZRWinMail Half Color Green", Kind::Int, 64, [](App& a) -> int& { return a.m_Half.green; }},
    {"ZRMail ZRWinMail Half Color Blue", Kind::Int, 64, [](App& a) -> int& { return a.m_Half.blue; }},
    {"ZRMail ZRWinMail Dark Color Red", Kind::Int, 0, [](App& a) -> int& { return a.m_Dark.red; }},
    {"ZRMail ZRWinMail Dark Color Green", Kind::Int, 0, [](App& a) -> int& { return a.m_Dark.green; }},
    {"ZRMail ZRWinMail Dark Color Blue", Kind::Int, 0, [](App& a) -> int& { return a.m_Dark.blue; }},
    {"ZRMail ZRWinMail GUI Refresh Timing", Kind::Int, 60000, [](App& a) -> int& { return a.m_iGuiRefreshTiming; }},
};

}  // namespace

const ZRGuiKey* ZRGuiKeys(size_t* count) {
  if (count) *count = sizeof(kRows) / sizeof(kRows[0]);
  return kRows;
}
