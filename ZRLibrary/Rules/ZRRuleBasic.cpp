/*
 * Gives nodes inert defaults; Execute leaves the done mark alone, so a block continues.
 */
#include "ZRRuleBasic.h"

ZRRuleBasic::~ZRRuleBasic() = default;

void ZRRuleBasic::Print(std::string& out, int) const { out += "Unknown"; }

bool ZRRuleBasic::Execute(bool&, ZRRuleContext*) { return false; }

void ZRRuleBasic::Indent(std::string& out, int level) {
  if (level > 0) out.append(size_t(level) * 4, ' ');
}
