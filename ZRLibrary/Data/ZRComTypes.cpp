// The COM value types of the data server's interface (see ZRComTypes.h).
#include "ZRComTypes.h"

#include <cstdlib>
#include <cstring>

namespace {

// The texts of the statuses the suite gives or passes on.
struct ErrorText {
  uint32_t status;
  const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {0x00000000u, "The operation completed successfully."},
    {0x00000001u, "Incorrect function."},
    {0x80004001u, "Not implemented"},
    {0x80004002u, "No such interface supported"},
    {0x80004003u, "Invalid pointer"},
    {0x80004005u, "Unspecified error"},
    {0x80070005u, "Access is denied."},
    {0x8007000Eu, "Not enough storage is available to complete this operation."},
    {0x80070057u, "The parameter is incorrect."},
    {0x8002000Bu, "Invalid index."},
    {0x80040154u, "Class not registered"},
    {0x80080005u, "Server execution failed"},
    {0x8001000Fu, "Received data is invalid."},
    {0x800706BEu, "The remote procedure call failed."},
    {0x800706BAu, "The RPC server is unavailable."},
    {0x8001011Fu, "This operation returned because the timeout period expired."},
    {0x8003001Du, "A disk error occurred during a write operation."},
};

// Elements a vector may have: a frame of the interface cannot carry more.
constexpr uint32_t kMaxElements = 16u << 20;

// A BSTR is allocated as its length, its bytes and a NUL; the pointer
// handed out points at the bytes.
constexpr size_t kPrefix = sizeof(uint32_t);

}  // namespace

const char* ZRComErrorText(HRESULT status) {
  for (const ErrorText& row : kErrorTexts)
    if (row.status == static_cast<uint32_t>(status)) return row.text;
  return "Unknown error";
}

BSTR SysAllocStringLen(const char* text, uint32_t length) {
  char* block = static_cast<char*>(std::malloc(kPrefix + size_t(length) + 1));
  if (!block) return nullptr;
  std::memcpy(block, &length, kPrefix);
  if (text && length) std::memcpy(block + kPrefix, text, length);
  else if (length) std::memset(block + kPrefix, 0, length);
  block[kPrefix + length] = '\0';
  return block + kPrefix;
}

BSTR SysAllocString(const char* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, uint32_t(std::strlen(text)));
}

BSTR SysAllocString(std::string_view text) { return SysAllocStringLen(text.data(), uint32_t(text.size())); }

void SysFreeString(BSTR text) {
  if (text) std::free(text - kPrefix);
}

uint32_t SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t length;
  std::memcpy(&length, text - kPrefix, kPrefix);
  return length;
}

std::string_view ZRBstrView(BSTR text) {
  if (!text) return std::string_view();
  return std::string_view(text, SysStringLen(text));
}

SAFEARRAY* SafeArrayCreateVector(uint32_t count) {
  if (count > kMaxElements) return nullptr;
  auto* array = static_cast<SAFEARRAY*>(std::malloc(sizeof(SAFEARRAY)));
  if (!array) return nullptr;
  array->cElements = count;
  array->pvData = nullptr;
  if (count) {
    array->pvData = static_cast<BSTR*>(std::calloc(count, sizeof(BSTR)));
    if (!array->pvData) {
      std::free(array);
      return nullptr;
    }
  }
  return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  for (uint32_t i = 0; i < array->cElements; ++i) SysFreeString(array->pvData[i]);
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, int32_t index, BSTR value) {
  if (!array) return E_INVALIDARG;
  if (index < 0 || uint32_t(index) >= array->cElements) return DISP_E_BADINDEX;
  BSTR copy = nullptr;
  if (value) {
    copy = SysAllocStringLen(value, SysStringLen(value));
    if (!copy) return E_OUTOFMEMORY;
  }
  SysFreeString(array->pvData[index]);
  array->pvData[index] = copy;
  return S_OK;
}

HRESULT ZRSafeArrayPutText(SAFEARRAY* array, int32_t index, std::string_view text) {
  if (!array) return E_INVALIDARG;
  if (index < 0 || uint32_t(index) >= array->cElements) return DISP_E_BADINDEX;
  BSTR copy = SysAllocString(text);
  if (!copy) return E_OUTOFMEMORY;
  SysFreeString(array->pvData[index]);
  array->pvData[index] = copy;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, int32_t index, BSTR* value) {
  if (!array || !value) return E_INVALIDARG;
  if (index < 0 || uint32_t(index) >= array->cElements) return DISP_E_BADINDEX;
  BSTR element = array->pvData[index];
  BSTR copy = nullptr;
  if (element) {
    copy = SysAllocStringLen(element, SysStringLen(element));
    if (!copy) return E_OUTOFMEMORY;
  }
  *value = copy;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, int32_t* bound) {
  if (!array || !bound) return E_INVALIDARG;
  *bound = 0;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, int32_t* bound) {
  if (!array || !bound) return E_INVALIDARG;
  *bound = int32_t(array->cElements) - 1;
  return S_OK;
}

void VariantInit(VARIANT* value) {
  if (!value) return;
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  if (value->vt & VT_ARRAY) SafeArrayDestroy(value->parray);
  else if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  VariantInit(value);
  return S_OK;
}
