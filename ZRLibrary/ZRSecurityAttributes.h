// ZRSecurityAttributes: who may open the suite's named kernel objects (or,
// with fileSet, its files).
//
// The attributes give mode 0660 and the suite's group ("quillmere" when the
// machine has it, else the process's own group): the services, the desktop
// programs, the data server and the web front end share the objects through
// the group, and no other local user can set a stop event or hold a
// serialising mutex. GetAttributes() returns null when no attributes could
// be formed; the object is then created with the platform's default (also
// 0660), after a "SCA: ..." log line.
// Immutable after construction; thread-safe to read.
#pragma once

#include "ZRKernelObjects.h"
#include "ZRObject.h"

class ZRSecurityAttributes : public ZRObject {
 public:
  ZRSecurityAttributes(bool fileSet, bool inheritable);
  ~ZRSecurityAttributes() override = default;

  const zr::sys::ObjectAttributes* GetAttributes() const { return m_bValid ? &m_Attributes : nullptr; }
  bool IsInheritable() const { return m_bInheritable; }

  // The name of the group the suite's programs share.
  static constexpr const char* kSuiteGroup = "quillmere";

 private:
  zr::sys::ObjectAttributes m_Attributes;
  bool m_bInheritable;
  bool m_bValid = false;
};
