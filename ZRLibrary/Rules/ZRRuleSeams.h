// ZRRuleSeams: the narrow places where the rule built-ins reach classes of
// the message and table layers.
//
// The built-ins read the loaded message (its header fields, its body),
// consult and extend the friend and spammer keyword tables, and queue
// automatic mails. Until those classes are part of the library, this file
// stands in for them with the same operations:
// - ZRRuleMessage: a message file's first n bytes split into header and
//   body, with the message file's header-field lookup and body search;
// - ZRRuleKeywordCheck/Add: the keyword tables (none yet: nothing found,
//   nothing added);
// - ZRRuleMustNotAnswer/ZRRuleQueueAutomaticMail: the automatic-mail
//   composer (none yet: every message is treated as one not to answer).
//
// Thread-safety: a message object is used by one thread; the functions are
// safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ZRRuleMessage {
 public:
  // Loads the first n bytes; the text keeps the header (up to the line end
  // of its last line), the body starts after the blank line. A file that
  // cannot be read gives an empty text and an empty body; true always.
  bool LoadPartial(const char* path, int32_t n);
  // Copies the rest of the first line that begins with name (case ignored),
  // without its line end, cut to capacity - 1 characters.
  bool FindHeaderField(const char* name, char* target, size_t capacity);
  // The first case-insensitive occurrence of text in the body, or null.
  const char* SearchBodyString(const char* text, const char* place = nullptr);
  const char* GetText() const { return m_Text.c_str(); }
  const char* GetBody() const { return m_Text.c_str() + m_iBody; }

 private:
  std::string m_Text;
  size_t m_iBody = 0;
};

enum class ZRRuleKeywordTable { kFriends, kSpammers };

// True when a keyword of the table is found in text.
bool ZRRuleKeywordCheck(ZRRuleKeywordTable table, const char* text);
// Adds a keyword row and saves the table when it changed; true when the
// keyword is in the table afterwards.
bool ZRRuleKeywordAdd(ZRRuleKeywordTable table, const char* keyword);

// True when the message must get no automatic answer (an automatic mail
// itself, a delivery notification, or a file that cannot be read).
bool ZRRuleMustNotAnswer(const char* messagePath);

enum class ZRRuleMailKind { kForward, kReply };

// Composes and queues a forward of the message to the recipients, or a
// reply from the named template; true when the mail was queued.
bool ZRRuleQueueAutomaticMail(ZRRuleMailKind kind, const char* messagePath, const char* address,
                              const char* argument);
