// Security attributes of named objects (see ZRSecurityAttributes.h).
#include "ZRSecurityAttributes.h"

#include "ZRAccessControlList.h"
#include "ZRLibOutput.h"
#include "ZRSimpleSecurityAttributes.h"

// Reads one of the two tables, file or handle, for the whole loop. When no string converts,
// m_bValid and m_iSourceIndex keep their initial false and -1, which is what makes GetAttributes()
// return null.
ZRSecurityAttributes::ZRSecurityAttributes(bool fileSet, bool inheritable)
    : m_bInheritable(inheritable) {
  for (int index = ZRAccessControlList::kCount - 1; index >= 0; --index) {
    const char* sddl = fileSet ? ZRAccessControlList::GetFileAcl(index)
                               : ZRAccessControlList::GetHandleAcl(index);
    ZRSecurityRecord record;
    if (!ZRSimpleSecurityAttributes::ConvertSddl(sddl, record)) continue;
    m_Attributes = record.attributes;
    m_iSourceIndex = index;
    m_bValid = true;
    return;
  }
  // Reached only when no string converted; the line shows string 0, the last one tried.
  ZRLibWriteLog(__FILE__, __LINE__, "ZRSecurityAttributes::ZRSecurityAttributes",
                "SCA: Unable to Create Security Attributes '%s'",
                fileSet ? ZRAccessControlList::GetFileAcl(0) : ZRAccessControlList::GetHandleAcl(0));
}
