// Lookups through the system's resolver (getaddrinfo, resolv.conf), run in
// a private network namespace whose only DNS server is a dnsmasq.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "ZRTestSupport.h"
#include "helpers/zrnet_dnsmasq.h"

using namespace zr::test;

TEST(ZRRtlNetResolver, SystemPathLookups) {
  if (access(zrnet::kDnsmasq, X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed";
  std::string work = MakeTempDir("sandbox");
  // The sandbox's first process of its own process namespace: its
  // dnsmasq ends with it.
  int rc = zr::test::Run({"/usr/bin/unshare", "-r", "--net", "--mount", "--pid", "--fork", "--kill-child",
                          "--mount-proc", "--", HelperPath("zrnet_sandbox"), work},
               {}, 60000);
  if (rc != 0 && ReadFile(work + "/results").empty())
    GTEST_SKIP() << "no network namespace for the sandbox (exit " << rc << ")";
  ASSERT_EQ(rc, 0);

  std::map<std::string, std::string> got;
  std::istringstream in(ReadFile(work + "/results"));
  std::string line;
  while (std::getline(in, line)) got[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);

  const std::map<std::string, std::string> expected = {
      {"mx", "mx0.example.test;mx1.example.test;mx2.example.test"},
      // A server name that does not resolve is dropped; the other one is asked.
      {"mx-dropped-server", "mx0.example.test;mx1.example.test;mx2.example.test"},
      // No exchanger in a good answer: the domain's own address; a null
      // MX, a name that does not exist or a refused question: nothing.
      {"no-mx", "192.0.2.20"},
      {"nothing", ""},
      {"null-mx", ""},
      {"refused", ""},
      // Through the domain's name server ns1.example.test.
      {"ext-addr", "192.0.2.80"},
      {"ext-name", "www.example.test"},
      // The reverse name does not resolve again: the address stands in.
      {"ext-name-unresolved", "192.0.2.81"},
      {"ext-no-dot", "(false)"},
      {"ext-no-ns", "(false)"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(got[key], value) << key;
}
