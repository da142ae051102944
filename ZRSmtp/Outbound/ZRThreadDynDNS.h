// ZRThreadDynDNS: keeps the public name of "Local Domain" pointing at this
// server. Each pass ("DynDNS Refresh Time", or at once when "ZRSmtp -
// DynDns Event" is set, as the route watcher does on a route change) checks
// whether the address the domain's own name server gives for it is this
// server's, by "DynDns Check Method": 1 a check-IP web page ("DynDns
// CheckIP Host", port 80, the address after "DynDns CheckIP String"), 2
// this system's SMTP private command ("DynDns Smtp Command" IPADDRESS)
// through the published address, 3 an ICMP echo answered within "DynDNS
// Round Trip Time" ms. When it is not (or a row's "Force" period has run
// out) every active row of the dynamic-DNS table is published: an HTTP/1.0
// GET with Basic authorisation and "DynDNS Command" as User-Agent. A row's
// "Last Refresh" moves only when the service answered with a 2xx status.
// The public name and address, the neighbour's MAC and the last answer go
// into the settings file ("Dynamic IP Name", "Dynamic IP Address", "MAC
// Address", "Dynamic IP Response"). Log lines "DDNS: ...".
//
// Nothing leaves the machine with the defaults: the hosts are reserved
// names. A private published address is never published. ICMP needs a
// ping socket (net.ipv4.ping_group_range) or CAP_NET_RAW; without either,
// method 3 gives -1 ("DDNS: Unable to locate ICMP.DLL").
//
// One thread per program, started when "DynDNS Refresh" is not 0; ends on
// the stop event.
#pragma once

#include <cstdint>
#include <string>

#include "ZRThread.h"

class ZRThreadDynDNS : public ZRThread {
 public:
  ZRThreadDynDNS(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadDynDNS() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;

  // One pass: the check, then the rows. The check's result.
  int RunPass();

  // 1 this server's address, 0 another, -1 no answer; address gets the
  // published address.
  int GetExternalIPOfDomain(const std::string& domain, std::string* address);
  int CheckIPUsingDynDns(const std::string& domain, std::string* address);
  int CheckIPUsingSmtp(const std::string& domain, std::string* address);
  int CheckIPUsingPing(const std::string& domain, std::string* address);
  bool Publish(int entry, const std::string& address, const std::string& account, const std::string& password,
               const std::string& host, int port, const std::string& command, bool debug);

  // The status code of an HTTP status line ("HTTP/1.x NNN ..."), 0 when
  // the line is not one.
  static int HttpStatus(const std::string& line);

 private:
  bool Stopping() const;

  [[maybe_unused]] int m_iIdentifier = 0;
  std::string m_Name;
  bool m_bIcmp = false;
  int64_t m_LastPass = 0;
};
