// Pages parsed into pieces (see ZRWebTemplate.h).
#include "ZRWebTemplate.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's text, valid as long as that text is.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsTagName(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name.front())) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// "handler <library>/<handler>": both halves non-empty, no blank inside.
bool SplitHandler(std::string_view rest, std::string* library, std::string* handler) {
  rest = Trim(rest);
  size_t slash = rest.find('/');
  // Refuses a missing slash and an empty half, as in "/Default" or "ZRWeb.dll/". The outputs are
  // written after the last check, so a refusal leaves them untouched.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()) return false;
  std::string_view lib = rest.substr(0, slash), name = rest.substr(slash + 1);
  for (char c : rest)
    if (IsBlank(c)) return false;
  if (name.find('/') != std::string_view::npos) return false;
  library->assign(lib);
  handler->assign(name);
  return true;
}

}  // namespace

// Walks the text once, with at standing behind the last directive. In "a{{X}}b" the first round
// finds open 1 and close 4, stores the text "a" and the tag "X" and moves at to 6; the next stores
// "b". A failure drops the pieces gathered so far.
std::shared_ptr<const ZRWebTemplate> ZRWebTemplate::Parse(std::string_view text, std::string* error) {
  auto page = std::make_shared<ZRWebTemplate>();
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return nullptr;
  };
  if (text.size() > kMaxSize) return fail("page too large");
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find("{{", at);
    // Without another "{{" the rest of the page is one last text piece.
    if (open == std::string_view::npos) open = text.size();
    if (open > at) page->m_Pieces.push_back({false, std::string(text.substr(at, open - at))});
    if (open == text.size()) break;
    // The first "}}" closes the directive, in a comment too, so a comment cannot hold another
    // directive.
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return fail("a tag is not closed");
    std::string_view inner = Trim(text.substr(open + 2, close - open - 2));
    at = close + 2;
    if (inner.substr(0, 2) == "//") continue;
    // The blank after the word is required: "{{handlers}}" and a bare "{{handler}}" are taken as
    // replacement tags.
    if (inner.substr(0, 7) == "handler" && inner.size() > 7 && IsBlank(inner[7])) {
      // A non-empty library marks the handler tag as seen, which works because SplitHandler
      // refuses an empty one.
      if (!page->m_Library.empty()) return fail("a second handler tag");
      if (!SplitHandler(inner.substr(8), &page->m_Library, &page->m_Handler)) return fail("a malformed handler tag");
      continue;
    }
    if (!IsTagName(inner)) return fail("an unknown directive");
    page->m_Pieces.push_back({true, std::string(inner)});
  }
  if (page->m_Library.empty()) return fail("no handler tag");
  return page;
}

// Stops at the first refused Write or failed tag; what was written before stays in the response.
bool ZRWebTemplate::Render(ZRWebTagRenderer* renderer, ZRWebResponse* response) const {
  for (const Piece& piece : m_Pieces) {
    if (!piece.tag) {
      if (!response->Write(piece.text)) return false;
      continue;
    }
    if (!renderer->RenderTag(piece.text, response)) return false;
  }
  return true;
}

// A tag used twice on the page is listed twice.
std::vector<std::string> ZRWebTemplate::Tags() const {
  std::vector<std::string> tags;
  for (const Piece& piece : m_Pieces)
    if (piece.tag) tags.push_back(piece.text);
  return tags;
}
