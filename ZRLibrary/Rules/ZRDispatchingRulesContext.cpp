// One run of the dispatching rules (see ZRDispatchingRulesContext.h).
#include "ZRDispatchingRulesContext.h"

#include <strings.h>

bool ZRDispatchingRulesContext::IsTreated(const std::string& target) const {
  // "|" + target + "|" somewhere in the list, letters compared without case.
  size_t need = target.size() + 2;
  for (size_t at = treated.find('|'); at != std::string::npos && at + need <= treated.size();
       at = treated.find('|', at + 1)) {
    if (treated[at + need - 1] == '|' && strncasecmp(treated.c_str() + at + 1, target.c_str(), target.size()) == 0)
      return true;
  }
  return false;
}

void ZRDispatchingRulesContext::AddTreated(const std::string& target) {
  treated += target;
  treated += '|';
}
