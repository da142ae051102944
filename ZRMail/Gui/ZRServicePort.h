// ZRServicePort: where the desktop programs' load tests and sends connect.
//
// ZRConfiguredPort gives the port the suite's own service of a protocol
// listens on, as its settings file gives it at the call (a port applied
// since the start counts), else as loaded at start: SMTP "port", POP3
// "Pop3 port", IMAP "Imap port" (so a test or a send reaches the service
// on a port other than the protocol's usual one).
//
// ZRSplitHostPort reads a typed server: "host:port", "[address]:port" or
// a host alone (also a bare IPv6 address, which holds more than one ':').
// With a port it gives the host and the port (a port that is no number
// from 1 to 65535 gives 0, which no connect reaches) and answers true; a
// host alone is given back whole and the port is left as it was.
//
// ZRTakePort is every port field's check in both programs: a decimal
// number from 1 to 65535 (ZRPortProblem, the rule the services
// hold their listeners' ports to) is taken; anything else is refused with
// a box naming the text, why and the field, and the field gets the focus
// with its text selected, so nothing is written or connected to.
//
// ZRServicePortField is the console's port field of a load test or a send
// (1078): it follows the service unless the person typed a port. It shows
// the port the service's settings file holds; a port typed into it (or
// chosen by "SSL") is the person's. At a start it answers the typed port
// (refused when it is none), else the service's port at that moment, shown
// again. Its GUI key keeps the typed port, or 0 while the field follows
// the service, so the next start of the console follows the service too;
// a kept port equal to the service's own follows the service.
//
// No state of their own but ZRServicePortField's; any thread, the GUI
// classes the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <string>

#include "ZRLoadTestRun.h"

class QLineEdit;
class QWidget;

int ZRConfiguredPort(ZRLoadTestKind kind);
bool ZRSplitHostPort(const std::string& text, std::string& host, int& port);
// True with the port in *port (when given); false after the refusal.
bool ZRTakePort(QLineEdit* field, const QString& label, QWidget* parent, int* port = nullptr);
// The same for a server field ("host", "host:port", "[address]:port"): a
// port typed after the host must be one, else the box names the field and
// false.
bool ZRTakeHostPort(QLineEdit* field, const QString& label, QWidget* parent);

class ZRServicePortField : public QObject {
  Q_OBJECT

 public:
  ZRServicePortField(QLineEdit* field, ZRLoadTestKind kind, const char* key, QObject* parent);

  // The field from its key, and the key written straight back (Save).
  void Load();
  // The port to connect to: false after a refusal (a typed port that is no
  // port).
  bool Take(QWidget* parent, const QString& label, int* port);
  // The key: the typed port, or 0 while the field follows the service.
  void Save();
  // A port the program puts in: the service's own (follows) or another
  // it chose for the person (SSL's port).
  void Show(int port, bool follows);
  bool Follows() const { return !m_bTyped; }

 private:
  QLineEdit* m_pField;
  ZRLoadTestKind m_Kind;
  const char* m_Key;
  bool m_bTyped = false;
  bool m_bShowing = false;  // the field's own change of the text
};
