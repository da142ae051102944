// CZRMessageFilter: kept for the programs' start-up order, and empty.
//
// Its task elsewhere is to keep windows painting while a call to the data
// server is outstanding. Here such calls are short synchronous requests
// over a local socket, and waits that could be long (the services, the
// network) run off the GUI thread, so there is nothing to pump.
#pragma once

class CZRMessageFilter {
 public:
  // Nothing is ever pending: false.
  bool OnMessagePending() { return false; }
  bool Register() { return true; }
  void Revoke() {}
};
