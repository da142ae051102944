// The mailboxes a pass holds (see ZRSmtpMailboxUses.h).
#include "ZRSmtpMailboxUses.h"

#include "ZRUserTables.h"

ZRSmtpMailboxUses& ZRSmtpMailboxUses::Pass() {
  thread_local ZRSmtpMailboxUses uses;
  return uses;
}

void ZRSmtpMailboxUses::Begin() {
  End();
  m_Generation = ZRUserTables::FreshView();
  m_bBegun = true;
}

uint64_t ZRSmtpMailboxUses::Generation() {
  if (!m_bBegun) Begin();
  return m_Generation;
}

bool ZRSmtpMailboxUses::Hold(const std::string& mailbox, std::string* why) {
  std::string file = ZRMailboxLock::FileName(mailbox);
  if (m_Held.count(file)) return true;
  // A name refused once stays refused for the pass: its messages wait alike.
  auto refused = m_Refused.find(file);
  if (refused != m_Refused.end()) {
    if (why) *why = refused->second;
    return false;
  }
  ZRMailboxLock::Use use(mailbox, Generation());
  if (!use.Held()) {
    m_Refused[file] = Why(use.GetState());
    if (why) *why = Why(use.GetState());
    return false;
  }
  m_Held.emplace(file, std::move(use));
  return true;
}

void ZRSmtpMailboxUses::End() {
  m_Held.clear();
  m_Refused.clear();
  m_bBegun = false;
}

const char* ZRSmtpMailboxUses::Why(ZRMailboxLock::Use::State state) {
  return state == ZRMailboxLock::Use::State::kChanged ? "Changed Since The Pass Began" : "Being Changed";
}
