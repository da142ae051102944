// ZRSendMailsPanel: bulk sending as one panel, which the configuration
// tool's "Send Mails" dialog and the monitor console's send-mails view
// host: one message, typed or loaded, to every address of a list, one SMTP
// conversation each (SendMessageTo).
//
// Addresses (list 1085) come from the file named in 1108 ("Load" 1112,
// "File" 1107 to choose it), from a distribution list named in 1108
// ("Distribution List" 1116) or from the text typed in 1108 ("Add" 1111);
// a piece is not added when an entry begins with it (ignoring case).
// "Delete" (1035) and "Clear" (1057) edit the list. The text (1106) is
// typed or appended from the file named in 1114 ("Load" 1115, "File"
// 1113); with "Message Includes Header" (1070) it carries its own header,
// else one is generated from From (1110), Subject (1117) and Content-Type
// (1118).
//
// The host decides the differences:
// - Dialog: server edit 1109, the SMTP service's own port (its setting
//   "port") without TLS, a "Cancel" button (2) that emits cancelClicked;
//   every address source splits at ";" and ",".
// - Console: server edit 1075, the port edit 1078 (ZRServicePortField: it
//   follows the SMTP service's port unless the person typed one, and a
//   typed port outside 1..65535 refuses the send) and the "SSL" check box
//   1096 (implicit TLS from the greeting on), kept in "SendMails - Smtp
//   Server Port" (the typed port, 0 while following) and "SendMails - Smtp
//   Server SSL"; no Cancel; the address
//   file's lines split at ";" only, so a "," stays inside an address, while
//   "Add" and "Distribution List" still split at both.
//
// In both a port typed after the server ("host:port", "[address]:port")
// is the one connected to; else the SMTP service's port as its settings
// file holds it at the send.
//
// LoadFields fills the controls from the "SendMails - " keys of the GUI
// settings file (each written straight back). Send writes the fields'
// keys (the console's two after the shared ones), asks "Do You Want To
// Send Messages ?" (Yes the default) and on Yes sends to the entries in
// list order on a worker while the panel's inputs are off; the first
// failure is shown and ends the run, and in the console a run that ended
// well is confirmed ("<n> Message(s) Sent"). Then the inputs come back and
// sendFinished is emitted; the list and the text stay as they were.
//
// GUI thread only. Destroying the panel while it sends stops the run after
// the conversation in progress (the worker waits for it).
#pragma once

#include <QString>
#include <QWidget>

#include "ZRSendMessage.h"

class CZRCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class ZRServicePortField;

class ZRSendMailsPanel : public QWidget {
  Q_OBJECT

 public:
  enum class Host { Dialog, Console };

  ZRSendMailsPanel(Host host, QWidget* parent);

  QListWidget* List() const { return m_pList; }
  QPlainTextEdit* Text() const { return m_pText; }
  bool IsSending() const { return m_pWorker->IsRunning(); }
  ZRSendMailWorker& Worker() { return *m_pWorker; }
  // The control id of the SMTP server edit for this host.
  int ServerId() const;

  void LoadFields();
  void OnLoadAddresses();
  void OnBrowseAddresses();
  void OnDistributionList();
  void OnAdd();
  void OnDelete();
  void OnClear();
  void OnBrowseText();
  void OnLoadText();
  void OnSend();

 Q_SIGNALS:
  // After a run, its failure (if any) already shown.
  void sendFinished(int count, const QString& error);
  void cancelClicked();

 private:
  QLineEdit* Edit(int id) const;
  void SetInputsEnabled(bool on);
  void Finished(int count, const QString& error);

  Host m_Host;
  QListWidget* m_pList;
  QPlainTextEdit* m_pText;
  CZRCheckBox* m_pFullMessage;
  CZRCheckBox* m_pSSL = nullptr;
  ZRServicePortField* m_pPort = nullptr;  // the console's port field
  ZRSendMailWorker* m_pWorker;
};
