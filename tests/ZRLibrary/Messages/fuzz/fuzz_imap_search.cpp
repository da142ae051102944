// libFuzzer target for SEARCH criteria (ZRImapSearch). The input is read as
// one client command by the command reader; its arguments are parsed as
// criteria and evaluated against two small messages. Checked: parsing ends
// with a result, evaluation is the same twice, and "NOT (criteria)" gives
// the opposite of the criteria. A crash, a hang or a broken property is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ZRImapCommand.h"
#include "ZRImapSearch.h"
#include "ZRImapStringInput.h"

namespace {

struct Message : ZRSearchMessage {
  std::string content;
  int64_t InternalDay() const override { return 20000; }
  std::string_view Content() const override { return content; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string text = "a SEARCH ";
  text.append(reinterpret_cast<const char*>(bytes), size);
  ZRImapStringInput input(text);
  ZRImapCommand command;
  if (ZRImapReader::Read(input, &command, nullptr) != ZRImapRead::kOk) return 0;
  ZRImapSearch search;
  std::string error;
  if (search.Parse(command.args, &error) != ZRImapSearch::Result::kOk) return 0;
  Message messages[2];
  messages[0].sequence = 1;
  messages[0].uid = 7;
  messages[0].size = 100;
  messages[0].flags = 3;
  messages[0].content = "Subject: hello\r\nDate: 5 Mar 2007 10:00 +0000\r\n folded\r\n\r\nbody text\r\n";
  messages[1].sequence = 2;
  messages[1].uid = 9;
  messages[1].size = 5000;
  messages[1].flags = 12;
  messages[1].content = std::string(reinterpret_cast<const char*>(bytes), size);
  ZRImapArg list;
  list.kind = ZRImapArg::Kind::kList;
  list.list = command.args;
  ZRImapArg notWord;
  notWord.text = "NOT";
  ZRImapSearch negated;
  bool negatable = !command.args.empty() && negated.Parse({notWord, list}, nullptr) == ZRImapSearch::Result::kOk;
  for (const Message& m : messages) {
    bool once = search.Matches(m, 2, 9);
    if (search.Matches(m, 2, 9) != once) abort();
    if (negatable && negated.Matches(m, 2, 9) == once) abort();
  }
  return 0;
}
