// libFuzzer target for reading IMAP commands (ZRImapReader) and message
// sets (ParseUID, CheckUID). The input is read as a client's stream, command
// after command, until it ends. Checked: every command has a tag of 1 to 64
// characters and an upper-case name; a quoted string holds no CR, LF or NUL;
// no command reads more than the reader's bound; a parsed message set
// contains its own ends. A crash, a hang or a broken property is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ZRImapCommand.h"
#include "ZRImapStringInput.h"

namespace {

void CheckArg(const ZRImapArg& arg) {
  if (arg.kind == ZRImapArg::Kind::kList) {
    for (const ZRImapArg& item : arg.list) CheckArg(item);
    return;
  }
  if (arg.kind == ZRImapArg::Kind::kString && !arg.literal &&
      arg.text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    abort();
  if (arg.kind == ZRImapArg::Kind::kAtom && arg.text.empty()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  ZRImapStringInput input(text);
  for (int guard = 0; guard < 100000; ++guard) {
    ZRImapCommand command;
    ZRImapRead r = ZRImapReader::Read(input, &command, nullptr);
    // The session closes where the reader gives up on the stream.
    if (r == ZRImapRead::kClosed || r == ZRImapRead::kBadClose) break;
    if (r != ZRImapRead::kOk) continue;
    if (command.tag.empty() || command.tag.size() > ZRImapReader::kMaxTag) abort();
    for (char c : command.name)
      if (c >= 'a' && c <= 'z') abort();
    size_t total = 0;
    for (const ZRImapArg& arg : command.args) {
      CheckArg(arg);
      total += arg.text.size();
    }
    if (command.name != "APPEND" && total > ZRImapReader::kMaxCommand) abort();
    for (const ZRImapArg& arg : command.args) {
      ZRImapSet set;
      if (arg.kind != ZRImapArg::Kind::kAtom || !ParseUID(arg.text, &set)) continue;
      for (const ZRImapRange& range : set) {
        if (range.low != kZRImapStar && !CheckUID(set, range.low, 100)) abort();
        if (range.high != kZRImapStar && !CheckUID(set, range.high, 100)) abort();
      }
    }
  }
  return 0;
}
