// The dialogs the tool words run (see ZRCreateToolDialog in CZRMailApp.h):
// send mails (200) and the POP3, IMAP4 and SMTP load tests (201-203).
#include <QDialog>

#include "CZRMailApp.h"
#include "CZRSendMailDialog.h"
#include "CZRTestDialog.h"

QDialog* ZRCreateToolDialog(int dialogId) {
  switch (dialogId) {
    case CZRMailApp::kSendMails:
      return new CZRSendMailDialog;
    case CZRMailApp::kTestPop3:
      return new CZRTestPop3Dialog;
    case CZRMailApp::kTestImap4:
      return new CZRTestImap4Dialog;
    case CZRMailApp::kTestSmtp:
      return new CZRTestSmtpDialog;
    default:
      return nullptr;
  }
}
