// The keyword lists of the rule built-ins (see ZRRuleKeywordList.h).
#include "ZRRuleKeywordList.h"

#include <atomic>
#include <mutex>
#include <string>

#include "ZRDeniedKeywords.h"
#include "ZRFriendKeywords.h"
#include "ZRTableKey.h"
#include "ZRTableRegistry.h"
#include "ZRLibOutput.h"

namespace {

constexpr int32_t kKeywordColumn = 0;

// A keyword table of the registry behind the list interface.
template <typename Table>
class TableKeywords : public ZRRuleKeywordList {
 public:
  bool Check(const char* text) override {
    if (!text || !*text) return false;
    ZRGenericHandlerContext context;
    int32_t position = 0;
    return ZRTableRegistry::Get<Table>().Check(&context, text, &position);
  }

  bool Add(const char* keyword) override {
    if (!keyword || !*keyword) return false;
    Table& table = ZRTableRegistry::Get<Table>();
    ZRGenericHandlerContext context;
    // The look-up, the row and the save make one step: two rules adding
    // the same sender store it once.
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!table.LoadedOnce()) {
      std::string path = table.GetFilePath();
      if (path.empty()) return false;
      table.LoadFromFile(&context, path.c_str(), "ZRRuleKeywords");
      if (!table.LoadedOnce()) return false;
    }
    // Looked for as the table keeps its key (the blanks around it are none of it).
    std::string form(ZRTableKey::Form(keyword));
    if (!form.empty() && table.FindI(&context, kKeywordColumn, form.c_str()) >= 0) return true;
    if (table.Add(&context, keyword, true) == 0) return false;
    if (!table.SaveIfModified(&context, true, __FILE__, __LINE__))
      ZRLibWriteLog(__FILE__, __LINE__, "ZRRuleKeywordList", "RUL: Unable to Save %s (the keyword waits in memory)",
                    table.GetFilePath().c_str());
    return true;
  }

 private:
  std::mutex m_Lock;
};

ZRRuleKeywordList& Default(ZRRuleKeywordKind kind) {
  // Never destroyed: rules may run on threads that outlive main.
  static ZRRuleKeywordList* friends = new TableKeywords<ZRFriendKeywords>;
  static ZRRuleKeywordList* spammers = new TableKeywords<ZRDeniedKeywords>;
  return kind == ZRRuleKeywordKind::kFriends ? *friends : *spammers;
}

std::atomic<ZRRuleKeywordList*> g_Installed[2] = {nullptr, nullptr};

std::atomic<ZRRuleKeywordList*>& Slot(ZRRuleKeywordKind kind) {
  return g_Installed[kind == ZRRuleKeywordKind::kFriends ? 0 : 1];
}

}  // namespace

ZRRuleKeywordList& ZRRuleKeywords(ZRRuleKeywordKind kind) {
  ZRRuleKeywordList* list = Slot(kind).load();
  return list ? *list : Default(kind);
}

void ZRRuleSetKeywords(ZRRuleKeywordKind kind, ZRRuleKeywordList* list) { Slot(kind).store(list); }
