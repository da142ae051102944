// One whois search off the GUI thread (see ZRWhoisWorker.h).
#include "ZRWhoisWorker.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "ZRGenericHandlerContext.h"
#include "ZRHostInformation.h"
#include "ZRReplyWhoIs.h"

namespace {

// The class library's lookup: the program's host-name cache and whois client.
class LibraryLookup : public IZRWhoisLookup {
 public:
  bool Resolve(const std::string& host, std::string& dotted) override {
    char address[64] = {};
    if (!ZRHostInformation::GetDottedAddress(host.c_str(), address, sizeof address)) return false;
    dotted = address;
    return true;
  }
  std::string WhoIs(const std::string& address, const std::string& server, const std::string& before,
                    const std::string& after, int port, const std::atomic<bool>* abort) override {
    ZRGenericHandlerContext context;
    ZRReplyWhoIs whois;
    whois.SetAbortFlag(abort);
    whois.WhoIs(&context, address.c_str(), server.c_str(), before.c_str(), after.c_str(), "", 0, port);
    return whois.GetResultFile();
  }
  std::string SearchIP(const std::string& address, const std::atomic<bool>* abort) override {
    ZRGenericHandlerContext context;
    ZRReplyWhoIs whois;
    whois.SetAbortFlag(abort);
    whois.SearchIP(&context, address.c_str(), false, true);
    return whois.GetResultFile();
  }
};

std::mutex g_SeamLock;
std::shared_ptr<IZRWhoisLookup> g_pLookup;
std::atomic<int> g_iStartDelay{1000};

std::shared_ptr<IZRWhoisLookup> Lookup() {
  std::lock_guard<std::mutex> guard(g_SeamLock);
  if (!g_pLookup) g_pLookup = std::make_shared<LibraryLookup>();
  return g_pLookup;
}

}  // namespace

ZRWhoisWorker::ZRWhoisWorker(QObject* parent) : QObject(parent) {}

ZRWhoisWorker::~ZRWhoisWorker() {
  m_bAbort = true;
  if (m_Thread.joinable()) m_Thread.join();
}

int ZRWhoisWorker::PortOf(const std::string& text) {
  long port = strtol(text.c_str(), nullptr, 10);
  return port > 0 && port <= 65535 ? int(port) : kWhoisPort;
}

void ZRWhoisWorker::SetLookup(std::shared_ptr<IZRWhoisLookup> lookup) {
  std::lock_guard<std::mutex> guard(g_SeamLock);
  g_pLookup = std::move(lookup);
}

void ZRWhoisWorker::SetStartDelay(int milliseconds) { g_iStartDelay = milliseconds; }

std::string ZRWhoisWorker::NoAnswerLine(const ZRWhoisQuery& query) {
  if (query.server.empty())
    return "No Whois Server Found or Answering for \"" + query.address + "\" (the whois servers table was asked)";
  return "No Answer From " + query.server + " Port " + std::to_string(PortOf(query.port)) + " for \"" + query.address +
         "\"";
}

bool ZRWhoisWorker::Start(const ZRWhoisQuery& query, bool abortHook) {
  if (m_bRunning) return false;
  if (m_Thread.joinable()) m_Thread.join();
  m_bAbort = false;
  m_bRunning = true;
  m_Thread = std::thread([this, query, abortHook] { Run(query, abortHook); });
  return true;
}

void ZRWhoisWorker::Run(ZRWhoisQuery query, bool abortHook) {
  auto lookup = Lookup();
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_iStartDelay.load());
  while (!m_bAbort && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string answer;
  // Without the hook the lookup is never told of Abort: it runs, and only
  // its answer stays unshown.
  if (!abortHook || !m_bAbort) {
    std::string dotted;
    if (lookup->Resolve(query.address, dotted)) {
      query.address = dotted;
      Q_EMIT addressResolved(QString::fromUtf8(dotted.c_str()));
    }
    const std::atomic<bool>* abort = abortHook ? &m_bAbort : nullptr;
    answer = query.server.empty() ? lookup->SearchIP(query.address, abort)
                                  : lookup->WhoIs(query.address, query.server, query.before, query.after,
                                                  PortOf(query.port), abort);
    if (answer.empty()) answer = NoAnswerLine(query);
  }
  size_t at = 0;
  while (!m_bAbort && at < answer.size()) {
    size_t end = answer.find('\n', at);
    std::string line = answer.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? answer.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    Q_EMIT answerLine(QString::fromUtf8(line.c_str()));
  }
  m_bRunning = false;
  Q_EMIT finished();
}
