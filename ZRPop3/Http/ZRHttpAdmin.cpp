// The web server's administration pages, the statistics document and the
// whois page (members of ZRThreadHttp; see ZRThreadHttp.h).
#include <arpa/inet.h>
#include <cstring>
#include <utility>
#include <strings.h>

#include "ZRGenericHandlerContext.h"
#include "ZRHostInformation.h"
#include "ZRLibTrace.h"
#include "ZRReplyWhoIs.h"
#include "ZRRtlDate.h"
#include "ZRRtlNet.h"
#include "ZRServiceManager.h"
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
};
const Command kCommands[] = {{"stopsmtp.html", "ZRSmtp", "-stop"},
                             {"restartsmtp.html", "ZRSmtp", "-restart"},
                             {"restartpop3.html", "ZRPop3", "-restart"}};

std::string Xml(const char* text) { return ZRHttpEscapeHtml(text ? text : ""); }

}  // namespace

bool ZRThreadHttp::AdminCommand() {
  if (!ServeTemplate("admin.html", ZRHttpPage())) return false;
  // A command runs only when posted: a link or an image another page
  // embeds cannot stop a service.
  if (!IsPost()) return true;
  std::string exe = zr::sys::ExecutablePath();
  std::string folder = exe.substr(0, exe.find_last_of('/') + 1);
  for (const Command& c : kCommands) {
    if (strcasecmp(c.page, Page().c_str()) != 0) continue;
    std::string program = folder + c.program;
    WriteLogDll(__FILE__, __LINE__, "ZRThreadHttp", "THT: %.64s Starts %s %s", User().c_str(), program.c_str(),
                c.argument);
    // Detached (its own session, reaped by the start), so a restart of
    // this very service does not end it.
    if (zr::sys::SpawnDetached({program, c.argument}) < 0)
      WriteLogDll(__FILE__, __LINE__, "ZRThreadHttp", "THT: Unable To Start %s", program.c_str());
  }
  return true;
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
  // says).
  std::string server, before, after;
  if (IsAdministrator()) {
    server = Form("SERVER").substr(0, kWhoisField);
    before = Form("PARAMETER1").substr(0, kWhoisField);
    after = Form("PARAMETER2").substr(0, kWhoisField);
  }
  ZRReplyWhoIs whois;
  if (!address.empty()) {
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
    if (!server.empty())
      whois.WhoIs(&context, address.c_str(), server.c_str(), before.c_str(), after.c_str(), "", 0, 43);
    else
      whois.SearchIP(&context, address.c_str(), false, true);
  }
  ZRHttpPage page;
  page.SetText("[[IPAddress]]", address);
  page.SetText("[[Server]]", server);
  page.SetText("[[Parameter1]]", before);
  page.SetText("[[Parameter2]]", after);
  page.SetText("[[WhoIsResult]]", whois.GetResultFile());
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
