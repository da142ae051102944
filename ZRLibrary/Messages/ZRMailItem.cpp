// One node of the MIME part tree (see ZRMailItem.h).
#include "ZRMailItem.h"

#include <strings.h>

namespace {

// The token characters of RFC 2045: printable ASCII without the blank and the listed specials.
bool IsTokenChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  static const char kSpecials[] = "()<>@,;:\\\"/[]?=";
  for (const char* s = kSpecials; *s; ++s)
    if (*s == c) return false;
  return true;
}

bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsTokenChar(c)) return false;
  return true;
}

// Splits "type/subtype" into its two tokens; false when it is not of that form.
bool SplitType(const std::string& contentType, std::string* type, std::string* subtype) {
  // Blanks around the slash are tolerated, so "text / plain" splits. Blanks elsewhere, an empty
  // half or a second slash fail the token test. Either output may be null, and both are left alone
  // on failure.
  size_t slash = contentType.find('/');
  if (slash == std::string::npos) return false;
  std::string t = contentType.substr(0, slash), s = contentType.substr(slash + 1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  size_t b = s.find_first_not_of(" \t");
  s = b == std::string::npos ? std::string() : s.substr(b);
  if (!IsToken(t) || !IsToken(s)) return false;
  if (type) *type = t;
  if (subtype) *subtype = s;
  return true;
}

}  // namespace

// Sets this node's own links only. The caller must still hook it into the father's child list and
// the previous node's next link.
ZRMailItem::ZRMailItem(const char* itemType, ZRMailItem* root, ZRMailItem* father, ZRMailItem* previous)
    : m_ItemType(itemType ? itemType : ""), m_pRoot(root), m_pPrevious(previous), m_pFather(father) {
  if (father) m_Depth = father->m_Depth + 1;
}

ZRMailItem::~ZRMailItem() = default;

// The item type and depth stay too, as they belong to the node's place in the tree.
void ZRMailItem::Init() {
  m_HeaderStart = m_HeaderEnd = m_BodyStart = m_BodyEnd = 0;
  m_ContentType.clear();
  m_CharSet.clear();
  m_Encoding.clear();
  m_AttachmentName.clear();
  m_Email.clear();
  m_EmailName.clear();
  m_ContentId.clear();
  m_ContentDescription.clear();
  m_bContentId = m_bContentDescription = false;
  m_Boundary.clear();
  m_TypeField.clear();
  m_Disposition.clear();
  m_Language.clear();
  m_Location.clear();
  m_Md5.clear();
  m_HeadSection.clear();
  m_TextSection.clear();
  m_Lines = m_Size = 0;
}

void ZRMailItem::SetContentId(const char* text) {
  // Null means the field is absent, "" that it is present but empty; the getter returns "" for
  // both, so only the flag tells them apart.
  m_bContentId = text != nullptr;
  m_ContentId = text ? text : "";
}

void ZRMailItem::SetContentDescription(const char* text) {
  m_bContentDescription = text != nullptr;
  m_ContentDescription = text ? text : "";
}

void ZRMailItem::SetBoundary(const char* text) { m_Boundary = text ? text : ""; }

// Without a boundary the result is empty, not a bare "--" that could be taken for a delimiter.
// "abc" gives "--abc".
std::string ZRMailItem::GetBoundaryBeg() const { return m_Boundary.empty() ? std::string() : "--" + m_Boundary; }

std::string ZRMailItem::GetBoundaryEnd() const {
  return m_Boundary.empty() ? std::string() : "--" + m_Boundary + "--";
}

std::string ZRMailItem::GetMediaType() const {
  std::string type;
  // The case is kept as written, which is why the kind tests compare with strcasecmp.
  return SplitType(m_ContentType, &type, nullptr) ? type : std::string();
}

std::string ZRMailItem::GetMediaSubtype() const {
  std::string subtype;
  return SplitType(m_ContentType, nullptr, &subtype) ? subtype : std::string();
}

// A bare "multipart" without a subtype does not split, so it gives false.
bool ZRMailItem::GetSpecialMime() const { return strcasecmp(GetMediaType().c_str(), "multipart") == 0; }

bool ZRMailItem::GetSpecialRfc822() const {
  std::string type, subtype;
  return SplitType(m_ContentType, &type, &subtype) && strcasecmp(type.c_str(), "message") == 0 &&
         strcasecmp(subtype.c_str(), "rfc822") == 0;
}

bool ZRMailItem::GetAlternative() const {
  return GetSpecialMime() && strcasecmp(GetMediaSubtype().c_str(), "alternative") == 0;
}

bool ZRMailItem::IsText() const {
  std::string type;
  // GetMediaType returns "" for such a type, yet here it counts as text.
  if (!SplitType(m_ContentType, &type, nullptr)) return true;
  return strcasecmp(type.c_str(), "text") == 0;
}
