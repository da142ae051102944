// ZRImapFetchItems: the data items of an IMAP FETCH (RFC 3501 section 9,
// "fetch-att" and the macros ALL, FAST and FULL), and the header pieces
// they serve.
//
// ParseFetchItems reads the items by recursive descent over the grammar:
//   fetch    = "ALL" / "FAST" / "FULL" / fetch-att / "(" fetch-att *(SP fetch-att) ")"
//   fetch-att = "ENVELOPE" / "FLAGS" / "INTERNALDATE" / "UID" / "RFC822"
//            [".HEADER" / ".SIZE" / ".TEXT"] / "BODY" ["STRUCTURE"] /
//            "BODY" [".PEEK"] section [partial]
//   section  = "[" [part *("." part) ["." text] / text] "]", where text is
//            HEADER, HEADER.FIELDS [.NOT] SP "(" astring *(SP astring) ")",
//            TEXT, or (after a part path only) MIME
//   partial  = "<" number "." nz-number ">"
// Words compare without case; field names are astrings (atom or quoted)
// and are only ever field names, never items, so "X-ALLOW" or "X-TUID" in
// a field list add nothing. Every item keeps its own partial window. Items
// come out in the client's order; a macro expands in place.
//
// The served bytes are byte ranges of the stored file: HEADER runs through
// the blank line that ends the header (HeaderEnd), TEXT is the rest, and
// HEADER.FIELDS(.NOT) picks whole fields, continuation lines included
// (FilterFields), followed by the blank line.
//
// The fields message lists ask for (KeptFieldNames: From, To, Cc, Subject,
// Date, Message-ID, References and the rest of a desktop client's list
// view) can be kept per message (KeptFields: those fields of the header,
// whole, in the header's order). A field list whose every name is one of
// them (KeptFieldsCover) is answered from the kept text exactly as from
// the header: filtering keeps whole fields in order, so picking from the
// picked fields gives the same bytes.
//
// Pure functions of their input; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ZRImapFetchItem {
  enum class Kind {
    kUid,
    kFlags,
    kInternalDate,
    kSize,           // RFC822.SIZE
    kEnvelope,
    kBodyStructure,
    kBody,           // BODY without a section: the structure without extensions
    kSection,        // BODY[...] and BODY.PEEK[...]
    kRfc822,         // BODY[] under its own name, sets \Seen
    kRfc822Header,   // BODY.PEEK[HEADER] under its own name
    kRfc822Text,     // BODY[TEXT] under its own name, sets \Seen
  };
  enum class Text { kWhole, kHeader, kHeaderFields, kHeaderFieldsNot, kText, kMime };

  Kind kind = Kind::kUid;
  bool peek = false;
  std::string part;                 // "1.2", "" for the message itself
  Text text = Text::kWhole;
  std::vector<std::string> fields;  // of HEADER.FIELDS(.NOT)
  bool partial = false;
  uint32_t origin = 0;
  uint32_t length = 0;

  // The item's name in the response: "UID", "RFC822.TEXT",
  // "BODY[1.HEADER.FIELDS (Subject)]<0>" (a partial names its origin only).
  std::string ResponseName() const;
  // True for the items that set \Seen when read (BODY[...], RFC822,
  // RFC822.TEXT).
  bool SetsSeen() const;
  // True when the item serves bytes of the message (a literal).
  bool IsSection() const { return kind == Kind::kSection || kind == Kind::kRfc822 || kind == Kind::kRfc822Header || kind == Kind::kRfc822Text; }
  // For IsSection items: the part path and the range the MIME parser's
  // SectionRange names ("" the file, "2.MIME", "HEADER", "1.TEXT"; the
  // header for HEADER.FIELDS).
  std::string RangeSection() const;
  // True when the range needs the MIME tree (a part path); the file's own
  // header and text are found without it.
  bool NeedsParts() const { return IsSection() && !part.empty(); }
};

// Parses the FETCH items text ("FAST", "(UID BODY.PEEK[]<0.100>)"). False
// with a short reason in *error for anything the grammar refuses.
bool ParseFetchItems(std::string_view text, std::vector<ZRImapFetchItem>* items, std::string* error);

// The offset just past the blank line that ends the header at the start of
// data; data.size() when it has none. A blank line is an empty line (LF or
// CR LF).
size_t ZRImapHeaderEnd(std::string_view data);

// The header's fields named in names (not named, with notIn), each whole
// with its continuation lines, in the header's order, then a blank line;
// with notIn, of a header without its blank line (a message that is all
// header), the fields as stored and no blank line (RFC 3501 6.4.5).
// Names compare without case; a field's name is the text before its ':'
// with trailing blanks removed.
std::string ZRImapFilterFields(std::string_view header, const std::vector<std::string>& names, bool notIn);

// The names of the fields kept per message.
const std::vector<std::string>& ZRImapKeptFieldNames();
// The kept fields of a header (FilterFields of KeptFieldNames: the fields
// and a blank line).
std::string ZRImapKeptFields(std::string_view header);
// True when every name of a HEADER.FIELDS list is a kept field (without
// regard to case): FilterFields over the kept text then answers the same as
// over the whole header.
bool ZRImapKeptFieldsCover(const std::vector<std::string>& names);
