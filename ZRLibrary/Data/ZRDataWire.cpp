// Frames and values of the data server's RPC (see ZRDataWire.h).
#include "ZRDataWire.h"

#include <cstring>

namespace {

// Stands in a text's length field for a null BSTR, which keeps null apart from an empty text of
// length 0.
constexpr uint32_t kNullText = 0xFFFFFFFFu;

}  // namespace

// --- frames ------------------------------------------------------------------------------

int64_t ZRDataWire::FrameSize(const char* data, size_t size) {
  // Zero means the length field itself is not here yet, and the server then reads on. A positive
  // result may exceed size: it tells how long the frame will be, not that it has arrived.
  if (size < kHeader) return 0;
  uint32_t length;
  std::memcpy(&length, data, kHeader);
  if (length > kMaxFrame) return -1;
  return int64_t(kHeader) + length;
}

std::string ZRDataWire::HelloFrame(uint16_t version, const char* name) {
  ZRDataWriter w(kHello);
  // The magic travels as an ordinary text: a four-byte length, then its 4 characters.
  w.Put(std::string_view(kMagic, 4));
  w.Put(version);
  w.Put(std::string_view(name ? name : ""));
  return w.Finish();
}

std::string ZRDataWire::WelcomeFrame(HRESULT status) {
  ZRDataWriter w(kWelcome);
  w.Put(status);
  return w.Finish();
}

// Two kinds of refusal: E_FAIL for a body that is no hello, on which the server closes without a
// reply, and E_NOINTERFACE for a well-formed hello of another version or interface, which is
// answered before the close.
HRESULT ZRDataWire::CheckHello(std::string_view body) {
  ZRDataReader r(body);
  uint8_t kind = 0;
  std::string_view magic;
  uint16_t version = 0;
  std::string_view name;
  if (!r.Get(kind) || kind != kHello || !r.GetView(magic) || magic != std::string_view(kMagic, 4) ||
      !r.Get(version) || !r.GetView(name) || !r.AtEnd())
    return E_FAIL;
  return (version == kVersion && name == kInterface) ? S_OK : E_NOINTERFACE;
}

// The status counts only when the result is true: bytes left over give false after it has been
// written.
bool ZRDataWire::ReadWelcome(std::string_view body, HRESULT* status) {
  ZRDataReader r(body);
  uint8_t kind = 0;
  return r.Get(kind) && kind == kWelcome && r.Get(*status) && r.AtEnd();
}

// --- writing -----------------------------------------------------------------------------

ZRDataWriter::ZRDataWriter(ZRDataWire::Kind kind) {
  m_Buffer.reserve(256);
  // Holds the place of the length, which is known only in Finish.
  m_Buffer.assign(ZRDataWire::kHeader, '\0');
  m_Buffer.push_back(char(kind));
}

void ZRDataWriter::Put(BSTR value) {
  if (!value) {
    Put(kNullText);
    return;
  }
  Put(ZRBstrView(value));
}

// The length, then the bytes without a terminator: "abc" takes 4 + 3 = 7 bytes.
void ZRDataWriter::Put(std::string_view text) {
  Put(uint32_t(text.size()));
  Raw(text.data(), text.size());
}

void ZRDataWriter::Put(const VARIANT& value) {
  Put(value.vt);
  if (value.vt & VT_ARRAY) {
    // A null array ends after its presence byte; otherwise the count and that many texts follow.
    Put(uint8_t(value.parray != nullptr));
    if (!value.parray) return;
    Put(value.parray->cElements);
    for (uint32_t i = 0; i < value.parray->cElements; ++i) Put(value.parray->pvData[i]);
  } else if (value.vt == VT_BSTR) {
    Put(value.bstrVal);
  } else {
    // Other types travel as the whole 64-bit member whatever vt says, so the reader needs no size
    // per type.
    Put(value.llVal);
  }
}

void ZRDataWriter::Put(const ZRGenericItemDataIDL& value) {
  Put(value.m_iKey);
  Put(value.m_iRow);
  Put(value.m_Property);
  Put(value.m_iMaxCols);
  Put(value.m_iModel);
}

// The length leaves out the header, as FrameSize expects. The result refers to the writer's own
// buffer, so it must be used or copied while the writer lives.
const std::string& ZRDataWriter::Finish() {
  uint32_t length = uint32_t(m_Buffer.size() - ZRDataWire::kHeader);
  std::memcpy(m_Buffer.data(), &length, ZRDataWire::kHeader);
  return m_Buffer;
}

// --- reading ------------------------------------------------------------------------------

bool ZRDataReader::Raw(void* data, size_t size) {
  if (m_Body.size() < size) {
    // Dropping the rest makes later reads fail too, instead of taking values from the wrong place.
    m_Body = std::string_view();
    return false;
  }
  std::memcpy(data, m_Body.data(), size);
  m_Body.remove_prefix(size);
  return true;
}

// The view points into the body and copies nothing, so it is valid only as long as the frame's
// bytes. Without isNull a null text looks like an empty one.
bool ZRDataReader::GetView(std::string_view& text, bool* isNull) {
  uint32_t length = 0;
  if (!Get(length)) return false;
  if (isNull) *isNull = length == kNullText;
  if (length == kNullText) {
    text = std::string_view();
    return true;
  }
  if (m_Body.size() < length) {
    m_Body = std::string_view();
    return false;
  }
  text = m_Body.substr(0, length);
  m_Body.remove_prefix(length);
  return true;
}

// Overwrites value without freeing it, so it must own nothing yet; Update is for a BSTR that does.
bool ZRDataReader::Get(BSTR& value) {
  std::string_view text;
  bool isNull = false;
  if (!GetView(text, &isNull)) return false;
  value = isNull ? nullptr : SysAllocString(text);
  return isNull || value != nullptr;
}

namespace {

// A count of texts the rest of a body can hold (each at least 4 bytes).
bool PlausibleCount(uint32_t count, size_t left) { return count <= left / 4; }

}  // namespace

bool ZRDataReader::Get(VARIANT& value) {
  VariantInit(&value);
  uint16_t vt = 0;
  if (!Get(vt)) return false;
  if (vt & VT_ARRAY) {
    uint8_t present = 0;
    uint32_t count = 0;
    if (!Get(present)) return false;
    value.vt = vt;
    if (!present) return true;
    // Checked before the array is allocated: with 40 bytes left, at most 10 texts fit, so a larger
    // count is refused at no cost in memory.
    if (!Get(count) || !PlausibleCount(count, m_Body.size())) return false;
    value.parray = SafeArrayCreateVector(count);
    if (!value.parray) return false;
    for (uint32_t i = 0; i < count; ++i) {
      if (!Get(value.parray->pvData[i])) {
        // Frees the elements read so far together with the array.
        VariantClear(&value);
        return false;
      }
    }
    return true;
  }
  if (vt == VT_BSTR) {
    BSTR text = nullptr;
    if (!Get(text)) return false;
    // The type is set only once the text is there, so a failed read never leaves a VT_BSTR without
    // its text.
    value.vt = vt;
    value.bstrVal = text;
    return true;
  }
  int64_t raw = 0;
  if (!Get(raw)) return false;
  value.vt = vt;
  value.llVal = raw;
  return true;
}

bool ZRDataReader::Get(ZRGenericItemDataIDL& value) {
  // Done before the first read that can fail, so the caller can clear the property after any
  // failure.
  VariantInit(&value.m_Property);
  if (!Get(value.m_iKey) || !Get(value.m_iRow)) return false;
  if (!Get(value.m_Property)) return false;
  if (!Get(value.m_iMaxCols) || !Get(value.m_iModel)) {
    VariantClear(&value.m_Property);
    return false;
  }
  return true;
}

bool ZRDataReader::Update(BSTR& value) {
  std::string_view text;
  bool isNull = false;
  if (!GetView(text, &isNull)) return false;
  if (isNull) {
    SysFreeString(value);
    value = nullptr;
    return true;
  }
  // A text left as it was keeps the caller's allocation.
  if (value && ZRBstrView(value) == text) return true;
  // The new text is allocated before the old one is freed, so a failure leaves the caller's text
  // intact.
  BSTR fresh = SysAllocString(text);
  if (!fresh) return false;
  SysFreeString(value);
  value = fresh;
  return true;
}

bool ZRDataReader::Update(VARIANT& value) {
  uint16_t vt = 0;
  if (!Get(vt)) return false;
  if (vt & VT_ARRAY) {
    // The callee fills the caller's array and never replaces it: the
    // answer must carry an array exactly where one was sent, of its count.
    uint8_t present = 0;
    if (!Get(present)) return false;
    SAFEARRAY* mine = (value.vt & VT_ARRAY) ? value.parray : nullptr;
    if (bool(present) != (mine != nullptr)) return false;
    value.vt = vt;
    if (!present) return true;
    uint32_t count = 0;
    // An array of 5 answered with 4 is refused before an element is touched. A failure further on
    // leaves the earlier elements updated.
    if (!Get(count) || count != mine->cElements) return false;
    for (uint32_t i = 0; i < count; ++i)
      if (!Update(mine->pvData[i])) return false;
    return true;
  }
  if (value.vt & VT_ARRAY) return false;
  // Decoded into a local first, so a reply cut short leaves the caller's value as it was.
  VARIANT fresh;
  VariantInit(&fresh);
  if (vt == VT_BSTR) {
    if (!Get(fresh.bstrVal)) return false;
  } else if (!Get(fresh.llVal)) {
    return false;
  }
  fresh.vt = vt;
  VariantClear(&value);
  // This plain copy hands the text over to the caller's variant; fresh must not be cleared
  // afterwards, or the text would be freed under it.
  value = fresh;
  return true;
}

// Reads in the order Put writes. Only the property owns memory and needs Update; a failure leaves
// the fields before it already overwritten.
bool ZRDataReader::Update(ZRGenericItemDataIDL& value) {
  return Get(value.m_iKey) && Get(value.m_iRow) && Update(value.m_Property) && Get(value.m_iMaxCols) &&
         Get(value.m_iModel);
}
