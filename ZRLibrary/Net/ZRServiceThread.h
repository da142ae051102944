// ZRServiceThread: the thread that carries one listening endpoint of a
// service program, with the name of the settings it serves under and an
// identifier (the service programs pass -1).
//
// Thread-safety: as ZRThread.
#pragma once

#include <cstdint>
#include <string>

#include "ZRThread.h"

class ZRServiceThread : public ZRThread {
 public:
  // name: the settings name the service passes ("ZRPop3Server",
  // "ZRSmtpServer"); "Ova Application" when none is given.
  ZRServiceThread(int32_t identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRServiceThread() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override;

  const char* GetName() const { return m_Name.c_str(); }
  int32_t GetIdentifier() const { return m_iIdentifier; }

 private:
  std::string m_Name;
  int32_t m_iIdentifier;
};
