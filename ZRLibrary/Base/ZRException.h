// ZRException: a record of where and why something went wrong, written to
// standard error as it is built ("Exception in <file>(<line>) - Reason
// <reason>"). Nothing of the suite throws it; it is kept for tools.
// The texts are the caller's and must outlive the object.
#pragma once

#include "ZRObject.h"

class ZRException : public ZRObject {
 public:
  ZRException(const char* file, int line, const char* reason);
  ~ZRException() override = default;

  virtual const char* GetText() const { return m_pReason; }
  virtual const char* GetDescription() const { return m_pReason; }
  virtual const char* GetFile() const { return m_pFile; }
  virtual int GetLine() const { return m_iLine; }
  virtual void Print() const;

 private:
  const char* m_pFile;
  int m_iLine;
  const char* m_pReason;
};
