// ZRWhoisWorker: one whois search of the desktop programs (the tool's
// "Who Is Information" page, the console's whois view), run off the GUI
// thread.
//
// After a short wait (1000 ms; tests shorten it) the worker resolves the
// address text as a host name and, when that works, reports the dotted
// IPv4 address (the page writes it back into its field) and searches that.
// With a server it asks that server at the port (43 unless the port text
// is a number above 0) with the texts before and after the address;
// without one it asks the configured whois servers afresh (the pause that
// follows such a search included). Then it hands out the answer line by
// line while the abort flag is clear; a search that gave nothing hands out
// one line that says so (NoAnswerLine), never an empty result.
//
// Abort sets an atomic flag. With the abort hook on (the configuration
// tool), the class library's lookup reads it before every query: no
// referral is followed and no further server asked; a query already sent
// runs to its end. Without the hook (the console) the search runs, also
// after an Abort during the wait. Whether or not the hook is on, no line
// is handed out after Abort.
//
// Reports go through signals, which reach receivers on the GUI thread
// queued. One search at a time per worker; destroying the worker aborts
// and waits for the search in progress. The lookup is a seam
// (IZRWhoisLookup); the production one is the class library's
// ZRHostInformation and ZRReplyWhoIs.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

class IZRWhoisLookup {
 public:
  virtual ~IZRWhoisLookup() = default;
  // The dotted IPv4 address of a host name or address text.
  virtual bool Resolve(const std::string& host, std::string& dotted) = 0;
  // The answer of one server (its referrals followed); "" when none.
  virtual std::string WhoIs(const std::string& address, const std::string& server, const std::string& before,
                            const std::string& after, int port, const std::atomic<bool>* abort) = 0;
  // The answer of the configured servers, asked afresh; "" when none.
  virtual std::string SearchIP(const std::string& address, const std::atomic<bool>* abort) = 0;
};

struct ZRWhoisQuery {
  std::string address;
  std::string server;
  std::string before;
  std::string after;
  std::string port;
};

class ZRWhoisWorker : public QObject {
  Q_OBJECT
 public:
  static constexpr int kWhoisPort = 43;
  static constexpr size_t kMaxLine = 509;

  explicit ZRWhoisWorker(QObject* parent = nullptr);
  ~ZRWhoisWorker() override;

  // The port a port text gives: its decimal number when above 0, else 43.
  static int PortOf(const std::string& text);
  // Seams: the lookup in force (null: the class library's) and the wait
  // before the query.
  static void SetLookup(std::shared_ptr<IZRWhoisLookup> lookup);
  static void SetStartDelay(int milliseconds);
  // The line shown when the search gave nothing: no server found or none
  // answering (configured servers), or no answer from the server asked.
  static std::string NoAnswerLine(const ZRWhoisQuery& query);

  // Starts a search; false while one runs. abortHook: the lookup itself
  // reads the abort flag.
  bool Start(const ZRWhoisQuery& query, bool abortHook);
  void Abort() { m_bAbort = true; }
  bool IsRunning() const { return m_bRunning.load(); }

 Q_SIGNALS:
  void addressResolved(const QString& dotted);
  void answerLine(const QString& line);
  void finished();

 private:
  void Run(ZRWhoisQuery query, bool abortHook);

  std::thread m_Thread;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bAbort{false};
};
