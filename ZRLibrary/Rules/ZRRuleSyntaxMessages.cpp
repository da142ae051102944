#include "ZRRuleSyntaxMessages.h"

namespace {

constexpr ZRRuleSyntaxMessage kMessages[] = {
    {100, "0100 - Rule must begin by 'bool'"},
    {200, "0200 - Program needs a starting '('"},
    {210, "0210 - Program needs a trailing ')'"},
    {220, "0220 - Program needs a '{'"},
    {230, "0230 - Text after the rule's closing '}'"},
    {310, "0310 - If arguments"},
    {320, "0320 - Function name or arguments"},
    {400, "0400 - 'if' needs a starting '('"},
    {420, "0420 - 'else if' arguments"},
    {430, "0430 - 'else' needs a starting '{'"},
    {440, "0440 - Program block"},
    {500, "0500 - 'else if' needs a starting '('"},
    {520, "0520 - 'else if' arguments"},
    {530, "0530 - 'else' needs a starting '{'"},
    {540, "0540 - Program block"},
    {600, "0600 - Return must return 'true' or 'false'"},
    {710, "0710 - Function Is already used"},
    {730, "0730 - Expression starting with '!'"},
    {740, "0740 - '(' Is already used"},
    {750, "0750 - Function Is already used"},
    {760, "0760 - Expression starting with '('"},
    {770, "0770 - Expression '||' - Missing '&&' or '||'"},
    {790, "0790 - Expression '||'"},
    {800, "0800 - Expression '&&' - Missing '&&' or '||'"},
    {820, "0820 - Expression '&&'"},
    {830, "0830 - Function Is already used"},
    {850, "0850 - Function name or argument"},
    {900, "0900 - 'if' Expression"},
    {1000, "1000 - 'else if' Expression"},
    {1100, "1100 - Function name must be alphanumeric"},
    {1110, "1110 - Function name is unknown"},
    {1120, "1120 - Function '(' missing"},
    {1130, "1130 - Function parameters double quote missing"},
    {1140, "1140 - Function parameter too long"},
    {1150, "1150 - Function too many parameters"},
};

}  // namespace

const ZRRuleSyntaxMessage* ZRRuleSyntaxMessages(size_t* count) {
  if (count) *count = sizeof kMessages / sizeof kMessages[0];
  return kMessages;
}

const char* ZRRuleSyntaxMessageText(int number) {
  for (const ZRRuleSyntaxMessage& m : kMessages) {
    if (m.number == number) return m.text;
  }
  return nullptr;
}
