// Page templates and buffered output (see ZRHttpTemplate.h).
#include "ZRHttpTemplate.h"

#include <strings.h>

#include "ZRHttpRequest.h"

const char* const ZRHttpTemplate::kWholeLine[5] = {"<messageslist/>", "<formactionstart/>", "<formactionend/>",
                                                    "<menubuttons/>", "<message/>"};
const char* const ZRHttpTemplate::kInline[12] = {
    "[[From]]",      "[[To]]",          "[[Subject]]",    "[[IPAddress]]",
    "[[Server]]",    "[[Parameter1]]",  "[[Parameter2]]", "[[WhoIsResult]]",
    "[[Version]]",   "[[OldPassword]]", "[[NewPassword]]", "[[ConfirmPassword]]"};

namespace {

bool Same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

// The value of an inline marker: the page's text or HTML (ready to send),
// or the built-in value; found false when the page gives none.
std::string InlineValue(const ZRHttpPage& page, std::string_view marker) {
  for (const auto& [name, value] : page.html)
    if (Same(name, marker)) return value;
  for (const auto& [name, value] : page.text)
    if (Same(name, marker)) return ZRHttpEscapeHtml(value);
  if (Same(marker, "[[Version]]")) return ZRHttpTemplate::kVersion;
  return {};
}

// The inline markers in the order they are tested: the built-in list, then
// the page's own markers.
std::vector<std::string> InlineOrder(const ZRHttpPage& page) {
  std::vector<std::string> order(std::begin(ZRHttpTemplate::kInline), std::end(ZRHttpTemplate::kInline));
  auto add = [&order](const std::string& name) {
    for (const std::string& known : order)
      if (Same(known, name)) return;
    order.push_back(name);
  };
  for (const auto& entry : page.html) add(entry.first);
  for (const auto& entry : page.text) add(entry.first);
  return order;
}

bool RenderLine(std::string_view line, const ZRHttpPage& page, const std::vector<std::string>& order,
                ZRHttpOutput& out) {
  for (const char* marker : ZRHttpTemplate::kWholeLine) {
    if (ZRHttpTemplate::Find(line, marker) == std::string_view::npos) continue;
    for (const auto& [name, writer] : page.lines)
      if (Same(name, marker)) return writer(out) && !out.Failed();
    return true;
  }
  for (const auto& [name, writer] : page.lines) {
    if (ZRHttpTemplate::Find(line, name) != std::string_view::npos) return writer(out) && !out.Failed();
  }
  for (const std::string& marker : order) {
    size_t at = ZRHttpTemplate::Find(line, marker);
    if (at == std::string_view::npos) continue;
    if (Same(marker, "[[WhoIsResult]]")) {
      std::string rest(line.substr(0, at));
      rest.append(line.substr(at + marker.size()));
      std::string answer;
      for (const auto& [name, value] : page.text)
        if (Same(name, marker)) answer = value;
      return out.Html(rest) && out.Text(answer);
    }
    std::string value = InlineValue(page, marker);
    std::string result;
    size_t from = 0;
    while (at != std::string_view::npos) {
      result.append(line.substr(from, at - from));
      result += value;
      from = at + marker.size();
      at = ZRHttpTemplate::Find(line, marker, from);
    }
    result.append(line.substr(from));
    return out.Html(result);
  }
  return out.Html(line);
}

}  // namespace

size_t ZRHttpTemplate::Find(std::string_view line, std::string_view marker, size_t from) {
  if (marker.empty() || line.size() < marker.size()) return std::string_view::npos;
  for (size_t i = from; i + marker.size() <= line.size(); ++i)
    if (strncasecmp(line.data() + i, marker.data(), marker.size()) == 0) return i;
  return std::string_view::npos;
}

bool ZRHttpTemplate::Render(std::string_view text, const ZRHttpPage& page, ZRHttpOutput& out) {
  std::vector<std::string> order = InlineOrder(page);
  std::string line;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    line.assign(text.substr(pos, next - pos));
    // Text mode: CR LF is read as LF.
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') line.erase(line.size() - 2, 1);
    if (!RenderLine(line, page, order, out)) return false;
    pos = next;
  }
  return out.Flush();
}

// --- output -----------------------------------------------------------------------------------

bool ZRHttpOutput::Html(std::string_view html) {
  if (m_bFailed) return false;
  m_Buffer.append(html.data(), html.size());
  return m_Buffer.size() < kFlush || Flush();
}

bool ZRHttpOutput::Text(std::string_view text) { return Html(ZRHttpEscapeHtml(text)); }

bool ZRHttpOutput::Flush() {
  if (m_bFailed) return false;
  if (m_Buffer.empty()) return true;
  bool ok = m_Sink && m_Sink(m_Buffer);
  m_Buffer.clear();
  if (!ok) m_bFailed = true;
  return ok;
}
