// The folder table of web mail (see ZRHttpWebMailList.h).
#include "ZRHttpWebMailList.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <strings.h>
#include <vector>

#include "ZRDirList.h"
#include "ZRFile.h"
#include "ZRGlobalPop3.h"
#include "ZRHttpRequest.h"
#include "ZRMailStore.h"
#include "ZRRtlCharset.h"
#include "ZRRtlDate.h"
#include "ZRSys.h"

namespace {

// Builds the HTML of a mail folder and passes it piece by piece to a sink; a false from the sink
// stops the writing. Write takes the names from ListingOf, lets PageOf choose a range, reads the
// headers of just those files with ReadSummary and turns each into a row with MessageRow. In mode
// 2 the rows carry checkboxes, so they need the form that WriteFormStart opens and WriteFormEnd
// closes, with the buttons of WriteMenuButtons inside it. The listings kept in g_kept are shared
// between threads under g_keptLock.
std::string Decoded(const std::string& text) {
  std::vector<char> buffer(text.size() * 4 + 64);
  // Decoding works in place, so the buffer starts with the text and its closing NUL; the spare
  // room is for text that grows.
  memcpy(buffer.data(), text.c_str(), text.size() + 1);
  ZRDecodeIsoText(buffer.data(), buffer.size());
  return buffer.data();
}

// The conversion rewrites the buffer in place. A date text over 127 characters is cut before it is
// converted.
std::string DateText(const std::string& text) {
  char buffer[128] = {};
  snprintf(buffer, sizeof buffer, "%s", text.c_str());
  ZRCnvTimeToText(buffer, sizeof buffer);
  return buffer;
}

// Text of blanks alone gives "". For " ab " first is 1 and last is 2, so two characters are kept.
std::string Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// One image-button of the form: field name, value, icon, check, label.
struct Button {
  // The initializers below follow this order: the value comes before the field name.
  const char* value;
  const char* name;
  // A pointer to a member, resolved against the settings when the button is written, so the table
  // holds no copy of the icon's path.
  std::string ZRGlobalPop3::*icon;
  // Goes unescaped between the double quotes of onclick, after "return", so it may hold single
  // quotes but no double ones.
  const char* check;
  const char* label;
};

// The buttons appear on the page in this order.
const Button kButtons[] = {
    {"mail", "SHOWMAIL", &ZRGlobalPop3::m_HttpIconMail, "validateOneChoice(this.form,'show')", "Show Mail"},
    {"text", "SHOWTEXT", &ZRGlobalPop3::m_HttpIconText, "validateOneChoice(this.form,'show')", "Show Text"},
    {"spam", "SPAMMAIL", &ZRGlobalPop3::m_HttpIconSpam, "validateMultipleChoices(this.form,'put in spam')",
     "Put Mail In Spam"},
    {"delete", "DELETEMAIL", &ZRGlobalPop3::m_HttpIconDel, "validateMultipleChoices(this.form,'delete')",
     "Delete Mail"},
    {"reply", "REPLYMAIL", &ZRGlobalPop3::m_HttpIconReply, "validateOneChoice(this.form,'reply')", "Reply Mail"},
};

// One of the five links of a message row in the other modes.
struct Link {
  const char* action;  // after "?", or null for the message itself
  bool moves;          // takes the message away: wants the token
  std::string ZRGlobalPop3::*target;
  std::string ZRGlobalPop3::*icon;
  const char* alt;
};

// The two entries with moves set become small POST forms in MessageRow, the rest plain links. The
// action is written into the address as it stands, so it must need no escaping.
const Link kLinks[] = {
    {nullptr, false, &ZRGlobalPop3::m_HttpTargetMail, &ZRGlobalPop3::m_HttpIconMail, "Mail"},
    {"text", false, &ZRGlobalPop3::m_HttpTargetText, &ZRGlobalPop3::m_HttpIconText, "Text"},
    {"spam", true, &ZRGlobalPop3::m_HttpTargetSpam, &ZRGlobalPop3::m_HttpIconSpam, "Spam"},
    {"delete", true, &ZRGlobalPop3::m_HttpTargetDel, &ZRGlobalPop3::m_HttpIconDel, "Delete"},
    {"reply", false, &ZRGlobalPop3::m_HttpTargetReply, &ZRGlobalPop3::m_HttpIconReply, "Reply"},
};


std::string FolderRow(const ZRGlobalPop3& s, const std::string& name) {
  // Encoded for the URL first, then escaped for the attribute. The visible text is escaped only,
  // or the user would see percent codes. The '/' put after the address makes relative links on the
  // folder's page resolve inside that folder.
  std::string href = ZRHttpEscapeHtml(ZRHttpEncodeUrl(name));
  std::string text = ZRHttpEscapeHtml(name);
  // The folder opens where its list stood (a frame named after the folder
  // would be a new window).
  return "<TR><TD><a href=\"" + href + "/\" target=\"_self\"><img src=\"" + ZRHttpEscapeHtml(s.m_HttpIconMail) +
         "\" alt=\"Folder\"></a>\r\n</TD><td>Folders</td><TD>&nbsp;</TD><TD><a href=\"" + href + "/\">" + text +
         "</a></TD><TD>&nbsp;</TD></TR>\r\n";
}

std::string MessageRow(const ZRGlobalPop3& s, const ZRMailStore::Message& m, int number,
                       const ZRHttpWebMailList::Summary& summary, int mode, const std::string& token) {
  std::string href = ZRHttpEscapeHtml(ZRHttpEncodeUrl(m.name));
  std::string row = "<TR><td>";
  if (mode == 2) {
    char field[32];
    // Four digits are the minimum, not a limit: 7 gives "QVNAME0007" and 12345 gives
    // "QVNAME12345". Ticked looks for the prefix alone, and the message is known by the value, so
    // the number just keeps the names apart.
    snprintf(field, sizeof field, "QVNAME%04d", number);
    row += std::string("<input type=\"checkbox\" name=\"") + field + "\" value=\"" + ZRHttpEscapeHtml(m.name) + "\">\r\n";
  } else {
    for (const Link& link : kLinks) {
      // With a null action the query is empty and the link opens the message itself.
      std::string query = link.action ? std::string("?") + link.action : std::string();
      std::string target = ZRHttpEscapeHtml(s.*link.target);
      std::string image = "<img src=\"" + ZRHttpEscapeHtml(s.*link.icon) + "\" alt=\"" + link.alt + "\">";
      if (!link.moves) {
        row += "<a href=\"" + href + query + "\" target=\"" + target + "\">" + image + "</a>\r\n";
        continue;
      }
      // Moving a message is a POST with the session's token: a small form
      // whose image is its button.
      row += "<form class=\"inline\" method=\"post\" action=\"" + href + query + "\" target=\"" + target +
             "\"><input type=\"hidden\" name=\"QVTOKEN\" value=\"" + ZRHttpEscapeHtml(token) +
             "\"><input type=\"image\" src=\"" + ZRHttpEscapeHtml(s.*link.icon) + "\" alt=\"" + link.alt +
             "\"></form>\r\n";
    }
  }
  // These cells are the same in both kinds of row: the sender links to the message, the subject to
  // its text view. With the first cell they make five, the column count Write gives to PageRow.
  row += "</td><td>" + ZRHttpEscapeHtml(summary.date) + "</td><td><a href=\"" + href + "\" target=\"" +
         ZRHttpEscapeHtml(s.m_HttpTargetMail) + "\">" + ZRHttpEscapeHtml(summary.from) + "</a></td>\r\n<td><a href=\"" + href +
         "?text\" target=\"" + ZRHttpEscapeHtml(s.m_HttpTargetText) + "\">" + ZRHttpEscapeHtml(summary.subject) +
         "</a></td>\r\n<td>" + std::to_string(ZRHttpWebMailList::SizeInKb(summary.size)) + "&nbsp;Kb</td></TR>\r\n";
  return row;
}

}  // namespace

ZRHttpWebMailList::Summary ZRHttpWebMailList::ReadSummary(const std::string& path) {
  Summary summary;
  ZRFile file;
  // A file that cannot be opened, such as one moved away since the listing, gives an empty summary
  // of size 0; its row is still written.
  if (!file.FileOpen(path.c_str(), "rb", false)) return summary;
  int64_t size = file.GetSize();
  summary.size = size > 0 ? uint64_t(size) : 0;
  // At most kHeaderLimit bytes are read, whatever the size of the message, and the string is then
  // cut to what arrived. Header lines past that limit are not seen.
  std::string text(kHeaderLimit, '\0');
  text.resize(file.FileGet(reinterpret_cast<unsigned char*>(text.data()), text.size()));
  file.FileCloseSafe();

  struct Field {
    const char* name;
    std::string* value;
  } fields[] = {{"From:", &summary.from}, {"To:", &summary.to}, {"Date:", &summary.date},
                {"Subject:", &summary.subject}};
  // The value that a folded line would continue, or null when the header line before it is not one
  // of the four.
  std::string* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first empty line ends the header, so text in the body that looks like a header is not
    // taken.
    if (line.empty()) break;
    // A folded line is joined with one space: "Subject: a" followed by "  b" gives "a b".
    if (line[0] == ' ' || line[0] == '\t') {
      if (current) *current += " " + Trimmed(line);
      continue;
    }
    // Without this reset, the folded lines of a header that is not wanted would be added to the
    // last wanted one.
    current = nullptr;
    for (Field& field : fields) {
      size_t n = strlen(field.name);
      // Names match without case, and the first line with a value wins: a second "Subject:" is
      // passed over once the subject is filled.
      if (line.size() >= n && strncasecmp(line.data(), field.name, n) == 0 && field.value->empty()) {
        *field.value = Trimmed(line.substr(n));
        current = field.value;
        break;
      }
    }
  }
  // Decoded after the folded lines are joined, so that each value is handled as one text.
  summary.from = Decoded(summary.from);
  summary.to = Decoded(summary.to);
  summary.subject = Decoded(summary.subject);
  if (!summary.date.empty()) summary.date = DateText(summary.date);
  return summary;
}

// Rounds down but shows at least 1: 0 and 1023 give 1, 1536 gives 1, 2048 gives 2.
uint64_t ZRHttpWebMailList::SizeInKb(uint64_t size) { return size < 1024 ? 1 : size / 1024; }

ZRHttpWebMailList::Page ZRHttpWebMailList::PageOf(size_t total, std::string_view asked) {
  Page page;
  page.total = total;
  // Rounds up, and an empty folder still has one page. If a page held 50, 120 messages would make
  // (120 + 49) / 50 = 3 pages.
  page.pages = total == 0 ? 1 : (total + kPageSize - 1) / kPageSize;
  // Digits only; a number past any page is the last page, so the sum
  // stops growing once it passes the page count.
  size_t number = 0;
  bool whole = !asked.empty();
  for (char c : asked) {
    if (c < '0' || c > '9') whole = false;
    // With 3 pages, "999" stops at 9, which the min below turns into 3; a long run of digits
    // therefore cannot overflow.
    if (whole && number <= page.pages) number = number * 10 + size_t(c - '0');
  }
  // An empty text, "0" and "2x" all lead to page 1.
  page.number = !whole || number == 0 ? 1 : std::min(number, page.pages);
  // first counts from 0 and end is one past the last message: at 50 a page, page 3 of 120 messages
  // runs from 100 to 120. For an empty folder both are 0.
  page.first = (page.number - 1) * kPageSize;
  page.end = std::min(total, page.first + kPageSize);
  return page;
}

// The text from href goes into the attribute unescaped, so the caller must supply it ready for
// HTML. The message numbers shown count from 1, hence first + 1, while end already equals the last
// number.
std::string ZRHttpWebMailList::PageRow(const Page& page, const std::function<std::string(size_t)>& href,
                                       int columns) {
  if (page.total == 0) return "";
  std::string row = "<tr class=\"pages\"><td colspan=\"" + std::to_string(columns) + "\">";
  if (page.number > 1) row += "<a href=\"" + href(page.number - 1) + "\" target=\"_self\">Previous</a> ";
  row += "Messages " + std::to_string(page.first + 1) + "-" + std::to_string(page.end) + " of " +
         std::to_string(page.total);
  if (page.number < page.pages) row += " <a href=\"" + href(page.number + 1) + "\" target=\"_self\">Next</a>";
  return row + "</td></tr>\r\n";
}

std::vector<std::string> ZRHttpWebMailList::SubFolders(const std::string& folder) {
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectoryNames(folder, "*", &entries);
  std::vector<std::string> names;
  for (zr::sys::ListedEntry& e : entries)
    if ((e.attributes & zr::sys::kAttributeDirectory) && !(e.attributes & zr::sys::kAttributeReparsePoint) &&
        e.name != "." && e.name != "..")
      names.push_back(std::move(e.name));
  // Sorted without case; names that differ in case alone are then ordered by their bytes, so the
  // order does not depend on how the directory was read.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

namespace {

// A folder's listing with the change stamp it was read under. The listing is shared and const, so
// a request can go on using it after the entry has been dropped.
struct KeptListing {
  std::string folder;
  zr::sys::ChangeStamp stamp;
  std::shared_ptr<const ZRHttpWebMailList::Listing> listing;
};
// Guards g_kept alone. Folders are read without it, so a slow directory does not hold up other
// requests.
std::mutex g_keptLock;
std::list<KeptListing> g_kept;  // the most recently used first

}  // namespace

std::shared_ptr<const ZRHttpWebMailList::Listing> ZRHttpWebMailList::ListingOf(const std::string& folder) {
  zr::sys::ChangeStamp before;
  // A stamp that cannot be had or has not settled counts as none: the folder is then read afresh
  // and the result is not kept.
  bool stamped = zr::sys::FolderChangeStamp(folder, &before) && before.settled;
  if (stamped) {
    std::lock_guard<std::mutex> lock(g_keptLock);
    for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
      if (it->folder != folder) continue;
      if (!it->stamp.SameTime(before)) {
        // The iterator is invalid after the erase, so the loop must end here. Nothing is missed,
        // as a folder has at most one entry.
        g_kept.erase(it);
        break;
      }
      // Moves the entry to the front without copying it, which keeps the list in order of use for
      // the pop_back below.
      g_kept.splice(g_kept.begin(), g_kept, it);
      return it->listing;
    }
  }
  auto listing = std::make_shared<Listing>();
  listing->folders = SubFolders(folder);
  // A null result tells the caller that the folder could not be listed; it is not kept, so the
  // next request tries again.
  if (!ZRMailStore::ListItems(folder, &listing->messages)) return nullptr;
  // Kept only when nothing changed while it was read: the time before
  // had settled and is still the folder's.
  zr::sys::ChangeStamp after;
  if (stamped && zr::sys::FolderChangeStamp(folder, &after) && after.SameTime(before)) {
    std::lock_guard<std::mutex> lock(g_keptLock);
    // Another thread may have read and kept the same folder meanwhile; its entry goes first, so
    // that the folder is not listed twice.
    g_kept.remove_if([&folder](const KeptListing& k) { return k.folder == folder; });
    g_kept.push_front({folder, before, listing});
    // One entry was added, so dropping one is enough; the last is the one unused for longest.
    if (g_kept.size() > kKeptListings) g_kept.pop_back();
  }
  return listing;
}

bool ZRHttpWebMailList::Write(const ZRHttpWebMailSink& sink, const std::string& folder, int mode,
                              const std::string& token, std::string_view asked) {
  const ZRGlobalPop3& s = *ZRGlobalPop3::GetInstance();
  // Names only (no file looked at; links in a message's place left out),
  // kept while the folder does not change, and only the page's own files
  // are read: a page of an inbox of any size costs the same.
  std::shared_ptr<const Listing> listing = ListingOf(folder);
  // Stands in for a folder that could not be listed: the page then shows no rows instead of
  // failing. It is static because listed refers to it.
  static const Listing kEmpty;
  const Listing& listed = listing ? *listing : kEmpty;
  for (const std::string& name : listed.folders) {
    // Hidden folders and names the store does not accept get no link. The folder rows do not
    // depend on the page asked for, so they come first on each page.
    if (name.empty() || name[0] == '.' || !ZRMailStore::IsSafeName(name)) continue;
    if (!sink(FolderRow(s, name))) return false;
  }
  if (!sink("\r\n")) return false;
  const std::vector<ZRMailStore::Item>& messages = listed.messages;
  Page page = PageOf(messages.size(), asked);
  std::string nav = PageRow(page, [](size_t n) { return "?page=" + std::to_string(n); }, 5);
  if (!nav.empty() && !sink(nav)) return false;
  for (size_t at = page.first; at < page.end; ++at) {
    // The listing is walked from its end: with 120 messages, at 0 takes index 119 and at 119 takes
    // index 0. PageOf keeps at below the size, so the subtraction cannot wrap.
    ZRMailStore::Message m = messages[messages.size() - 1 - at].ToMessage();
    Summary summary = ReadSummary(zr::sys::JoinPath(folder, m.name));
    // The number is the one the page row counts with, so the field names run on from page to page.
    if (!sink(MessageRow(s, m, int(at + 1), summary, mode, token))) return false;
  }
  return nav.empty() || sink(nav);
}

// Outside mode 2 there is no form and nothing is written; WriteFormEnd tests the same mode, so the
// two must be called with equal values. The action goes into the attribute unescaped and must be
// ready for HTML.
bool ZRHttpWebMailList::WriteFormStart(const ZRHttpWebMailSink& sink, int mode, const std::string& token,
                                       const char* action) {
  if (mode != 2) return true;
  if (!sink(std::string("<form method=\"POST\" action=\"") + action + "\" name=\"ACTION\" target=\"_self\">\r\n"))
    return false;
  // The same field name as in MessageRow's small forms, so the token arrives alike from both. An
  // empty token leaves the field out.
  return token.empty() || sink("<input type=\"hidden\" name=\"QVTOKEN\" value=\"" + ZRHttpEscapeHtml(token) + "\">\r\n");
}

bool ZRHttpWebMailList::WriteFormEnd(const ZRHttpWebMailSink& sink, int mode) {
  return mode != 2 || sink("</form>\r\n");
}

// Call it between WriteFormStart and WriteFormEnd: the checks use this.form, which is null for a
// button outside a form.
bool ZRHttpWebMailList::WriteMenuButtons(const ZRHttpWebMailSink& sink, int mode) {
  if (mode != 2) return true;
  const ZRGlobalPop3& s = *ZRGlobalPop3::GetInstance();
  if (!sink("<p><table><tr>\r\n")) return false;
  for (const Button& b : kButtons) {
    std::string line = std::string("<th><input type=\"image\" src=\"") + ZRHttpEscapeHtml(s.*b.icon) + "\" value=\"" +
                       b.value + "\" name=\"" + b.name + "\" onclick=\"return " + b.check + ";\">&nbsp;" + b.label +
                       "&nbsp;</th>\r\n";
    if (!sink(line)) return false;
  }
  return sink("</tr></table><p>\r\n");
}
