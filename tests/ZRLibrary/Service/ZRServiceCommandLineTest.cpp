// The command line both service programs run: the order in which the
// tables are searched, the banners, what a tool reads before or after its
// banner, a missing argument, an unknown word, and a service switch whose
// service is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZRService.h"
#include "ZRServiceCommandLine.h"

namespace {

ZRService* DemoService() {
  static ZRService* service = new ZRService("zrcmdline", "zrcmdline", "zrcmdline Service", 0);
  return service;
}

void Prepare(int load) { printf("[read %d]", load); }
int RestartDelay() { return 0; }
void Usage(FILE* out) { fprintf(out, "Demo usage\r\n"); }
int Echo(int argc, char** argv) {
  printf("[echo %s]", argc > 2 ? argv[2] : "-");
  return 0;
}
int Fails(int, char**) { return 1; }

constexpr ZRCommandSwitch kTools[] = {
    {"echo", 1, "Demo - Echo\r\n", 0, false, &Echo},
    {"before", 0, "Demo - Before\r\n", 2, true, &Echo},
    {"after", 0, "Demo - After\r\n", 3, false, &Echo},
    {"stop", 0, "shadowed by the service switch\r\n", 0, false, &Fails},
    {"help", 0, "shadowed by nothing: tools come before the tail\r\n", 0, false, &Fails},
};

constexpr ZRServiceCommandLine::Program kDemo = {
    "Demo Service", "Demo Service", "9.9", &DemoService, &Prepare, &RestartDelay, &Usage, kTools,
};

int RunWords(std::vector<std::string> words, std::string* out, std::string* err) {
  words.insert(words.begin(), "demo");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = ZRServiceCommandLine::Run(kDemo, int(argv.size()), argv.data());
  fflush(stdout);
  fflush(stderr);
  *out = testing::internal::GetCapturedStdout();
  *err = testing::internal::GetCapturedStderr();
  return code;
}

TEST(ZRServiceCommandLine, SwitchesBannersAndReads) {
  setenv("ZR_SERVICE_BACKEND", "local", 1);
  const struct {
    std::vector<std::string> words;
    int code;
    const char* out;
    const char* err = "";  // null: the service manager's own words, not looked at
  } cases[] = {
      {{"-echo", "x"}, 0, "Demo - Echo\r\n[echo x]"},
      // Its argument is missing: a usage error, nothing done.
      {{"/ECHO"}, 1, "", "Demo Service -echo needs 1 argument (-help shows them)\r\n"},
      {{"-before"}, 0, "[read 2]Demo - Before\r\n[echo -]"},
      {{"xAfter"}, 0, "Demo - After\r\n[read 3][echo -]"},
      {{"-version"}, 0, "Version: 9.9\r\nDate:    Tue Apr 27 19:20 2010\r\nBuild:   1780\r\n"},
      {{"-help"}, 1, "shadowed by nothing: tools come before the tail\r\n"},
      // A word that is no switch starts nothing: the usage on stderr.
      {{"-hlep"}, 1, "", "Demo Service - unknown command word '-hlep'\r\n\r\nDemo usage\r\n"},
      {{"bogus", "x"}, 1, "", "Demo Service - unknown command word 'bogus'\r\n\r\nDemo usage\r\n"},
      {{""}, 1, "", "Demo Service - unknown command word ''\r\n\r\nDemo usage\r\n"},
      // A service switch comes first; this service is not installed.
      {{"-stop"}, 1, "Demo Service - Stopping...\r\n", nullptr},
      {{"-Pause"}, 1, "Demo Service - Pausing...\r\n", nullptr},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(RunWords(c.words, &out, &err), c.code) << c.words[0];
    EXPECT_EQ(out, c.out) << c.words[0];
    if (c.err) {
      EXPECT_EQ(err, c.err) << c.words[0];
    }
  }
  auto find = [](const char* word) { return ZRServiceCommandLine::Find(kDemo, word); };
  EXPECT_EQ(find("-install")->action, find("/installstart")->action);
  EXPECT_EQ(find("-Uninstall")->action, find("-stopremove")->action);
  EXPECT_EQ(find("install"), nullptr);  // "nstall"
  EXPECT_EQ(find(""), nullptr);
  unsetenv("ZR_SERVICE_BACKEND");
}

}  // namespace
