// Bulk sending of the desktop programs: one message to every address of a
// list, one SMTP conversation per address (the configuration tool's "Send
// Mails" dialog and the console's send-mails view).
//
// SendMessageTo runs one conversation: connect (the server, port and
// implicit-TLS flag of the message; a port outside 1..65535 cannot
// connect), greeting, HELO with the server name as
// typed, MAIL FROM with the sender's bare address (its "Mail From
// Equivalence" address when the SMTP settings map it), RCPT TO with the
// entry's bare address, DATA, the header (generated, or the text's own
// with its "To:" lines replaced by the entry), the body, the end of data,
// QUIT and a 100 ms pause. Every body line that begins with "." goes out
// with the dot doubled, so the receiver stores the text as written. A reply
// is read to its last line ("250-..." continuations included) and must
// begin with 2 or 3. Any failure ends the conversation at once, without
// QUIT, and its result names what the person is shown: "Unable To Connect
// to Server", "Read Error: %d (0x%x)", the refusing reply line, or "Write
// Error: %d (0x%x)".
//
// ZRSendMailWorker runs the conversations for a list one by one on a thread
// of its own and reports each sent entry and the end (with the first
// failure, after which no further entry is tried) through Qt signals, which
// reach receivers on the GUI thread queued. Destroying the worker stops it
// between two conversations and waits for the one in progress.
//
// SendMessageTo blocks its caller for the conversation (bounded by the
// "Smtp TimeOut List Mailer" settings); it keeps no state. The worker is
// created and destroyed on the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

struct ZRSendMailMessage {
  std::string server;
  int port = 25;
  bool implicitTLS = false;
  std::string from;         // as typed: an address, or a name and <address>
  std::string subject;      // empty: "Message From <from>"
  std::string contentType;  // empty: "text/plain"
  bool includesHeader = false;
  std::vector<std::string> lines;  // the text, without line ends
};

struct ZRSendResult {
  bool sent = false;
  std::string error;  // the text of the box shown when not sent
};

ZRSendResult SendMessageTo(const ZRSendMailMessage& message, const std::string& entry);

class ZRSendMailWorker : public QObject {
  Q_OBJECT
 public:
  explicit ZRSendMailWorker(QObject* parent = nullptr);
  ~ZRSendMailWorker() override;

  // Starts sending to the entries in order; false while a run is going on.
  bool Start(const ZRSendMailMessage& message, const std::vector<std::string>& entries);
  bool IsRunning() const { return m_bRunning.load(); }

 Q_SIGNALS:
  void entrySent(int index);
  // count: the entries sent; error: the first failure's text ("" when all went).
  void finished(int count, const QString& error);

 private:
  void Join();

  std::thread m_Thread;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bStop{false};
};
