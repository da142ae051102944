// ZRComTypes: the value types of the data server's interface (IZRDataHandler)
// and their few functions, the way COM and OLE Automation name them: status
// codes (HRESULT), texts (BSTR), vectors of texts (SAFEARRAY), tagged values
// (VARIANT) and the row record (ZRGenericItemDataIDL).
//
// - HRESULT: S_OK 0, S_FALSE 1, negative values are failures. The failures
//   the transport and activation give are listed below; ZRComErrorText
//   gives the message of each (the table stands in for the system's
//   message texts).
// - BSTR: a text that carries its length, allocated by SysAllocString...,
//   freed by SysFreeString. It holds the text's bytes unchanged (the
//   suite's code page is UTF-8 on both sides of the interface) and ends
//   in a NUL, so it can be read as a C text. A null BSTR is the empty text.
// - SAFEARRAY: only the form the interface uses, a one-dimensional vector
//   of BSTR with lower bound 0. Put and Get copy the element; an index
//   outside the bounds is refused (DISP_E_BADINDEX) and nothing changes.
// - VARIANT: a type tag (vt) and one value. vt is kept exactly as set: the
//   data server accepts a row only when vt is VT_ARRAY alone (0x2000), not
//   VT_ARRAY | VT_BSTR. VariantClear frees a held BSTR or array.
// - ZRGenericItemDataIDL: the row record (32 bytes: key, row index, the
//   cells as a VARIANT holding a SAFEARRAY, column count, item model).
//
// Ownership follows COM: whoever allocates a BSTR or array frees it, or
// hands it over where the interface says so. None of these functions logs;
// none is thread-safe on one value, all are on distinct values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// --- status codes -------------------------------------------------------------------
using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
// The activation record is missing ("RegServer" never ran, or
// "UnregServer" removed it).
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
// The server could not be started, or did not answer in time.
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);
// A reply that does not decode, or a frame above the size limit.
inline constexpr HRESULT RPC_E_INVALID_DATA = static_cast<HRESULT>(0x8001000Fu);
// The connection broke while a call was in flight: the call may have run.
inline constexpr HRESULT RPC_S_CALL_FAILED_HR = static_cast<HRESULT>(0x800706BEu);
// A call not answered before the caller's deadline (ZRDataClient::SetDeadline).
inline constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011Fu);
// No server could be reached.
inline constexpr HRESULT RPC_S_SERVER_UNAVAILABLE_HR = static_cast<HRESULT>(0x800706BAu);
// A table file the server could not write (its save failed; the table
// stays modified in the server).
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);

inline constexpr bool SUCCEEDED(HRESULT status) { return status >= 0; }
inline constexpr bool FAILED(HRESULT status) { return status < 0; }

// The message text of a status, as the system words it ("Unknown error"
// for a code the table does not hold).
const char* ZRComErrorText(HRESULT status);

// --- texts ------------------------------------------------------------------------------
using BSTR = char*;

// A new BSTR holding the text (null: null), or length bytes of it.
BSTR SysAllocString(const char* text);
BSTR SysAllocStringLen(const char* text, uint32_t length);
BSTR SysAllocString(std::string_view text);
void SysFreeString(BSTR text);
// The length in bytes (0 for null).
uint32_t SysStringLen(BSTR text);
// The text's bytes as a view ("" for null).
std::string_view ZRBstrView(BSTR text);

// --- vectors of texts -----------------------------------------------------------------------
struct SAFEARRAY {
  uint32_t cElements;
  BSTR* pvData;  // cElements elements, each owned by the array (null allowed)
};

// A vector of count null elements (null when count is above the limit the
// interface can carry, 16 Mi).
SAFEARRAY* SafeArrayCreateVector(uint32_t count);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
// Stores a copy of value (the element held before is freed).
HRESULT SafeArrayPutElement(SAFEARRAY* array, int32_t index, BSTR value);
// Stores a new copy of the element in *value (which the caller owns).
HRESULT SafeArrayGetElement(SAFEARRAY* array, int32_t index, BSTR* value);
// SafeArrayPutElement from a text (no BSTR of the caller's in between).
HRESULT ZRSafeArrayPutText(SAFEARRAY* array, int32_t index, std::string_view text);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, int32_t* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, int32_t* bound);

// --- tagged values ----------------------------------------------------------------------------
enum : uint16_t {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_UI1 = 17,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
};

struct VARIANT {
  uint16_t vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int64_t llVal;
    int32_t lVal;
    uint32_t ulVal;
    int32_t intVal;
    uint32_t uintVal;
    int16_t iVal;
    uint8_t bVal;
    float fltVal;
    double dblVal;
    BSTR bstrVal;
    SAFEARRAY* parray;
  };
};
static_assert(sizeof(VARIANT) == 16, "a VARIANT is 16 bytes");

void VariantInit(VARIANT* value);
// Frees what the value holds (a BSTR, or the array of an array type) and
// makes it VT_EMPTY.
HRESULT VariantClear(VARIANT* value);

// --- the row record ---------------------------------------------------------------------------
struct ZRGenericItemDataIDL {
  uint32_t m_iKey;        // row key; input of the Next operations
  int32_t m_iRow;         // row index
  VARIANT m_Property;     // the cells: vt exactly VT_ARRAY, a SAFEARRAY of BSTR
  int32_t m_iMaxCols;     // the table's column count
  int32_t m_iModel;       // the caller's item model; the server leaves it
};
static_assert(sizeof(ZRGenericItemDataIDL) == 32, "the row record is 32 bytes");
