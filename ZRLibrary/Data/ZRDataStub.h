// ZRDataStub: the server side of IZRDataHandler's RPC: decodes one call
// frame, calls the method of the target object with fresh arguments, and
// encodes the reply (the status and every out value the call carried).
//
// Every length and count is checked against the frame (ZRDataReader), so a
// bad frame gives false and nothing is called: the connection that sent it
// is closed. Arguments live only for the call: texts and arrays the frame
// brought are freed afterwards, whatever the target left in them.
//
// Stateless; thread-safe as the target is.
#pragma once

#include <string>
#include <string_view>

#include "IZRDataHandler.h"

class ZRDataStub {
 public:
  // body: a frame's body (header taken off). False for a bad frame.
  static bool Dispatch(IZRDataHandler& target, std::string_view body, std::string& reply);
};
