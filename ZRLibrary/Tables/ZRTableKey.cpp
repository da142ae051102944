// The rule of a table key's form (see ZRTableKey.h).
#include "ZRTableKey.h"

#include <cstdio>

#include "ZRTableMatch.h"

namespace {

// Trims a key by its rule, judges it, compares it with another and words the refusal. Check and
// Same both work on what Form returns, a view that lives no longer than the caller's text.
constexpr size_t kShownLimit = 64;

bool Blank(char c) { return c == ' ' || c == '\t'; }
// Without the cast, bytes from 0x80 up would be negative where char is signed and count as control
// characters.
bool Control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

}  // namespace

std::string_view ZRTableKey::Form(std::string_view text, Rule rule) {
  if (rule.keepBlanks) return text;
  while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
  return text;
}

ZRTableKey::Fault ZRTableKey::Check(std::string_view text, Rule rule) {
  std::string_view form = Form(text, rule);
  // The second Form uses the default rule, so a keyword of blanks alone is empty even when its
  // blanks are kept.
  if (Form(form).empty()) return Fault::kEmpty;
  for (char c : form)
    if (Control(c)) return Fault::kControl;
  if (form.size() > rule.limit) return Fault::kTooLong;
  return Fault::kNone;
}

bool ZRTableKey::Same(std::string_view a, std::string_view b, Rule rule) {
  return ZREqualIgnoringCase(Form(a, rule), Form(b, rule));
}

std::string ZRTableKey::Shown(std::string_view text) {
  std::string out;
  size_t shown = 0;
  for (char c : text) {
    // Counts characters read, not written: 64 pass whole, a 65th becomes the dots, and an escaped
    // one still counts once.
    if (shown++ == kShownLimit) {
      out += "...";
      break;
    }
    if (!Control(c)) {
      out += c;
      continue;
    }
    char escaped[8];
    snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(static_cast<unsigned char>(c)));
    out += escaped;
  }
  return out;
}

std::string ZRTableKey::Refusal(std::string_view text, Fault fault, Rule rule) {
  std::string key = "Key '" + Shown(text) + "'";
  switch (fault) {
    case Fault::kNone: return {};
    case Fault::kEmpty: return key + " Is Empty";
    case Fault::kControl: return key + " Holds a Control Character";
    case Fault::kTooLong: return key + " Is Longer Than " + std::to_string(rule.limit) + " Characters";
    case Fault::kTaken: return key + " Already Exists";
  }
  return {};
}
