// A text as narrow text and BSTR (see ZRBstr.h).
#include "ZRBstr.h"

ZRBstr::ZRBstr() : m_Bstr(SysAllocString("")) {}

// Relies on the null initialiser of m_Bstr, since the assignment frees the member before filling
// it.
ZRBstr::ZRBstr(const char* text) { *this = text; }

// The new BSTR is made from the input text, so a result written through GetAddress is not carried
// over.
ZRBstr::ZRBstr(const ZRBstr& other) : ZRObject(), m_Input(other.m_Input), m_Output(other.m_Output) {
  m_Bstr = SysAllocString(std::string_view(m_Input));
}

ZRBstr& ZRBstr::operator=(const ZRBstr& other) {
  if (this != &other) *this = other.m_Input.c_str();
  return *this;
}

ZRBstr& ZRBstr::operator=(const char* text) {
  FreeBstr();
  m_Input = text ? text : "";
  m_Output = m_Input;
  m_Bstr = SysAllocString(std::string_view(m_Input));
  return *this;
}

ZRBstr::~ZRBstr() { FreeBstr(); }

void ZRBstr::FreeBstr() {
  SysFreeString(m_Bstr);
  m_Bstr = nullptr;
}

// The pointer is good until the next GetText or assignment.
const char* ZRBstr::GetText() {
  m_Output.assign(ZRBstrView(m_Bstr));
  return m_Output.c_str();
}
