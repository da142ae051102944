// A reply's subject, thread fields and quoted text (see ZRHttpWebMailReply.h).
#include "ZRHttpWebMailReply.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "ZRHtmlSanitiser.h"
#include "ZRImapEnvelope.h"
#include "ZRMailAttachments.h"
#include "ZRMailItem.h"
#include "ZRMailParser.h"
#include "ZRRtlCharset.h"

namespace {

// Blanks are space and tab only. The result is a copy, so DecodedHeader can hand back text from
// its local buffer.
std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// The "<...>" message ids of a field, in order.
std::vector<std::string> MessageIds(std::string_view field) {
  // An id with a blank, a control character or a second "<" inside is dropped whole, and the scan
  // goes on after its ">": "<a b> <c@d>" gives only "<c@d>". A "<" that is never closed ends the
  // scan, keeping the ids found so far.
  std::vector<std::string> ids;
  size_t at = 0;
  while ((at = field.find('<', at)) != std::string_view::npos) {
    size_t end = field.find('>', at + 1);
    if (end == std::string_view::npos) break;
    std::string_view id = field.substr(at, end - at + 1);
    // The brackets count, so an empty "<>" (size 2) is no id.
    bool clean = id.size() > 2;
    for (char c : id.substr(1, id.size() - 2))
      if (static_cast<unsigned char>(c) <= 0x20 || c == '<' || c == 0x7f) clean = false;
    if (clean) ids.emplace_back(id);
    at = end + 1;
  }
  return ids;
}

// The first leaf of the tree with the media subtype (text/<subtype>).
const ZRMailItem* FirstText(const ZRMailItem* root, const char* subtype) {
  // A depth-first walk with its own stack instead of recursion. The root is dereferenced at once,
  // so it must not be null.
  std::vector<const ZRMailItem*> stack{root};
  while (!stack.empty()) {
    const ZRMailItem* node = stack.back();
    stack.pop_back();
    if (!node->GetChild()) {
      if (node->IsText() && strcasecmp(node->GetMediaSubtype().c_str(), subtype) == 0) return node;
      // A text leaf without a subtype counts as plain text, never as HTML.
      if (strcmp(subtype, "plain") == 0 && node->IsText() && node->GetMediaSubtype().empty()) return node;
      continue;
    }
    std::vector<const ZRMailItem*> children;
    for (const ZRMailItem* child = node->GetChild(); child; child = child->GetNext()) children.push_back(child);
    // Pushed in reverse so that the first child is on top and leaves are met in message order;
    // pushed forwards, the last alternative would win.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return nullptr;
}

// A line of the quoted text: control characters (a stray CR among them)
// would break it, tabs stay.
std::string QuotedLine(std::string_view line) {
  // The unsigned comparison keeps the bytes of multi-byte UTF-8 characters, which are negative
  // where char is signed.
  std::string out;
  for (char c : line)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
  return out;
}

}  // namespace

std::string ZRHttpWebMailReply::Address(std::string_view message, std::string_view field) {
  std::string value;
  if (!ZRImapEnvelope::FindField(message, field, value)) return {};
  for (const ZRImapEnvelope::Address& a : ZRImapEnvelope::ParseAddressList(value)) {
    // Group markers and entries without a local part are passed over, so the first real mailbox
    // may be a group's member. Without a host the bare local part is returned.
    if (a.groupStart || a.groupEnd || a.mailbox.empty()) continue;
    return a.host.empty() ? a.mailbox : a.mailbox + "@" + a.host;
  }
  return {};
}

namespace {

// The mailboxes of a header field as local-part@domain, in order.
std::vector<std::string> Mailboxes(std::string_view message, std::string_view field) {
  // A missing field and a field that names no mailbox both give an empty list; Recipients relies
  // on this to fall back from Reply-To to From.
  std::vector<std::string> out;
  std::string value;
  if (!ZRImapEnvelope::FindField(message, field, value)) return out;
  for (const ZRImapEnvelope::Address& a : ZRImapEnvelope::ParseAddressList(value)) {
    if (a.groupStart || a.groupEnd || a.mailbox.empty()) continue;
    out.push_back(a.host.empty() ? a.mailbox : a.mailbox + "@" + a.host);
  }
  return out;
}

}  // namespace

std::string ZRHttpWebMailReply::Recipients(std::string_view message) {
  std::vector<std::string> mailboxes = Mailboxes(message, "Reply-To");
  if (mailboxes.empty()) mailboxes = Mailboxes(message, "From");
  std::string out;
  std::vector<std::string> taken;
  for (const std::string& mailbox : mailboxes) {
    // An address no SMTP path can carry (RFC 5321 4.5.3.1.3), or one the
    // form's list would split or misread (a separator, an angle bracket, a
    // line end), is left out rather than cut.
    if (mailbox.size() > kMaxAddress || mailbox.find_first_of(std::string_view(",;<>\r\n\0", 7)) != std::string::npos)
      continue;
    bool twice = false;
    for (const std::string& seen : taken) twice = twice || strcasecmp(seen.c_str(), mailbox.c_str()) == 0;
    if (twice) continue;
    // The 2 is for ", " and is counted for the first address as well. The list ends here, so a
    // shorter address further on is not tried either.
    if (out.size() + 2 + mailbox.size() > kMaxRecipients) break;
    taken.push_back(mailbox);
    out += (out.empty() ? "" : ", ") + mailbox;
  }
  return out;
}

// The message's order decides before the order of own: with own {a@x, b@x} and To "b@x, a@x" the
// result is b@x. It is returned in own's spelling, not the header's.
std::string ZRHttpWebMailReply::Sender(std::string_view message, const std::vector<std::string>& own) {
  if (own.empty()) return {};
  for (const char* field : {"To", "Cc"})
    for (const std::string& mailbox : Mailboxes(message, field))
      for (const std::string& address : own)
        if (strcasecmp(address.c_str(), mailbox.c_str()) == 0) return address;
  return own.front();
}

std::string ZRHttpWebMailReply::Subject(std::string_view subject) {
  std::string text = Trimmed(subject);
  // Only "re:" without a gap is recognised: "RE: x" stays as it is, "Re : x" becomes "Re: Re : x".
  // An empty subject gives "Re: ".
  if (text.size() >= 3 && strncasecmp(text.c_str(), "re:", 3) == 0) return text;
  return "Re: " + text;
}

std::string ZRHttpWebMailReply::DecodedHeader(std::string_view value) {
  // The value is decoded in place, so the buffer leaves room for text that grows, and the 64 keeps
  // space for the NUL even when the value is empty.
  std::vector<char> buffer(value.size() * 4 + 64);
  if (!value.empty()) memcpy(buffer.data(), value.data(), value.size());
  buffer[value.size()] = '\0';
  ZRDecodeIsoText(buffer.data(), buffer.size());
  return Trimmed(buffer.data());
}

std::string ZRHttpWebMailReply::ReplySubject(std::string_view message) {
  ZRMailParser parser;
  parser.Parse(message.data(), message.size());
  std::string text = Subject(DecodedHeader(ZRMailAttachments::PartField(parser.GetData(), parser.GetRoot(), "Subject")));
  if (text.size() > kMaxSubject) {
    // text[end] is the first byte cut off, valid because the text is longer than the limit. If a
    // two-byte character sits at 126 and 127, end steps back to 126 and the whole character goes.
    size_t end = kMaxSubject;
    // Back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
  }
  return text;
}

ZRHttpWebMailReply::Thread ZRHttpWebMailReply::ThreadOf(std::string_view message) {
  ZRMailParser parser;
  parser.Parse(message.data(), message.size());
  std::string_view data = parser.GetData();
  const ZRMailItem* root = parser.GetRoot();
  std::vector<std::string> own = MessageIds(ZRMailAttachments::PartField(data, root, "Message-ID"));
  Thread thread;
  if (own.empty()) return thread;
  thread.inReplyTo = own.front();
  std::vector<std::string> ids = MessageIds(ZRMailAttachments::PartField(data, root, "References"));
  if (ids.empty()) {
    // Several ids in In-Reply-To do not tell which one is the parent, so then the thread starts
    // with the answered message alone.
    std::vector<std::string> parent = MessageIds(ZRMailAttachments::PartField(data, root, "In-Reply-To"));
    if (parent.size() == 1) ids = parent;
  }
  ids.push_back(thread.inReplyTo);
  // The oldest ids give way first; the first and the last stay.
  size_t length = 0;
  // One separator is counted per id, one more than the joined text holds.
  for (const std::string& id : ids) length += id.size() + 1;
  // Two ids are kept even when they alone pass the limit. The size of ids[1] has to be taken off
  // before the erase moves the next id into its place.
  while (ids.size() > 2 && length > kMaxReferences) {
    length -= ids[1].size() + 1;
    ids.erase(ids.begin() + 1);
  }
  for (const std::string& id : ids) thread.references += (thread.references.empty() ? "" : " ") + id;
  return thread;
}

std::string ZRHttpWebMailReply::QuotedText(std::string_view message) {
  ZRMailParser parser;
  parser.Parse(message.data(), message.size());
  std::string_view data = parser.GetData();
  const ZRMailItem* root = parser.GetRoot();
  std::string text;
  // A plain part that is found settles the choice even if its body is empty; the HTML part is
  // looked at only when there is none.
  if (const ZRMailItem* plain = FirstText(root, "plain")) {
    text = ZRHtmlSanitiser::ToUtf8(ZRMailAttachments::Body(data, plain), plain->GetCharSet());
  } else if (const ZRMailItem* html = FirstText(root, "html")) {
    text = ZRHtmlSanitiser::Text(ZRMailAttachments::Body(data, html), html->GetCharSet());
  }
  // The limit applies after conversion, to the UTF-8 bytes, and leaves out the quote marks and
  // line ends added below.
  if (text.size() > kMaxQuoted) text.resize(kMaxQuoted);
  std::string sender = DecodedHeader(ZRMailAttachments::PartField(data, root, "From"));
  // Decoding can bring control characters into the name; QuotedLine removes them so that this
  // stays one line.
  std::string out = (sender.empty() ? std::string("The sender") : QuotedLine(sender)) + " wrote:\r\n";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    // This text hides the outer one only inside the loop body; line still points into the outer
    // text, which must not change while the loop runs.
    std::string text = QuotedLine(line);
    // An already quoted line gets a bare ">", so "> hi" becomes ">> hi", and an empty line gets no
    // trailing blank.
    out += text.empty() || text.front() == '>' ? ">" : "> ";
    out += text;
    out += "\r\n";
  }
  return out;
}

// An empty folder is allowed and stands for the mailbox itself: "" and "5" give "\n5\n".
std::string ZRHttpWebMailReply::AnsweredText(std::string_view folder, std::string_view message) {
  for (std::string_view name : {folder, message})
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return "";
  if (message.empty()) return "";
  return std::string(folder) + "\n" + std::string(message) + "\n";
}

bool ZRHttpWebMailReply::ParseAnswered(std::string_view text, std::string* folder, std::string* message) {
  size_t first = text.find('\n');
  if (first == std::string_view::npos) return false;
  size_t second = text.find('\n', first + 1);
  // The second line feed must be the last byte: "INBOX\n5\n" has them at 5 and 7 with size 8.
  // Extra lines or a missing end refuse the text.
  if (second == std::string_view::npos || second + 1 != text.size()) return false;
  std::string_view f = text.substr(0, first), m = text.substr(first + 1, second - first - 1);
  // Running the names through the writer applies its rules here too, refusing CR, NUL and an empty
  // message name. The outputs are set only after this, so a failure leaves them untouched.
  if (AnsweredText(f, m).empty()) return false;
  *folder = f;
  *message = m;
  return true;
}
