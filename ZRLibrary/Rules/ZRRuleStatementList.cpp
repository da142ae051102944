#include "ZRRuleStatementList.h"

#include <utility>

ZRRuleStatementList::~ZRRuleStatementList() {
  // Unlink each node before it goes, so no destructor reaches further.
  std::unique_ptr<ZRRuleStatementList> next = std::move(m_pNext);
  while (next) next = std::move(next->m_pNext);
}

ZRRuleStatementList* ZRRuleStatementList::Append(std::unique_ptr<ZRRuleStatement> statement) {
  m_pStatement = std::move(statement);
  m_pNext = std::make_unique<ZRRuleStatementList>();
  return m_pNext.get();
}
