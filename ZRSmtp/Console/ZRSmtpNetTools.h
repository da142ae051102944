// ZRSmtpNetTools: the network look-ups of the SMTP program's console that
// are its own (the host and DNS look-ups both consoles print are the class
// library's, ZRConsoleLookups.h).
//
//   ShowSmtpServer  the mail exchangers the outbound mailer would use;
//   Hello           the greeting name and the public name of the domain;
//   Whois           a whois query on TCP port 43 that follows
//                   "ReferralServer: whois://" answers (3 levels at most),
//                   against a chosen server or the four registries' servers
//                   in turn.
//
// Each prints what it found on stdout and returns the program's exit code
// (0 when something was found, 1 when not, with a line on stderr saying
// what was not found). The console holds one thread;
// nothing is kept between calls.
#pragma once

#include <string>

class ZRSmtpNetTools {
 public:
  static constexpr int kWhoisPort = 43;
  static constexpr int kWhoisMaxDepth = 3;
  static constexpr int kWhoisMaxAnswer = 8191;

  static int ShowSmtpServer(const char* domain, const char* router);
  static int Hello();
  // address and server may be empty; parameters go before the address.
  static int Whois(const char* address, const char* server, const char* parameters);

  // One query at a depth; true when the answer names an organisation or a
  // referral was followed.
  static bool WhoisQuery(const std::string& address, const std::string& server, const std::string& parameters,
                         int depth);
};
