// CZRAbout: the "About ZRMail" tab (template 100), the about panel the
// console's about view shares (ZRAboutPanel) with the tool's control
// numbers: the version texts of the tool (1003, 1006), of ZRSmtp (1007,
// 1008) and of ZRPop3 (1009, 1010), the link buttons (home page 1004,
// contact 1005, news group 1084, wiki feed 1085, wiki 1011, forum 1012,
// questions 1013), Help (1082), the splash window (1083), the update checks
// (1089 release, 1091 beta; agent "Quillmere - ZRMail Check Agent/...") and
// "Abort Download" (1090).
//
// The fields are filled when the page loads; the check button's tooltip
// names the update site. The page stores nothing. GUI thread only.
#pragma once

#include <QString>

#include "CZRPropertyPage.h"
#include "ZRAboutPanel.h"

class ZRUpdateCheck;

class CZRAbout : public CZRPropertyPage {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 100;

  CZRAbout();

  void LoadValuesOnPage() override;
  bool ApplyChangeOnPage() override;

  // Where the tool's own file and the services' files are (tests point
  // them at the build's programs); empty: the running program and its folder.
  static void SetProgramPlaces(const QString& ownFile, const QString& folder);

  void OnCheck(bool beta) { m_pPanel->OnCheck(beta); }
  ZRUpdateCheck& Check() { return m_pPanel->Check(); }
  ZRAboutPanel& Panel() { return *m_pPanel; }

 private:
  ZRAboutPanel* m_pPanel;
};
