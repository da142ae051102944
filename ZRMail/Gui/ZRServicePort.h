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
// No state of their own; any thread.
#pragma once

#include <string>

#include "ZRLoadTestRun.h"

int ZRConfiguredPort(ZRLoadTestKind kind);
bool ZRSplitHostPort(const std::string& text, std::string& host, int& port);
