// The keyword lists of the rule built-ins (see ZRRuleKeywordList.h).
#include "ZRRuleKeywordList.h"

#include <atomic>

namespace {

// Stands for a keyword table the library does not have yet: nothing is
// found and nothing is taken, so no Add built-in claims a stored sender.
class NoKeywords : public ZRRuleKeywordList {
 public:
  bool Check(const char*) override { return false; }
  bool Add(const char*) override { return false; }
};

NoKeywords g_NoKeywords;
std::atomic<ZRRuleKeywordList*> g_Installed[2] = {nullptr, nullptr};

std::atomic<ZRRuleKeywordList*>& Slot(ZRRuleKeywordKind kind) {
  return g_Installed[kind == ZRRuleKeywordKind::kFriends ? 0 : 1];
}

}  // namespace

ZRRuleKeywordList& ZRRuleKeywords(ZRRuleKeywordKind kind) {
  ZRRuleKeywordList* list = Slot(kind).load();
  return list ? *list : g_NoKeywords;
}

void ZRRuleSetKeywords(ZRRuleKeywordKind kind, ZRRuleKeywordList* list) { Slot(kind).store(list); }
