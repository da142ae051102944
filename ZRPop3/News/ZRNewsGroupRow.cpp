// The News Groups rows and access (see ZRNewsGroupRow.h).
#include "ZRNewsGroupRow.h"

#include <strings.h>

#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRPlainTables.h"
#include "ZRTableRegistry.h"

namespace {

constexpr int32_t kColumnName = 0;
constexpr int32_t kColumnAttribute = 1;
constexpr int32_t kColumnClean = 2;

bool Contains(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return true;
  return false;
}

}  // namespace

void ZRNewsGroupRow::ParseAttribute(std::string_view attribute, ZRNewsKind* kind, bool* readOnly) {
  struct Word {
    const char* word;
    bool setsKind;
    ZRNewsKind kind;
    bool readOnly;
  };
  // The order decides: each word found overrides the ones before it.
  static constexpr Word kWords[] = {
      {"free", true, ZRNewsKind::kFree, false},    {"public", true, ZRNewsKind::kPublic, false},
      {"pubro", true, ZRNewsKind::kPubRO, false},  {"post", false, ZRNewsKind::kLogin, false},
      {"read", false, ZRNewsKind::kLogin, true},   {"local", true, ZRNewsKind::kLocal, false},
      {"login", true, ZRNewsKind::kLogin, false},
  };
  *kind = ZRNewsKind::kLogin;
  *readOnly = true;
  for (const Word& w : kWords) {
    if (!Contains(attribute, w.word)) continue;
    if (w.setsKind) *kind = w.kind;
    else *readOnly = w.readOnly;
  }
}

ZRNewsGroupRow ZRNewsGroupRow::Lookup(std::string_view name) {
  ZRNewsGroupRow row;
  if (!ZRNewsStore::IsGroupName(name)) return row;
  ZRGenericHandlerContext context;
  ZRNewsGroups& groups = ZRTableRegistry::Get<ZRNewsGroups>();
  std::string wanted(name);
  int32_t index = groups.FindI(&context, kColumnName, wanted.c_str());
  if (index < 0) return row;
  row.name = groups.Get(&context, index, kColumnName);
  if (!ZRNewsStore::IsGroupName(row.name)) return ZRNewsGroupRow{};
  row.exists = true;
  ParseAttribute(groups.Get(&context, index, kColumnAttribute), &row.kind, &row.readOnly);
  row.clean = groups.GetInt(&context, index, kColumnClean);
  return row;
}

bool ZRNewsGroupRow::CanRead(bool authenticated, bool allowedClient) const {
  if (!exists) return false;
  switch (kind) {
    case ZRNewsKind::kFree:
    case ZRNewsKind::kPublic:
    case ZRNewsKind::kPubRO: return true;
    case ZRNewsKind::kLocal: return authenticated || allowedClient;
    case ZRNewsKind::kLogin: return authenticated;
  }
  return false;
}

bool ZRNewsGroupRow::CanPost(bool authenticated, bool allowedClient) const {
  if (!exists || readOnly) return false;
  switch (kind) {
    case ZRNewsKind::kFree:
    case ZRNewsKind::kPublic: return true;
    case ZRNewsKind::kPubRO:
    case ZRNewsKind::kLocal: return authenticated || allowedClient;
    case ZRNewsKind::kLogin: return authenticated;
  }
  return false;
}

std::string ZRNewsRoot() {
  ZRGlobalPop3& settings = *ZRGlobalPop3::GetInstance();
  const std::string& news = settings.m_NewsDirectory;
  if (!ZRNewsStore::IsGroupName(news)) return {};
  return settings.m_MailDirectory + "/" + news;
}

std::string ZRNewsPathIdentity() {
  const std::string& configured = ZRGlobalSmtp::GetInstance()->m_LocalHostName;
  if (!configured.empty()) return configured;
  char own[288] = {};
  ZRGetLocalHostname(own, sizeof own);
  return own[0] ? own : "localhost";
}

ZRNewsStore ZRNewsStoreOfSettings() {
  return ZRNewsStore(ZRNewsRoot(), ZRGlobalSmtp::GetInstance()->m_CountFilename, ZRNewsPathIdentity());
}
