// The dialogs the tool words run (see ZRCreateToolDialog in CZRMailApp.h):
// send mails (200) and the POP3, IMAP4 and SMTP load tests (201-203). Each
// row makes one dialog.
#include <QDialog>

#include "CZRDialog.h"
#include "CZRMailApp.h"

namespace {

// A dialog with its template and caption and nothing on it yet.
QDialog* Empty(int templateId, const char* caption) {
  auto* dialog = new CZRDialog(templateId);
  dialog->setWindowTitle(QString::fromUtf8(caption));
  dialog->resize(480, 320);
  return dialog;
}

}  // namespace

QDialog* ZRCreateToolDialog(int dialogId) {
  switch (dialogId) {
    case CZRMailApp::kSendMails:
      return Empty(dialogId, "Send Mails");
    case CZRMailApp::kTestPop3:
      return Empty(dialogId, "POP3 Load Test");
    case CZRMailApp::kTestImap4:
      return Empty(dialogId, "IMAP4 Load Test");
    case CZRMailApp::kTestSmtp:
      return Empty(dialogId, "SMTP Load Test");
    default:
      return nullptr;
  }
}
