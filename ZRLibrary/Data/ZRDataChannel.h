// ZRDataChannel: what carries one call of the data server's RPC: a request
// frame out, the reply's body back. The process's connection pool
// (ZRDataClient) is one; tests put the server side (ZRDataStub) right
// behind one in the same process.
//
// Exchange is called from any thread; an implementation serialises what
// it must. A failure is a status (the transport's, see ZRComTypes.h) with
// no reply.
#pragma once

#include <string>

#include "ZRComTypes.h"

class ZRDataChannel {
 public:
  virtual ~ZRDataChannel() = default;
  virtual HRESULT Exchange(const std::string& request, std::string& replyBody) = 0;
};
