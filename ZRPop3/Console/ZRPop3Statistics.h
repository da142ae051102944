// ZRPop3Statistics: the shared counters and recorded client addresses of
// every program of the installation (the section of ZRShare), printed for
// the console switches "-stats" and "-xmlstats".
//
//   ShowStatistics     a fixed-width table: a heading, the 64 counters
//                      (name, current value, total, maximum), an empty
//                      line, then per address table its name and the
//                      slots that hold an address (text, table, slot).
//   ShowXmlStatistics  the same as an ISO-8859-1 XML document for the
//                      style sheet "OvaStats.xsl", whose element nesting
//                      (CountersValues inside CountersHeaders, ProtocolList
//                      and AddressesValues inside AddressesHeaders) the
//                      sheet depends on. Texts are escaped (&, <, >, ").
//
// Both read the section without a lock and change nothing: the output is a
// best-effort snapshot. Each line ends with a line feed. Any thread.
#pragma once

#include <cstdio>

class ZRPop3Statistics {
 public:
  static constexpr const char* kDataVersion = "4.9.07.020";

  static void ShowStatistics(FILE* out);
  static void ShowXmlStatistics(FILE* out);
};
