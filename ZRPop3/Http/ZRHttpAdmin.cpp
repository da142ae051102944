// The web server's administration pages, the statistics document and the
// whois page (members of ZRThreadHttp; see ZRThreadHttp.h).
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <utility>

#include "ZREventLog.h"
#include "ZRFile.h"
#include "ZRFileSys.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRHostInformation.h"
#include "ZRLibTrace.h"
#include "ZRProcess.h"
#include "ZRReplyWhoIs.h"
#include "ZRRtlDate.h"
#include "ZRRtlFile.h"
#include "ZRRtlNet.h"
#include "ZRServiceManager.h"
#include "ZRServiceStateText.h"
#include "ZRShare.h"
#include "ZRSys.h"
#include "ZRThreadHttp.h"

namespace {

constexpr int kCounters = 64;
constexpr int kIpTables = 16;
constexpr int kIpSlots = 8192;
constexpr size_t kWhoisField = 1023;

struct Command {
  const char* page;
  const char* program;  // beside the running program
  const char* argument;
  const char* label;    // what the services page says was done
  bool restartsUs;      // ends this very process: nothing to wait for
};
const Command kCommands[] = {{"stopsmtp.html", "ZRSmtp", "-stop", "Stop the SMTP service", false},
                             {"restartsmtp.html", "ZRSmtp", "-restart", "Restart the SMTP service", false},
                             {"restartpop3.html", "ZRPop3", "-restart", "Restart the mail-access service", true}};

// How long a command may take: its own waits for the service are bounded
// (each 120 s, a restart's pause between them), this only catches a
// program that hangs.
constexpr int kCommandBoundMs = 300 * 1000;
constexpr size_t kCommandOutput = 4096;

std::string Xml(const char* text) { return ZRHttpEscapeHtml(text ? text : ""); }

// The last service command of the administration pages, for the services
// and overview pages (process-wide: one administrator, any session).
struct LastCommand {
  std::string label;
  std::string user;
  int64_t when = 0;
  std::string outcome;  // "" while the program runs
};
std::mutex g_CommandLock;
LastCommand g_LastCommand;
std::atomic<unsigned> g_CommandCount{0};

void RecordCommand(const LastCommand& command) {
  std::lock_guard<std::mutex> lock(g_CommandLock);
  g_LastCommand = command;
}

// The line of the program's output that says why it failed: its last line
// that is not the banner of the switch ("Smtp Service - Stopping...").
std::string ReasonOf(const std::string& output) {
  std::string reason;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(pos, end - pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line.find("...") == std::string::npos) reason = line;
    pos = end + 1;
  }
  return reason;
}

// Runs the program and waits for it; the outcome as the page says it.
std::string RunCommand(const std::string& program, const char* argument) {
  // What the program writes goes to a dot-file of the (private) log
  // folder, read back and removed.
  std::string output = zr::sys::JoinPath(ZRGlobalPop3::GetInstance()->m_LogDirectory,
                                         ".command-" + std::to_string(zr::sys::Now()) + "-" +
                                             std::to_string(g_CommandCount.fetch_add(1)) + ".txt");
  ZRDropFile(output, "ZRHttpAdmin");
  zr::sys::SpawnOptions options;
  options.stdoutPath = output;
  options.stderrPath = output;
  zr::sys::ChildProcess child;
  if (!child.Start({program, argument}, "", options)) {
    uint32_t code = zr::sys::LastError();
    ZRDropFile(output, "ZRHttpAdmin");
    return "failed: " + program + " could not be started (" + zr::sys::ErrorText(code) + ")";
  }
  int exitCode = 0;
  bool ended = child.Wait(kCommandBoundMs, &exitCode);
  if (!ended) child.Kill();
  std::string text;
  zr::sys::ReadSmallFile(output, text, kCommandOutput);
  ZRDropFile(output, "ZRHttpAdmin");
  if (!ended) return "failed: " + program + " " + argument + " did not end within 300 s and was stopped";
  if (exitCode == 0) return "done";
  std::string reason = ReasonOf(text);
  if (reason.empty())
    reason = exitCode == zr::sys::kExitBySignal ? "it ended by a signal" : "exit code " + std::to_string(exitCode);
  return "failed: " + reason;
}

}  // namespace

bool ZRThreadHttp::AdminCommand() {
  // A command runs only when posted: a link or an image another page
  // embeds cannot stop a service.
  if (!IsPost()) return ServeTemplate("admin.html", ZRHttpPage());
  std::string exe = zr::sys::ExecutablePath();
  std::string folder = exe.substr(0, exe.find_last_of('/') + 1);
  const Command* command = nullptr;
  for (const Command& c : kCommands)
    if (strcasecmp(c.page, Page().c_str()) == 0) command = &c;
  if (!command) return ServeTemplate("admin.html", ZRHttpPage());
  std::string program = folder + command->program;
  WriteLogDll(__FILE__, __LINE__, "ZRThreadHttp", "THT: %.64s Starts %s %s", User().c_str(), program.c_str(),
              command->argument);
  LastCommand record{command->label, User(), zr::sys::Now(), ""};
  if (command->restartsUs) {
    // This process is the one that stops: the page goes out first. Under
    // systemd the manager restarts the unit (a child of ours would die
    // with the unit's processes halfway); elsewhere the program runs
    // detached (its own session), so it outlives us.
    record.outcome = "requested: this service stops and starts again; sign in again once it is back";
    RecordCommand(record);
    if (!ServeTemplate("admin.html", ZRHttpPage())) return false;
    using zr::sys::ServiceManager;
    const char* self = "ZRPop3";
    if (ServiceManager::BackendFor(self) == zr::sys::ServiceBackend::Systemd) {
      auto manager = ServiceManager::Open(zr::sys::ServiceBackend::Systemd, false);
      if (manager && manager->Restart({self})) return true;
    }
    if (zr::sys::SpawnDetached({program, command->argument}) < 0) {
      WriteLogDll(__FILE__, __LINE__, "ZRThreadHttp", "THT: Unable To Start %s", program.c_str());
      record.outcome = "failed: " + program + " could not be started";
      RecordCommand(record);
    }
    return true;
  }
  RecordCommand(record);  // "running" for a page shown meanwhile
  record.outcome = RunCommand(program, command->argument);
  if (record.outcome != "done")
    WriteLogDll(__FILE__, __LINE__, "ZRThreadHttp", "THT: %s %s %.200s", program.c_str(), command->argument,
                record.outcome.c_str());
  RecordCommand(record);
  // The frame set again; its overview shows the services' states and this
  // outcome.
  return ServeTemplate("admin.html", ZRHttpPage());
}

bool ZRThreadHttp::AdminServicesPage() {
  LastCommand last;
  {
    std::lock_guard<std::mutex> lock(g_CommandLock);
    last = g_LastCommand;
  }
  std::string text = "No service command since this service started.";
  if (!last.label.empty())
    text = last.label + " (" + last.user + ", " + HttpDate(last.when) + "): " +
           (last.outcome.empty() ? std::string("running") : last.outcome) + ".";
  ZRHttpPage page;
  page.SetText("[[SmtpState]]", ZRServiceStateText::Of("ZRSmtp", false));
  page.SetText("[[Pop3State]]", ZRServiceStateText::Of("ZRPop3", true));
  page.SetText("[[LastCommand]]", text);
  return ServeTemplate(Page(), std::move(page));
}

bool ZRThreadHttp::XmlStatistics() {
  // The document is put together first, so that its length goes out before it.
  std::string document;
  ZRHttpOutput out([&document](std::string_view bytes) {
    document.append(bytes.data(), bytes.size());
    return true;
  });
  char date[64] = {};
  ZRGetCurrentDate(date, sizeof date);
  out.Html("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n");
  out.Html(m_bNonMsie ? "<?xml-stylesheet href=\"OvaStatsMozilla.xsl\" type=\"text/xsl\"?>\r\n"
                      : "<?xml-stylesheet href=\"OvaStats.xsl\" type=\"text/xsl\"?>\r\n");
  out.Html("<Statistics DataVersion=\"" + Xml(ZRHttpTemplate::kVersion) + "\" LastDataUpdate=\"" + Xml(date) +
           "\">\r\n");
  out.Html("<Counters>\r\n<CountersHeaders>\r\n<Label>Label</Label>\r\n<Counter>Counter</Counter>\r\n"
           "<Total>Total</Total>\r\n<Maximum>Maximum</Maximum>\r\n");
  for (int id = 0; id < kCounters && !out.Failed(); ++id) {
    out.Html("<CountersValues>\r\n<Label>" + Xml(ZRShareGetLabel(id)) + "</Label><Counter>" +
             std::to_string(ZRShareGetCounter(id)) + "</Counter><Total>" + std::to_string(ZRShareGetTotal(id)) +
             "</Total><Maximum>" + std::to_string(ZRShareGetMaximum(id)) + "</Maximum>\r\n</CountersValues>\r\n");
  }
  out.Html("</CountersHeaders>\r\n</Counters>\r\n<Addresses>\r\n<AddressesHeaders>\r\n"
           "<Addresses>Addresses</Addresses>\r\n<Table>Table</Table>\r\n<Indice>Indice</Indice>\r\n");
  for (int table = 0; table < kIpTables && !out.Failed(); ++table) {
    out.Html("<ProtocolList>\r\n<Protocol>" + Xml(ZRShareGetProtocol(table)) + "</Protocol>\r\n</ProtocolList>\r\n");
    for (int slot = 0; slot < kIpSlots; ++slot) {
      const char* ip = ZRShareGetIp(table, slot);
      if (!ip || !*ip) continue;
      out.Html("<AddressesValues>\r\n<Address>" + Xml(ip) + "</Address><Table>" + std::to_string(table) +
               "</Table><Indice>" + std::to_string(slot) + "</Indice>\r\n</AddressesValues>\r\n");
    }
  }
  out.Html("</AddressesHeaders>\r\n</Addresses>\r\n</Statistics>\r\n");
  out.Flush();
  return WriteHttpHeaderFile(200, "OK", "statistics.xml", int64_t(document.size()), true, false) &&
         WriteBody(document);
}

bool ZRThreadHttp::WhoIsPage() {
  std::string address = Form("IPADDRESS").substr(0, kWhoisField);
  // A server of one's choice, and the texts sent around the address, are
  // the administrator's: a mailbox user's query goes to the configured
  // servers only (the service would otherwise connect wherever a user
  // says), and the administrator's reaches a server outside them only at
  // a public address.
  std::string server, before, after;
  if (IsAdministrator()) {
    server = Form("SERVER").substr(0, kWhoisField);
    before = Form("PARAMETER1").substr(0, kWhoisField);
    after = Form("PARAMETER2").substr(0, kWhoisField);
  }
  ZRReplyWhoIs whois;
  // A look-up reaches out to servers: it runs for the form's POST alone
  // (its origin and token checked by the page's guard), never for a read.
  if (!address.empty() && IsPost()) {
    unsigned char bytes[4] = {};
    int32_t length = sizeof bytes;
    if (ZRHostInformation::GetHostByName(address.c_str(), bytes, &length)) {
      struct in_addr in;
      memcpy(&in.s_addr, bytes, sizeof bytes);
      address = ZRInetNtoA(in);
    }
    WriteLogDll(__FILE__, __LINE__, "ZRThreadHttp", "THT: Whois Query Of %.64s For %.64s From %s", address.c_str(),
                User().c_str(), GetPeerText());
    ZRGenericHandlerContext context;
    // A server the administrator typed that is no configured one is
    // asked only when its every address is global.
    if (!server.empty())
      whois.WhoIsChosen(&context, address.c_str(), server.c_str(), before.c_str(), after.c_str());
    else
      whois.SearchIP(&context, address.c_str(), false, true);
  }
  ZRHttpPage page;
  page.SetText("[[IPAddress]]", address);
  page.SetText("[[Server]]", server);
  page.SetText("[[Parameter1]]", before);
  page.SetText("[[Parameter2]]", after);
  // A server refused for its address: the page says why.
  page.SetText("[[WhoIsResult]]", whois.GetRefusal().empty() ? std::string(whois.GetResultFile())
                                                             : whois.GetRefusal() + "\n" + whois.GetResultFile());
  // The fields that name a server are offered to the administrator alone.
  bool admin = IsAdministrator();
  page.SetLine("<whoisserver/>", [admin, server, before, after](ZRHttpOutput& out) {
    if (!admin) return true;
    const struct {
      const char* id;
      const char* label;
      const char* name;
      const std::string& value;
    } fields[] = {{"server", "Server", "SERVER", server},
                  {"p1", "Before the address", "PARAMETER1", before},
                  {"p2", "After the address", "PARAMETER2", after}};
    for (const auto& f : fields) {
      if (!out.Html(std::string("<p><label for=\"") + f.id + "\">" + f.label + "</label> <input id=\"" + f.id +
                    "\" name=\"" + f.name + "\" value=\"") ||
          !out.Text(f.value) || !out.Html("\"></p>\r\n"))
        return false;
    }
    return true;
  });
  return ServeTemplate("whois.html", std::move(page));
}
