// ZRAboutPanel: the about screen of the desktop programs as one panel, which
// the configuration tool's "About ZRMail" page and the console's about view
// host: the version texts of the program itself, of ZRSmtp and of ZRPop3,
// read from the programs' files (their ".zrversion" sections; a program
// without one leaves its fields empty, and none is ever run to learn it),
// the product's link buttons (ZRProductLinks), Help, the splash window, the
// update checks (release and beta) and "Abort Download".
//
// The two programs number these controls differently: each host gives its
// table of control numbers (Ids), and adds the tooltips of its own texts
// beside the ones both give (CommonTips). A check runs in the background
// (ZRUpdateCheck, whose agent names the program) with both check buttons
// off; its result leads to the questions of ZRUpdateFlow and, on Yes, to the
// download window (a downloaded package is never run). GUI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <array>

class CZRToolTipCtrl;
class ZRUpdateCheck;

class ZRAboutPanel : public QWidget {
  Q_OBJECT

 public:
  // A program's control numbers.
  struct Ids {
    const char* program;  // "ZRMail" or "ZRWinMail"
    int ownProduct, ownDate, smtpProduct, smtpDate, pop3Product, pop3Date;
    std::array<int, 7> links;  // by ZRProductLink, in its order
    int help, splash, check, checkBeta, abort;
  };

  ZRAboutPanel(const Ids& ids, QWidget* parent);

  // Where the program's own file and the services' files are (tests point
  // them at the build's programs); empty: the running program and its folder.
  static void SetProgramPlaces(const QString& ownFile, const QString& folder);

  // Reads the three programs' version texts into their fields.
  void FillVersions();
  // The tooltips both programs give: "Quillmere - <program>" and the version
  // on the program's own fields, each link's tip on its button.
  void CommonTips(CZRToolTipCtrl& tips);
  void OnCheck(bool beta);
  ZRUpdateCheck& Check() { return *m_pCheck; }
  const Ids& ControlIds() const { return m_Ids; }

 private:
  void FillVersion(const QString& file, int productId, int dateId);
  void EnableChecks(bool enabled);

  Ids m_Ids;
  ZRUpdateCheck* m_pCheck;
};
