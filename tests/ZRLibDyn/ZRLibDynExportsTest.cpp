// The library exports exactly its 142 functions, under these names.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "ZRTestSupport.h"

namespace {

// Checks that the dynamic symbol table of the built shared library holds exactly a fixed list of
// names, so an export added, dropped or renamed on one side alone fails the test. The list here
// becomes one set, the names nm prints become another, and the two must be equal. Order and
// grouping in the list therefore carry no meaning, and a defined data symbol counts just as a
// function does.
const char* const kExports[] = {
    "LibDynLoaded", "DataServerUnanswered",
    "GetSmtpState", "StartSmtp", "StopSmtp", "GetPop3State", "StartPop3", "StopPop3", "StartRetriever",
    "ConvertToDuration",
    "GetStringProfileValue", "PutStringProfileValue", "GetPop3StringProfileValue", "PutPop3StringProfileValue",
    "GetSmtpStringProfileValue", "PutSmtpStringProfileValue", "GetIntProfileValue", "PutIntProfileValue",
    "GetSmtpIntProfileValue", "PutSmtpIntProfileValue", "GetPop3IntProfileValue", "PutPop3IntProfileValue",
    "GetIntQVProfileValue", "GetPop3IntQVProfileValue", "GetSmtpIntQVProfileValue", "PutPop3IntValue",
    "PutSmtpIntValue", "PutPop3Value", "PutSmtpValue",
    "CheckAdministrator", "CheckUserPassword", "CheckUserAdmin", "ChangeUserPassword", "ChangeUserPasswordChecked",
    "FindSession", "RefreshSession", "RegisterSession", "EndSession", "CryptText",
    "GetDKFilename", "GetDKCount", "GetDKKeyword", "ReLoadDK",
    "GetSUFilename", "GetSUCount", "GetSUEmail", "GetSUUsername", "GetSUReply", "GetSUForward",
    "GetSUNoSpamCheck", "ReLoadSU",
    "GetPUFilename", "GetPUCount", "GetPUUsername", "GetPUPassword", "GetPUMailbox", "GetPUReadOnly", "ReLoadPU",
    "GetPRFilename", "GetPRCount", "GetPRUsername", "GetPRPop3Keep", "GetPRPop3Host", "GetPRPop3Port",
    "GetPRPop3Username", "GetPRPop3Password", "ReLoadPR",
    "GetFKFilename", "GetFKCount", "GetFKKeyword", "ReLoadFK",
    "GetAHFilename", "GetAHCount", "GetAHHost", "ReLoadAH",
    "GetDHFilename", "GetDHCount", "GetDHHost", "ReLoadDH",
    "GetSAFilename", "GetSACount", "GetSAAddress", "GetSACounter", "ReLoadSA",
    "GetDLFilename", "GetDLCount", "GetDLName", "GetDLList", "GetDLUsage", "ReLoadDL",
    "GetIRFilename", "GetIRCount", "GetIROrgName", "GetIROrgID", "GetIRServer", "GetIRStart", "GetIREnd",
    "GetIREmail1", "GetIREmail2", "GetIRCountry", "GetIRCounter", "GetIRAction", "GetIRValidity", "ReLoadIR",
    "GetXFilename", "GetXCount", "GetXCols", "GetXHeader", "GetXSize", "GetXFlag", "GetXPasswordFlag", "GetXText",
    "ReLoadX", "TriggerX",
    "DeleteMessage", "SpamMessage", "LoadMessage", "SendMailMessage", "SendMailHtmlMessage", "SendMailRefusal",
    "CollectMessages",
    "GetWhoIs",
    "MenuButtons", "FormActionStart", "FormActionEnd", "ListMailFiles", "ListLogFiles", "ShowLogFile",
    "ListDataFiles", "ShowDataTable",
    "ShowSettings",
    "ShowMessage", "ShowMessageComplex", "TextMessage", "ExtractMessageComplex", "ExtractMessageAttachment",
    "ShowReplyMessage", "ShowReplyEnable", "SetReplyMessage", "SetReplyEnable", "ShowForwardEmail",
    "SetForwardEmail",
};

// Every symbol the library defines in its dynamic table, by name.
std::set<std::string> DefinedSymbols(const std::string& library) {
  std::set<std::string> names;
  // The single quotes keep a path with spaces one argument for the shell that popen starts.
  // --defined-only leaves out symbols the library merely imports.
  std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty set cannot equal the expected one, so a failed start fails the test instead of
  // passing it.
  if (!pipe) return names;
  char line[1024];
  while (fgets(line, sizeof line, pipe)) {
    char address[64], type[8], name[512];
    // A line such as "0000000000001139 T CryptText" yields CryptText; one with fewer than three
    // fields is skipped. Each width is one below its buffer's size, leaving room for the
    // terminating zero.
    if (sscanf(line, "%63s %7s %511s", address, type, name) == 3) names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(ZRLibDynExports, ExactlyTheFunctionsOfItsBoundary) {
  std::set<std::string> expected(std::begin(kExports), std::end(kExports));
  // A repeated name collapses in the set: 142 entries with one duplicate give 141 and stop the
  // test before nm runs.
  ASSERT_EQ(expected.size(), 142u);
  // nm reads the library as a file, so it must be built before this test runs.
  EXPECT_EQ(DefinedSymbols(std::string(ZR_BUILD_DIR) + "/bin/libZRLibDyn.so"), expected);
}

}  // namespace
