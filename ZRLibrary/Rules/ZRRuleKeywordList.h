// ZRRuleKeywordList: the friend and spammer keyword lists as the rule
// built-ins see them, the one place where the rules reach the keyword
// tables.
//
// The Check built-ins ask whether a keyword of a list is found in a header
// value; the Add built-ins store a sender's bare address as a new keyword,
// and the list is saved when that changed it, so an addition survives a
// restart. ZRRuleKeywords gives the list in use for each kind: the
// configuration tables' friend and denied keywords once they are built
// (until then an empty list that finds nothing and takes nothing), or a
// list installed with ZRRuleSetKeywords (tests).
//
// Thread-safety: the lists are shared by every thread that runs rules; an
// implementation locks its own rows. Installing a list is meant for start-up
// and tests, before rules run.
#pragma once

enum class ZRRuleKeywordKind { kFriends, kSpammers };

class ZRRuleKeywordList {
 public:
  virtual ~ZRRuleKeywordList() = default;
  // True when a keyword of the list is found in text.
  virtual bool Check(const char* text) = 0;
  // Adds keyword as a row and saves the list when it changed; true when
  // the keyword is in the list afterwards.
  virtual bool Add(const char* keyword) = 0;
};

// The list the built-ins use for that kind.
ZRRuleKeywordList& ZRRuleKeywords(ZRRuleKeywordKind kind);
// Makes list the one used for that kind (not owned; null restores the
// default).
void ZRRuleSetKeywords(ZRRuleKeywordKind kind, ZRRuleKeywordList* list);
