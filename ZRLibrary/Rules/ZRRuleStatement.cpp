#include "ZRRuleStatement.h"

ZRRuleStatement::~ZRRuleStatement() = default;

void ZRRuleStatement::Print(std::string& out, int) const { out += "Unknown\r\n"; }

bool ZRRuleStatement::Execute(bool&, ZRRuleContext*) { return false; }
