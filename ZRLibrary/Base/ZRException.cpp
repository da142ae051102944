// Exception records (see ZRException.h).
#include "ZRException.h"

#include <cstdio>

ZRException::ZRException(const char* file, int line, const char* reason)
    : m_pFile(file ? file : ""), m_iLine(line), m_pReason(reason ? reason : "") {
  // Inside a constructor the virtual call runs this class's Print, even when a derived class
  // overrides it.
  Print();
}

void ZRException::Print() const {
  fprintf(stderr, "Exception in %s(%d) - Reason %s\n", m_pFile, m_iLine, m_pReason);
  fflush(stderr);
}
