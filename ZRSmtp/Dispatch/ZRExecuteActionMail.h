// ZRExecuteActionMail: administration by mail: a message delivered to the
// execution mailbox carries an XML document in a part typed
// "Content-Type: text/xml;" (or as its whole body) that adds one row to a
// configuration table of the SMTP program:
//
//   <ovaadmin>                          root, name without case
//     <add dataset="Domains Names"/>    clears the row, names the table
//     <col number="1" value="..."/>     column 1..31 (0 for a bad number)
//   </ovaadmin>
//
// Each child element is read attribute by attribute in order: "dataset"
// names the table (its data-set name, case ignored), "number" sets the
// current column (0..31, else 0; starting at 0 for each element), "value"
// fills the current column; an "add" element first clears all of them, so
// a later "add" discards what came before. Column 0 is the new row's key
// text; the row is added and the other non-empty columns set, then the
// table is saved at once (which tells the other service).
//
// The document is gathered from the message's lines: a "text/xml;"
// Content-Type starts the XML part, another Content-Type or a "------"
// boundary ends it, its part header ends at the first empty line, a
// "Content-Transfer-Encoding: quoted-printable" line after its Content-Type
// decodes the "=XX" escapes and soft line breaks; at most "Message File
// Size Under" characters. The XML is parsed without network, DTD or
// entities (ZRXml).
//
// Whether the sender may do this is decided by the mover before it calls
// ExecuteAction. Nothing is sent back. Log lines "EAM: ...". One object
// per message.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "ZRObject.h"

class ZRExecuteActionMail : public ZRObject {
 public:
  static constexpr int kColumns = 32;

  // The command a document gives.
  struct Command {
    std::string root;
    std::string action;
    std::string dataSet;
    std::array<std::string, kColumns> values;
  };

  ZRExecuteActionMail() = default;
  ~ZRExecuteActionMail() override = default;

  void ExecuteAction(const char* path);

  // The steps, for the action and its tests: the XML text of a message's
  // text (lines as read from a text-mode file), at most capacity bytes;
  // the command of a document (false, logged, for a parse error or a
  // root other than "ovaadmin"); and the row added (false when the table
  // is unknown or refuses the row).
  static std::string GatherXml(std::string_view message, size_t capacity);
  static bool ParseCommand(std::string_view xml, Command* command);
  static bool Apply(const Command& command);
};
