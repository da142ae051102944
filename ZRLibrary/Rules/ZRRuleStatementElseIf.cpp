#include "ZRRuleStatementElseIf.h"

ZRRuleStatementElseIf::~ZRRuleStatementElseIf() = default;
