// CZRAboutView: the console's "About" view (form 129), the about panel the
// configuration tool's page shares (ZRAboutPanel) with the console's
// control numbers: the version texts of the console (1002, 1007), of ZRSmtp
// (1009, 1011) and of ZRPop3 (1013, 1015), the product's link buttons (home
// page 1003, contact 1005, news group 1084, wiki feed 1087, wiki 1006, forum
// 1008, questions 1010), Help (1082), the splash window (1083), the update
// checks (1085 release, 1088 beta, agent "Quillmere - ZRWinMail Check
// Agent/...") and "Abort Download" (1086).
//
// The fields are filled at the first update only; every update sets the
// title "... - About". GUI thread only.
#pragma once

#include <QString>

#include "CZRFormView.h"
#include "ZRAboutPanel.h"

class ZRUpdateCheck;

class CZRAboutView : public CZRFormView {
  Q_OBJECT

 public:
  static constexpr int kForm = 129;
  enum Control {
    kOwnProduct = 1002, kOwnDate = 1007, kSmtpProduct = 1009, kSmtpDate = 1011, kPop3Product = 1013,
    kPop3Date = 1015, kHelp = 1082, kSplash = 1083, kCheck = 1085, kCheckBeta = 1088, kAbort = 1086,
  };

  explicit CZRAboutView(QWidget* parent = nullptr);

  // Where the console's own file and the services' files are (tests point
  // them at the build's programs); empty: the running program and its folder.
  static void SetProgramPlaces(const QString& ownFile, const QString& folder);

  void OnUpdate() override;
  void OnCheck(bool beta) { m_pPanel->OnCheck(beta); }
  ZRUpdateCheck& Check() { return m_pPanel->Check(); }
  ZRAboutPanel& Panel() { return *m_pPanel; }

 private:
  ZRAboutPanel* m_pPanel;
};
