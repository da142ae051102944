// ZRSecurityAttributes: who may open the suite's named kernel objects (or,
// with fileSet, its files), from the security strings of "ACL.ini".
//
// The strings are tried from index 7 down to 0 and the first that converts
// is kept. With the built-in strings an object gets mode 0660 and the
// suite's group: the services, the desktop programs, the data server and
// the web front end share the objects through the group, and no other local
// user can set a stop event or hold a serialising mutex. When no string
// converts, a "SCA: ..." line is logged and GetAttributes() returns null;
// the object is then created with the platform's default (also 0660).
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
  // The index of the string in force, -1 when none converted.
  int GetSourceIndex() const { return m_iSourceIndex; }

 private:
  zr::sys::ObjectAttributes m_Attributes;
  bool m_bInheritable;
  bool m_bValid = false;
  int m_iSourceIndex = -1;
};
