// CZRSendMailDialog: the "Send Mails" dialog (template 200): one message,
// typed or loaded, to every address of a list, one SMTP conversation each.
//
// Addresses (list 1085) come from the file named in 1108 ("Load" 1112,
// "File" 1107 to choose it), from a distribution list named in 1108
// ("Distribution List" 1116) or from the text typed in 1108 ("Add" 1111),
// split at ";" and ","; a piece is not added when an entry begins with it
// (ignoring case). "Delete" (1035) and "Clear" (1057) edit the list. The
// text (1106) is typed or appended from the file named in 1114 ("Load"
// 1115, "File" 1113); with "Message Includes Header" (1070) it carries its
// own header, else one is generated from From (1110), Subject (1117) and
// Content-Type (1118). The server is 1109, port 25, no TLS.
//
// Send writes the fields into the GUI settings file ("SendMails - ..."),
// asks (Yes is the default), then sends to the entries in order on a
// worker while the dialog's inputs are off; at the first failure the
// refusal is shown and the rest get nothing; then the dialog closes.
//
// GUI thread only.
#pragma once

#include "CZRDialog.h"
#include "ZRSendMessage.h"

class CZRCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

class CZRSendMailDialog : public CZRDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 200;

  explicit CZRSendMailDialog(QWidget* parent = nullptr);

  QListWidget* List() const { return m_pList; }
  QPlainTextEdit* Text() const { return m_pText; }
  bool IsSending() const { return m_pWorker->IsRunning(); }
  ZRSendMailWorker& Worker() { return *m_pWorker; }

  void OnLoadAddresses();
  void OnBrowseAddresses();
  void OnDistributionList();
  void OnAdd();
  void OnDelete();
  void OnClear();
  void OnBrowseText();
  void OnLoadText();
  void OnSend();

 protected:
  void reject() override;

 private:
  QLineEdit* Edit(int id) const;
  void Load();
  void SetInputsEnabled(bool on);
  void Finished(int count, const QString& error);

  QListWidget* m_pList;
  QPlainTextEdit* m_pText;
  CZRCheckBox* m_pFullMessage;
  ZRSendMailWorker* m_pWorker;
};
