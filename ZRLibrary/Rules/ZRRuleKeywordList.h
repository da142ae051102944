// ZRRuleKeywordList: the friend and spammer keyword lists as the rule
// built-ins see them, the one place where the rules reach the keyword
// tables.
//
// The Check built-ins ask whether a keyword of a list is found in a header
// value; the Add built-ins store a sender's bare address as a new keyword,
// and the list is saved when that changed it, so an addition survives a
// restart. ZRRuleKeywords gives the list in use for each kind: by default
// the program's configuration tables, "Friend Keywords" (ZRFriendKeywords)
// for friends and "Denied Keyword" (ZRDeniedKeywords) for spammers, or a
// list installed with ZRRuleSetKeywords (tests).
//
// On the tables: Check is the table's Check (each keyword a '*' pattern
// found anywhere, ignoring case; a denied keyword by its match mode). Add
// takes a keyword already in the table (ignoring case) as present and adds
// nothing; a new one becomes a row (a denied keyword with an empty match
// mode, a pattern) and the table is saved at once, which tells the other
// programs that it changed. A table not yet read from its file is read
// before its first addition, so a save never replaces rows it never read.
//
// Thread-safety: the lists are shared by every thread that runs rules;
// additions to one table are made one at a time. Installing a list is
// meant for start-up and tests, before rules run.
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
// configuration table).
void ZRRuleSetKeywords(ZRRuleKeywordKind kind, ZRRuleKeywordList* list);
