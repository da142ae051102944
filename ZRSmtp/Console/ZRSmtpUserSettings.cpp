// The user-settings console tool (see ZRSmtpUserSettings.h).
#include "ZRSmtpUserSettings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "ZRLocalUsersPop3.h"
#include "ZRPlainTables.h"
#include "ZRTableMatch.h"
#include "ZRTableRegistry.h"

namespace {

constexpr size_t kValueSize = 511;
constexpr size_t kFlagSize = 31;

// The keywords and the length their values are cut to.
struct Keyword {
  const char* word;
  size_t size;
};
constexpr Keyword kKeywords[] = {
    {"mailbox", kValueSize},  {"newmailbox", kValueSize}, {"localuser", kValueSize}, {"localpassword", kValueSize},
    {"readonly", kFlagSize},  {"disabled", kFlagSize},    {"mail", kValueSize},      {"reply", kValueSize},
    {"forward", kValueSize},  {"nospamcheck", kFlagSize}, {"external", kValueSize},  {"port", kFlagSize},
    {"username", kValueSize}, {"password", kValueSize},   {"keep", kFlagSize},       {"ssl", kFlagSize},
};

// Column numbers the tool touches.
constexpr int32_t kPop3User = 0, kPop3Password = 1, kPop3Mailbox = 2, kPop3ReadOnly = 3, kPop3Disabled = 6;
constexpr int32_t kSmtpAddress = 0, kSmtpMailbox = 1;
constexpr int32_t kRetrMailbox = 0, kRetrHost = 2, kRetrUser = 4;

ZRLocalUsersPop3& Pop3() { return ZRTableRegistry::Get<ZRLocalUsersPop3>(); }
ZRLocalUsersSmtp& Smtp() { return ZRTableRegistry::Get<ZRLocalUsersSmtp>(); }
ZRLocalUsersRetr& Retr() { return ZRTableRegistry::Get<ZRLocalUsersRetr>(); }

bool Has(const std::map<std::string, std::string>& o, const char* key) { return o.count(key) != 0; }

const char* Value(const std::map<std::string, std::string>& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? "" : it->second.c_str();
}

// The row of the external accounts table for a host and user name, or -1.
int32_t FindAccount(ZRGenericHandlerContext* context, const char* host, const char* user) {
  ZRLocalUsersRetr& retr = Retr();
  for (int32_t row = retr.FindI(context, kRetrHost, host); row >= 0;
       row = retr.NextI(context, kRetrHost, host, row)) {
    if (ZREqualIgnoringCase(retr.Get(context, row, kRetrUser), user)) return row;
  }
  return -1;
}

void ListTable(ZRAbstractHandler& table, int32_t mailboxColumn, const char* pattern, const char* title,
               const char* underline) {
  ZRGenericHandlerContext context;
  printf("%s", title);
  printf("%s", underline);
  int32_t count = table.GetCount(&context);
  for (int32_t row = 0; row < count; ++row) {
    if (!ZRMatchWhole(table.Get(&context, row, mailboxColumn), pattern)) continue;
    printf("\r\n");
    for (int32_t column = 0; column < table.GetMaxCols(); ++column) {
      // A password is never shown, not even to the console.
      bool secret = (table.GetColumnType(column) & ZRGenericHandler::kTypeCrypted) != 0;
      std::string cell = table.Get(&context, row, column);
      printf("%-32s:\t", table.GetColumnName(column));
      printf("%s\r\n", secret && !cell.empty() ? "********" : cell.c_str());
    }
  }
  printf("\r\n\r\n");
}

}  // namespace

void ZRSmtpUserSettings::PrintUsage() {
  static const char* const kLines[] = {
      "Smtp Service - Smtp Service Program\r\n",
      "Smtp Service - User Settings\r\n",
      "\r\n",
      "Usage is :\r\n",
      "Smtp Service -usersettings help\r\n",
      "Smtp Service -usersettings add mailbox {mbx}\r\n",
      "             [ [ localuser {usrnam} ] [ localpassword {psw} ]\r\n",
      "               [ readonly {readonlyflag} ] [ disabled {disableflag} ] ]\r\n",
      "             [ mail {email} [ reply {template} ] [ forward {femail} ]\r\n",
      "               [ nospamcheck {nsc} ] ]\r\n",
      "             [ external {pop3host} [ port {port} ]\r\n",
      "               username {name} password {psw}\r\n",
      "               [ keep {keepflag} ] [ ssl {sslflag} ] ]\r\n",
      "Smtp Service -usersettings change mailbox {mbx}\r\n",
      "             [ localuser {usrnam} [ localpassword {psw} ]\r\n",
      "Smtp Service -usersettings delete mailbox {mbx}\r\n",
      "Smtp Service -usersettings list [ mailbox {mbx} ]\r\n",
      "Smtp Service -usersettings remove mailbox {mbx} localuser {usrname}\r\n",
      "Smtp Service -usersettings remove mailbox {mbx} mail {email}\r\n",
      "Smtp Service -usersettings remove mailbox {mbx} external {pop3host} username {name}\r\n",
      "Smtp Service -usersettings rename mailbox {mbx} newmailbox {newmbx}\r\n",
  };
  for (const char* line : kLines) printf("%s", line);
}

int ZRSmtpUserSettings::Run(int argc, char** argv) {
  using Action = int (*)(const Options&);
  static const struct {
    const char* word;
    Action action;
  } kActions[] = {{"add", &Add},       {"change", &Change}, {"delete", &Delete},
                  {"list", &List},     {"remove", &Remove}, {"rename", &Rename}};
  Action action = nullptr;
  if (argc >= 3) {
    for (const auto& a : kActions) {
      if (strcasecmp(argv[2], a.word) == 0) action = a.action;
    }
  }
  if (!action) {
    PrintUsage();
    return argc >= 3 && strcasecmp(argv[2], "help") == 0 ? 0 : 1;
  }
  Options options;
  for (int i = 3; i < argc; i += 2) {
    const Keyword* keyword = nullptr;
    for (const Keyword& k : kKeywords) {
      if (strcasecmp(argv[i], k.word) == 0) keyword = &k;
    }
    if (!keyword) {
      printf("UnKnown Argument '%s'\r\n", argv[i]);
      return 1;
    }
    if (i + 1 >= argc) {
      printf("Insufficient Arguments for keyword '%s'\r\n", argv[i]);
      return 1;
    }
    options[keyword->word] = std::string(argv[i + 1]).substr(0, keyword->size);
  }
  if (Has(options, "external") && !Has(options, "port"))
    options["port"] = atoi(Value(options, "ssl")) != 0 ? "995" : "110";
  return action(options);
}

int ZRSmtpUserSettings::Add(const Options& o) {
  if (!Has(o, "mailbox")) {
    printf("Add Needs a Mailbox\n");
    return 1;
  }
  ZRGenericHandlerContext context;
  const char* mailbox = Value(o, "mailbox");
  bool userGiven = Has(o, "localuser");
  const char* user = userGiven ? Value(o, "localuser") : mailbox;
  bool mailboxHasUser = Pop3().FindI(&context, kPop3Mailbox, mailbox) >= 0;
  bool userExists = userGiven && Pop3().FindI(&context, kPop3User, user) >= 0;
  bool addUser = !mailboxHasUser || (userGiven && !userExists);
  // A new account gets the password it is given, never one made up.
  if (addUser && !Has(o, "localpassword")) {
    printf("Add Needs a Password\n");
    return 1;
  }
  bool added = false;
  if (mailboxHasUser && userExists) printf("Mailbox and Local user already exist '%s'\n", mailbox);
  if (addUser) {
    uint32_t key = Pop3().Add(&context,
                              {user, Value(o, "localpassword"), mailbox, Value(o, "readonly"), "", "",
                               Value(o, "disabled")},
                              true);
    if (key == 0)
      printf("Unable to add mailbox '%s'\n", mailbox);
    else
      added = true;
  }
  if (Has(o, "mail") && Smtp().FindI(&context, kSmtpAddress, Value(o, "mail")) < 0) {
    uint32_t key = Smtp().Add(&context,
                              {Value(o, "mail"), mailbox, Value(o, "reply"), Value(o, "forward"),
                               Value(o, "nospamcheck")},
                              true);
    if (key == 0)
      printf("Unable to add eMail '%s'\n", Value(o, "mail"));
    else
      added = true;
  }
  if (Has(o, "external")) {
    const char* host = Value(o, "external");
    if (!Has(o, "username") || !Has(o, "password")) {
      printf("External Account '%s' needs a username and a password\n", host);
    } else if (FindAccount(&context, host, Value(o, "username")) < 0) {
      uint32_t key = Retr().Add(&context,
                                {mailbox, Value(o, "keep"), host, Value(o, "port"), Value(o, "username"),
                                 Value(o, "password"), Value(o, "ssl")},
                                true);
      if (key == 0)
        printf("Unable to add External account '%s'\n", host);
      else
        added = true;
    }
  }
  if (added) printf("Record(s) Added '%s'\n", mailbox);
  return SaveAndSignal();
}

int ZRSmtpUserSettings::Change(const Options& o) {
  if (!Has(o, "mailbox")) {
    printf("Change Needs a Mailbox\n");
    return 1;
  }
  if (!Has(o, "localuser")) {
    printf("Change Needs a Username\n");
    return 1;
  }
  ZRGenericHandlerContext context;
  const char* user = Value(o, "localuser");
  const char* mailbox = Value(o, "mailbox");
  int32_t row = Pop3().FindI(&context, kPop3User, user);
  if (row < 0) {
    printf("Username '%s' not found\n", user);
    return 1;
  }
  if (!ZREqualIgnoringCase(Pop3().Get(&context, row, kPop3Mailbox), mailbox)) {
    printf("Username '%s' is not associated with Mailbox '%s'\n", user, mailbox);
    return 1;
  }
  uint32_t key = Pop3().GetKey(&context, row, false);
  if (Has(o, "localpassword")) Pop3().SetByKey(&context, key, kPop3Password, Value(o, "localpassword"), true);
  if (Has(o, "readonly")) Pop3().SetByKey(&context, key, kPop3ReadOnly, Value(o, "readonly"), true);
  if (Has(o, "disabled")) Pop3().SetByKey(&context, key, kPop3Disabled, Value(o, "disabled"), true);
  return SaveAndSignal();
}

int ZRSmtpUserSettings::Delete(const Options& o) {
  if (!Has(o, "mailbox")) {
    printf("Delete Needs a Mailbox\n");
    return 1;
  }
  ZRGenericHandlerContext context;
  const char* mailbox = Value(o, "mailbox");
  if (Pop3().FindI(&context, kPop3Mailbox, mailbox) < 0) {
    printf("Mailbox '%s' not found\n", mailbox);
    return 1;
  }
  Pop3().DeleteRows(&context, kPop3Mailbox, mailbox, true);
  Smtp().DeleteRows(&context, kSmtpMailbox, mailbox, true);
  Retr().DeleteRows(&context, kRetrMailbox, mailbox, true);
  return SaveAndSignal();
}

int ZRSmtpUserSettings::List(const Options& o) {
  const char* pattern = Has(o, "mailbox") ? Value(o, "mailbox") : "*";
  ListTable(Pop3(), kPop3Mailbox, pattern, "Mailbox for Local Pop3 Users\r\n", "============================\r\n");
  ListTable(Smtp(), kSmtpMailbox, pattern, "Mailbox for Local Smtp Users\r\n", "============================\r\n");
  ListTable(Retr(), kRetrMailbox, pattern, "Mailbox for External Pop3 Users\r\n",
            "===============================\r\n");
  return 0;
}

int ZRSmtpUserSettings::Remove(const Options& o) {
  if (!Has(o, "mailbox")) {
    printf("Remove Needs a Mailbox\n");
    return 1;
  }
  ZRGenericHandlerContext context;
  if (Has(o, "localuser")) {
    int32_t row = Pop3().FindI(&context, kPop3User, Value(o, "localuser"));
    if (row >= 0) Pop3().Del(&context, Pop3().GetKey(&context, row, false), true);
  }
  if (Has(o, "mail")) {
    int32_t row = Smtp().FindI(&context, kSmtpAddress, Value(o, "mail"));
    if (row >= 0) Smtp().Del(&context, Smtp().GetKey(&context, row, false), true);
  }
  if (Has(o, "external") && Has(o, "username")) {
    for (int32_t row; (row = FindAccount(&context, Value(o, "external"), Value(o, "username"))) >= 0;) {
      if (!Retr().Del(&context, Retr().GetKey(&context, row, false), true)) break;
    }
  }
  return SaveAndSignal();
}

int ZRSmtpUserSettings::Rename(const Options& o) {
  if (!Has(o, "mailbox")) {
    printf("Rename Needs a Mailbox\n");
    return 1;
  }
  if (!Has(o, "newmailbox")) {
    printf("Rename Needs a New Mailbox\n");
    return 1;
  }
  ZRGenericHandlerContext context;
  const char* from = Value(o, "mailbox");
  const char* to = Value(o, "newmailbox");
  if (Pop3().FindI(&context, kPop3Mailbox, to) >= 0) {
    printf("Mailbox '%s' Already Exists\n", to);
    return 1;
  }
  Pop3().ReplaceRows(&context, kPop3Mailbox, from, to, true);
  Smtp().ReplaceRows(&context, kSmtpMailbox, from, to, true);
  Retr().ReplaceRows(&context, kRetrMailbox, from, to, true);
  return SaveAndSignal();
}

int ZRSmtpUserSettings::SaveAndSignal() {
  ZRAbstractHandler* tables[] = {&Pop3(), &Smtp(), &Retr()};
  bool ok = true;
  for (ZRAbstractHandler* table : tables) {
    ZRGenericHandlerContext context;
    table->SaveIfModified(&context, true, __FILE__, __LINE__);
    ok = ok && !table->IsModified();
  }
  if (!ok) return 1;
  for (const char* owner : {"ZRSmtpServer", "ZRPop3Server"}) {
    for (ZRAbstractHandler* table : tables) table->SignalProgramChange(owner, __FILE__, __LINE__);
  }
  return 0;
}
