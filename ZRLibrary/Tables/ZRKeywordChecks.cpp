// The keyword tables' checks (see ZRDeniedKeywords.h, ZRFriendKeywords.h).
#include "ZRDeniedKeywords.h"
#include "ZRFriendKeywords.h"

#include "ZRGenericItem.h"
#include "ZRRtlEdit.h"
#include "ZRRtlText.h"
#include "ZRTableChecksRemote.h"
#include "ZRTableMatch.h"

namespace {

// The index of the matching row into *position (0 when none).
bool Answer(int32_t row, int32_t* position) {
  if (position) *position = row < 0 ? 0 : row;
  return row >= 0;
}

// CheckStart of both tables: the first non-empty keyword (column 0) that
// contains text.
int32_t FindContaining(const ZRAbstractHandler& table, const char* text) {
  return table.ScanRows(0, [&](const ZRGenericItem& row) {
    const char* keyword = row.Text(0);
    return !*keyword || ZRStrstrIConst(keyword, text) == nullptr;
  });
}

}  // namespace

bool ZRDeniedKeywords::Search(const char* text, int32_t* position, bool smart) {
  if (position) *position = 0;
  if (!text || !*text) return false;
  int32_t row = ScanRows(0, [&](const ZRGenericItem& item) {
    const char* keyword = item.Text(kColumnKeyword);
    if (!*keyword) return true;
    const char mode = item.Text(kColumnMatch)[0];
    const char* found;
    if (keyword[0] == '\\' && static_cast<signed char>(mode) > ' ')
      found = keyword[1] ? ZRStrstrIConst(text, keyword + 1) : nullptr;
    else if (mode == 'I' || mode == 'i')
      found = ZRStrstrIConst(text, keyword);
    else if (mode == 'N' || mode == 'n')
      found = ZRStrstrConst(text, keyword);
    else
      found = smart ? ZRStringSearchSmart(text, keyword) : (ZRFindPattern(text, keyword) ? text : nullptr);
    return found == nullptr;
  });
  return Answer(row, position);
}

bool ZRDeniedKeywords::Check(ZRGenericHandlerContext*, const char* text, int32_t* position) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().KeywordCheck(ZRDataChecks::Keyword::Denied, text, position);
  return Search(text, position, false);
}

bool ZRDeniedKeywords::CheckSmart(ZRGenericHandlerContext*, const char* text, int32_t* position) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().KeywordCheck(ZRDataChecks::Keyword::DeniedSmart, text, position);
  return Search(text, position, true);
}

bool ZRDeniedKeywords::CheckStart(ZRGenericHandlerContext*, const char* text, int32_t* position) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().KeywordCheck(ZRDataChecks::Keyword::DeniedStart, text, position);
  if (position) *position = 0;
  if (!text) return false;
  return Answer(FindContaining(*this, text), position);
}

bool ZRFriendKeywords::Check(ZRGenericHandlerContext*, const char* text, int32_t* position) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().KeywordCheck(ZRDataChecks::Keyword::Friend, text, position);
  if (position) *position = 0;
  if (!text || !*text) return false;
  int32_t row = ScanRows(0, [&](const ZRGenericItem& item) {
    const char* keyword = item.Text(kColumnKeyword);
    return !*keyword || !ZRFindPattern(text, keyword);
  });
  return Answer(row, position);
}

bool ZRFriendKeywords::CheckStart(ZRGenericHandlerContext*, const char* text, int32_t* position) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().KeywordCheck(ZRDataChecks::Keyword::FriendStart, text, position);
  if (position) *position = 0;
  if (!text) return false;
  return Answer(FindContaining(*this, text), position);
}
