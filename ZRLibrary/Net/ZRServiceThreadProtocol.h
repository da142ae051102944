// ZRServiceThreadProtocol: a listener thread with the access restriction
// of the table row it was built from (stored; nothing depends on it).
//
// Each protocol derives its listener thread from this class: it owns its
// protocol's listening socket (a ZRSocketProtocol), and its
// OverridableExecution logs the waiting line and calls the socket's Accept,
// which returns only when the listener ends; its RequestStop stops that
// loop (ZRSocketProtocol::Stop).
//
// Ownership: a listener thread owns its socket object. Thread-safety: as
// ZRThread; RequestStop may come from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ZRServiceThread.h"

class ZRServiceThreadProtocol : public ZRServiceThread {
 public:
  ZRServiceThreadProtocol(int32_t identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRServiceThreadProtocol() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override;
  virtual void SetAccessRestriction(const char* text);
  virtual const char* GetAccessRestriction() const;

 private:
  std::string m_AccessRestriction;
};
