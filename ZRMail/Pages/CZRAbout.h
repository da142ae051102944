// CZRAbout: the "About ZRMail" tab (template 100): the version texts of the
// tool (1003, 1006), of ZRSmtp (1007, 1008) and of ZRPop3 (1009, 1010), read
// from the programs' files (their ".zrversion" sections; a program without
// one leaves its fields empty, and none is ever run to learn it), the link
// buttons (home page 1004, contact 1005, news group 1084, wiki feed 1085,
// wiki 1011, forum 1012, questions 1013), Help (1082), the splash window
// (1083), the update checks (1089 release, 1091 beta) and "Abort Download"
// (1090).
//
// A check runs in the background (ZRUpdateCheck); its result leads to the
// questions of ZRUpdateFlow and, on Yes, to the download window. The page
// stores nothing. GUI thread only.
#pragma once

#include <QString>

#include "CZRPropertyPage.h"

class CZREdit;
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

  void OnCheck(bool beta);
  ZRUpdateCheck& Check() { return *m_pCheck; }

 private:
  void FillVersion(const QString& file, int productId, int dateId);

  ZRUpdateCheck* m_pCheck;
};
