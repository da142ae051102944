/*
 * Prints and runs a block by following the list from its embedded first node; a node without a
 * statement is skipped, so an empty block needs no special case.
 */
#include "ZRRuleBlock.h"

ZRRuleBlock::~ZRRuleBlock() = default;

void ZRRuleBlock::Print(std::string& out, int level) const {
  for (const ZRRuleStatementList* node = &m_List; node; node = node->GetNext()) {
    const ZRRuleStatement* statement = node->GetStatement();
    if (!statement) continue;
    Indent(out, level);
    statement->Print(out, level);
    out += ";\r\n";
  }
}

bool ZRRuleBlock::Execute(bool& done, ZRRuleContext* context) {
  for (ZRRuleStatementList* node = &m_List; node; node = node->GetNext()) {
    ZRRuleStatement* statement = node->GetStatement();
    if (!statement) continue;
    bool result = statement->Execute(done, context);
    // A return inside a nested block sets the same referenced mark.
    if (done) return result;
  }
  return false;
}
