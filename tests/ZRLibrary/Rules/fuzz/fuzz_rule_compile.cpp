// libFuzzer target for the message-rule compiler: the input is a rules
// file. Whatever it holds, the compile ends with a known status; a rule
// that compiles prints a canonical text that compiles again to the same
// text (so the printer and the parser agree on every tree the parser can
// build), and runs on a small message without a crash.
//
// Its files go under $TMPDIR (a tmpfs such as /dev/shm keeps it fast).
//
// Not part of the normal build (it needs clang). Build by hand from the top
// folder, with the suite built in build/ (scripts/build):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address \
//     $(for d in ZRPlatform ZRLibRtl ZRLibTrace ZRShare ZRLibPrf ZRLibrary \
//         ZRLibrary/{Base,Files,Data,Threads,Service,Settings,Tables,Net,Messages,Rules}; do echo -I$d; done) \
//     tests/ZRLibrary/Rules/fuzz/fuzz_rule_compile.cpp ZRLibrary/Rules/*.cpp build/libZRLibrary.a \
//     -Lbuild/bin -lZRLibTrace -lZRShare -lZRLibPrf -lZRLibRtl -Wl,-rpath,$PWD/build/bin \
//     -o /tmp/fuzz_rule_compile
//   TMPDIR=/dev/shm ZR_HOME=$(mktemp -d) ZR_SYSROOT=$(mktemp -d) /tmp/fuzz_rule_compile -max_total_time=60 \
//     tests/ZRLibrary/Rules/fuzz/corpus/fuzz_rule_compile
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "ZRGlobalSmtp.h"
#include "ZRRuleKeywordList.h"
#include "ZRRuleProgram.h"
#include "ZRRuleSyntaxMessages.h"

// A syntax error writes two daily-log lines: dropped here, so a long run
// does not fill the disk.
extern "C" void WriteLogDll(const char*, int, const char*, const char*, ...) {}

namespace {

std::string Folder() {
  static const std::string folder = [] {
    const char* base = getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/fuzz_rule_compile.XXXXXX";
    if (!mkdtemp(name.data())) abort();
    return name;
  }();
  return folder;
}

void Write(const std::string& path, const void* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
}

// Keyword lists that find nothing and take nothing: a run never depends on
// what earlier runs added, and no run writes a keyword table file.
class NoKeywords : public ZRRuleKeywordList {
 public:
  bool Check(const char*) override { return false; }
  bool Add(const char*) override { return false; }
};

bool KnownStatus(const char* status) {
  if (!*status) return true;
  size_t count = 0;
  const ZRRuleSyntaxMessage* messages = ZRRuleSyntaxMessages(&count);
  for (size_t i = 0; i < count; ++i) {
    if (std::string(status) == messages[i].text) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string rules = Folder() + "/input.rules";
  Write(rules, data, size);
  ZRRuleProgram program;
  if (!program.Compile(rules.c_str())) {
    if (!KnownStatus(program.GetStatus())) abort();
    return 0;
  }
  const std::string printed = program.GetPrintText();
  Write(rules, printed.data(), printed.size());
  ZRRuleProgram again;
  if (!again.Compile(rules.c_str()) || again.GetPrintText() != printed) abort();

  // Run it on a message that is written afresh each time (a rule may
  // delete it). The mailbox root and the spool folders lie under a plain
  // file, so moves, copies, forwards and replies fail without leaving
  // files behind (and the templates are never found).
  static const bool settings = [] {
    ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
    const std::string nowhere = Folder() + "/input.rules";
    smtp->m_Pop3Directory = nowhere + "/Pop3Mail";
    smtp->m_IncomingDirectory = nowhere + "/Incoming";
    smtp->m_ReceivedDirectory = nowhere + "/Received";
    smtp->m_TemplateDirectory = nowhere + "/Template";
    smtp->m_CountFilename = Folder() + "/Count.dat";
    static NoKeywords none;
    ZRRuleSetKeywords(ZRRuleKeywordKind::kFriends, &none);
    ZRRuleSetKeywords(ZRRuleKeywordKind::kSpammers, &none);
    return true;
  }();
  (void)settings;
  const std::string message = Folder() + "/20240101000000000000001.in";
  const char text[] =
      "From: Bob <bob@example.org>\r\nSubject: hello\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b\r\nContent-Disposition: attachment; filename=\"a.pif\"\r\n"
      "\r\nAAAA\r\n--b--\r\n";
  Write(message, text, sizeof text - 1);
  ZRRuleContext context;
  context.address = "alice@example.org";
  context.loadSize = 1024;
  again.Execute(message.c_str(), &context);
  return 0;
}
