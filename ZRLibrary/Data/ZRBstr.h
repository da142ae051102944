// ZRBstr: one text held both as the program's narrow text and as a BSTR,
// for the arguments and results of the data server's interface.
//
// The object keeps the text it was given, the BSTR made from it, and the
// text last read back from the BSTR (GetText). A BSTR carries the text's
// bytes unchanged, so the narrow and BSTR forms always hold the same bytes;
// a null text is the empty text. GetAddress lends the BSTR member to an
// interface method that writes a BSTR result: the method frees what the
// member held before it stores its result, and the object owns the result.
//
// Ownership: the object owns its BSTR and frees it when it goes. Not
// thread-safe (one object per call). Failures: an allocation that fails
// leaves a null BSTR, which reads as "".
#pragma once

#include <string>

#include "ZRComTypes.h"
#include "ZRObject.h"

class ZRBstr : public ZRObject {
 public:
  // Both texts empty; the BSTR an allocated empty one.
  ZRBstr();
  explicit ZRBstr(const char* text);
  ZRBstr(const ZRBstr& other);
  ZRBstr& operator=(const ZRBstr& other);
  ZRBstr& operator=(const char* text);
  ~ZRBstr() override;

  BSTR GetBstr() const { return m_Bstr; }
  // The address of the BSTR member, for an out argument.
  BSTR* GetAddress() { return &m_Bstr; }
  // Frees the BSTR; the member is null afterwards.
  void FreeBstr();
  // The current BSTR as narrow text ("" for an empty or null BSTR).
  const char* GetText();
  // The text as it was given.
  const char* GetInputText() const { return m_Input.c_str(); }

 private:
  std::string m_Input;   // the text as passed in
  std::string m_Output;  // the text read back from the BSTR
  BSTR m_Bstr = nullptr;
};
