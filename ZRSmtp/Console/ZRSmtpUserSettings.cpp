// The user-settings console tool (see ZRSmtpUserSettings.h).
#include "ZRSmtpUserSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "ZRDataClient.h"
#include "ZRFileSys.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailStore.h"
#include "ZRPlainTables.h"
#include "ZRSmtpMailboxChange.h"
#include "ZRSmtpSpool.h"
#include "ZRTableCell.h"
#include "ZRTableChange.h"
#include "ZRTableKey.h"
#include "ZRTableMatch.h"
#include "ZRTableRegistry.h"

namespace {

constexpr size_t kValueSize = 511;
constexpr size_t kFlagSize = 31;

// What a keyword's value must be.
enum class Kind {
  kMailbox,  // a mailbox name: a lookup key, or a new name (add, rename)
  kText,     // a cell
  kFlag,     // a number (0 or 1 in practice)
  kPort,     // 1 to 65535
};

struct Keyword {
  const char* word;
  Kind kind;
};
constexpr Keyword kKeywords[] = {
    {"mailbox", Kind::kMailbox},  {"newmailbox", Kind::kMailbox}, {"localuser", Kind::kText},
    {"localpassword", Kind::kText}, {"readonly", Kind::kFlag},    {"disabled", Kind::kFlag},
    {"mail", Kind::kText},        {"reply", Kind::kText},         {"forward", Kind::kText},
    {"nospamcheck", Kind::kFlag}, {"external", Kind::kText},      {"port", Kind::kPort},
    {"username", Kind::kText},    {"password", Kind::kText},      {"keep", Kind::kFlag},
    {"ssl", Kind::kFlag},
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

// A value for the console: control characters shown as '?', long ones cut.
std::string Shown(std::string_view text) {
  constexpr size_t kShown = 80;
  std::string out(text.substr(0, kShown));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (text.size() > kShown) out += "...";
  return out;
}

// A refusal or failure: its reason on the error output; the exit code 1.
__attribute__((format(printf, 1, 2))) int Refuse(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  return 1;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Refuses (printing why) a value the tables cannot hold as given; true
// when it may be used.
bool ValueAccepted(const Keyword& keyword, const std::string& value) {
  // The tables' own words (ZRTableCell); a password, which the table
  // enciphers, is held to them too.
  ZRTableCell::Fault fault = ZRTableCell::Check(value, false);
  if (fault != ZRTableCell::Fault::kNone) {
    Refuse("Value of '%s': '%s' %s\n", keyword.word, ZRTableKey::Shown(value).c_str(), ZRTableCell::Why(fault));
    return false;
  }
  switch (keyword.kind) {
    case Kind::kMailbox:
      // Checked as a name where it becomes one (NameAccepted).
      if (value.size() > kValueSize) {
        Refuse("Value of '%s' Refused: longer than %zu characters\n", keyword.word, kValueSize);
        return false;
      }
      return true;
    case Kind::kText:
      if (value.size() > kValueSize) {
        Refuse("Value of '%s' Refused: longer than %zu characters\n", keyword.word, kValueSize);
        return false;
      }
      return true;
    case Kind::kFlag:
      if (value.size() > kFlagSize || (!value.empty() && !AllDigits(value))) {
        Refuse("Value of '%s' Refused: '%s' is not a number\n", keyword.word, Shown(value).c_str());
        return false;
      }
      return true;
    case Kind::kPort: {
      long port = AllDigits(value) && value.size() <= 5 ? strtol(value.c_str(), nullptr, 10) : 0;
      if (port < 1 || port > 65535) {
        Refuse("Value of 'port' Refused: '%s' is not a port from 1 to 65535\n", Shown(value).c_str());
        return false;
      }
      return true;
    }
  }
  return false;
}

// A mailbox name that is to be stored (add, rename): the rule of every new
// name from outside (ZRLocalUsersPop3::IsNewMailboxName, as -importusers
// applies it).
bool NameAccepted(const std::string& name) {
  std::string why = ZRLocalUsersPop3::MailboxRefusal(name);
  if (why.empty()) return true;
  Refuse("%s\n", why.c_str());
  return false;
}

// Both services reload the three user tables.
void SignalBothServices() {
  ZRAbstractHandler* tables[] = {&Pop3(), &Smtp(), &Retr()};
  for (const char* owner : {"ZRSmtpServer", "ZRPop3Server"}) {
    for (ZRAbstractHandler* table : tables) table->SignalProgramChange(owner, __FILE__, __LINE__);
  }
}

// A data server that failed since mark: said on the error output (naming
// it), true.
bool DataServerFailed(uint64_t mark, const char* what, const char* mailbox) {
  ZRDataClient& client = ZRDataClient::Instance();
  if (client.Breaks() == mark) return false;
  Refuse("%s '%s': %s\n", what, Shown(mailbox).c_str(), ZRDataClient::BreakText(client.LastBreak()).c_str());
  return true;
}

// Rows are read only through the operations the data server serves too (a
// find into a row object, VisitRows), so the tool sees the same rows
// whether the tables are its own or the data server's.
struct Row {
  explicit Row(ZRAbstractHandler& table) : item(nullptr, table.GetMaxCols()) {}
  ZRGenericItem item;
};

// The first row whose column holds text (case ignored) into row.
bool Find(ZRAbstractHandler& table, int32_t column, const char* text, Row* row) {
  ZRGenericHandlerContext context;
  return table.FindI(&context, column, text, &row->item, true);
}

bool Exists(ZRAbstractHandler& table, int32_t column, const char* text) {
  Row row(table);
  return Find(table, column, text, &row);
}

// The key of the external account of a host and user name, 0 when none.
uint32_t FindAccount(const char* host, const char* user) {
  ZRGenericHandlerContext context;
  ZRLocalUsersRetr& retr = Retr();
  Row row(retr);
  for (bool found = retr.FindI(&context, kRetrHost, host, &row.item, true); found;
       found = retr.NextI(&context, kRetrHost, host, &row.item, true)) {
    if (ZREqualIgnoringCase(row.item.Get(kRetrUser), user)) return row.item.GetKey();
  }
  return 0;
}

// The listing of a table's rows whose mailbox matches the pattern, added
// to out; the number of those rows.
int32_t ListTable(ZRAbstractHandler& table, int32_t mailboxColumn, const char* pattern, const char* title,
                  const char* underline, std::string& out) {
  out += title;
  out += underline;
  int32_t columns = table.GetMaxCols();
  int32_t listed = 0;
  ZRGenericHandlerContext context;
  table.VisitRows(&context, [&](const ZRGenericItem& item) {
    if (!ZRMatchWhole(item.Get(mailboxColumn), pattern)) return true;
    ++listed;
    out += "\r\n";
    for (int32_t column = 0; column < columns; ++column) {
      // A password is never shown, not even to the console.
      bool secret = (table.GetColumnType(column) & ZRGenericHandler::kTypeCrypted) != 0;
      std::string cell = item.Get(column);
      char name[64];
      snprintf(name, sizeof name, "%-32s:\t", table.GetColumnName(column));
      out += name;
      out += secret && !cell.empty() ? "********" : cell;
      out += "\r\n";
    }
    return true;
  });
  out += "\r\n\r\n";
  return listed;
}

}  // namespace

void ZRSmtpUserSettings::PrintUsage(FILE* out) {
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
      "Smtp Service -usersettings change mailbox {mbx} localuser {usrnam}\r\n",
      "             [ localpassword {psw} ] [ readonly {readonlyflag} ]\r\n",
      "             [ disabled {disableflag} ]\r\n",
      "Smtp Service -usersettings delete mailbox {mbx}\r\n",
      "Smtp Service -usersettings list [ mailbox {mbx} ]\r\n",
      "Smtp Service -usersettings remove mailbox {mbx} localuser {usrname}\r\n",
      "Smtp Service -usersettings remove mailbox {mbx} mail {email}\r\n",
      "Smtp Service -usersettings remove mailbox {mbx} external {pop3host} username {name}\r\n",
      "Smtp Service -usersettings rename mailbox {mbx} newmailbox {newmbx}\r\n",
  };
  for (const char* line : kLines) fputs(line, out);
}

uint64_t ZRSmtpUserSettings::s_Since = 0;

int ZRSmtpUserSettings::Run(int argc, char** argv, uint64_t since) {
  s_Since = since;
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
    if (argc >= 3 && strcasecmp(argv[2], "help") == 0) {
      PrintUsage(stdout);
      return 0;
    }
    // A usage error: the usage goes where errors go.
    if (argc >= 3) fprintf(stderr, "UnKnown Action '%s'\r\n", Shown(argv[2]).c_str());
    PrintUsage(stderr);
    return 1;
  }
  // Every value is checked before anything is looked up or changed.
  Options options;
  for (int i = 3; i < argc; i += 2) {
    const Keyword* keyword = nullptr;
    for (const Keyword& k : kKeywords) {
      if (strcasecmp(argv[i], k.word) == 0) keyword = &k;
    }
    if (!keyword) return Refuse("UnKnown Argument '%s'\r\n", Shown(argv[i]).c_str());
    if (i + 1 >= argc) return Refuse("Insufficient Arguments for keyword '%s'\r\n", keyword->word);
    std::string value = argv[i + 1];
    if (!ValueAccepted(*keyword, value)) return 1;
    options[keyword->word] = std::move(value);
  }
  if (Has(options, "external") && !Has(options, "port"))
    options["port"] = atoi(Value(options, "ssl")) != 0 ? "995" : "110";
  // A rename or delete a gone run left unfinished is put back or finished
  // before anything else looks at the tables.
  std::string done, failed;
  uint64_t before = ZRDataClient::Instance().Breaks();
  bool recovered = ZRSmtpMailboxChange::Recover(&done, &failed);
  fputs(done.c_str(), stdout);
  fputs(failed.c_str(), stderr);
  // The breaks of a recovery that ended well cost the action nothing.
  if (recovered && s_Since == before) s_Since = ZRDataClient::Instance().Breaks();
  int code = action(options);
  // A change still left unfinished is a failure of this run, whatever the
  // action did: its mailbox stays held until a run takes it up.
  return recovered ? code : 1;
}

int ZRSmtpUserSettings::Add(const Options& o) {
  if (!Has(o, "mailbox")) return Refuse("Add Needs a Mailbox\n");
  const char* mailbox = Value(o, "mailbox");
  if (!NameAccepted(mailbox)) return 1;
  if (Has(o, "external") && (!Has(o, "username") || !Has(o, "password")))
    return Refuse("External Account '%s' needs a username and a password\n", Shown(Value(o, "external")).c_str());
  uint64_t mark = ZRDataClient::Instance().Breaks();
  bool userGiven = Has(o, "localuser");
  const char* user = userGiven ? Value(o, "localuser") : mailbox;
  bool mailboxHasUser = Exists(Pop3(), kPop3Mailbox, mailbox);
  bool userExists = userGiven && Exists(Pop3(), kPop3User, user);
  bool addUser = !mailboxHasUser || (userGiven && !userExists);
  bool addMail = Has(o, "mail") && !Exists(Smtp(), kSmtpAddress, Value(o, "mail"));
  bool addAccount = Has(o, "external") && FindAccount(Value(o, "external"), Value(o, "username")) == 0;
  // What is there was read from a data server that answered, or nothing
  // is added on its word.
  if (DataServerFailed(mark, "Nothing Added for", mailbox)) return 1;
  // A new account gets the password it is given, never one made up.
  if (addUser && !Has(o, "localpassword")) return Refuse("Add Needs a Password\n");
  if (mailboxHasUser && userExists) printf("Mailbox and Local user already exist '%s'\n", mailbox);
  // One change across the tables: every row saved, or none left.
  ZRTableChange change;
  if (addUser)
    change.Add(Pop3(), {user, Value(o, "localpassword"), mailbox, Value(o, "readonly"), "", "", Value(o, "disabled")},
               {kPop3User});
  if (addMail)
    change.Add(Smtp(), {Value(o, "mail"), mailbox, Value(o, "reply"), Value(o, "forward"), Value(o, "nospamcheck")},
               {kSmtpAddress});
  if (addAccount)
    change.Add(Retr(),
               {mailbox, Value(o, "keep"), Value(o, "external"), Value(o, "port"), Value(o, "username"),
                Value(o, "password"), Value(o, "ssl")},
               {kRetrMailbox, kRetrHost, kRetrUser});
  if (change.Empty()) return Refuse("Nothing Added for '%s': the records already exist\n", mailbox);
  ZRTableChange::Result result = change.Commit();
  switch (result.outcome) {
    case ZRTableChange::Outcome::kSaved:
      // Saved whole on the server that answers now: a failed call before
      // the lookups (the tables' loading) cost the account nothing.
      ZRDataClient::Instance().Settle();
      SignalBothServices();
      printf("Record(s) Added '%s'\n", mailbox);
      return 0;
    case ZRTableChange::Outcome::kRefused:
      // A key the table refused is named, with why: of no key's form, or
      // another row's (perhaps given by another program since it was looked
      // for).
      if (!result.keyRefusal.empty() && result.table == &Pop3())
        Refuse("Username Refused: %s\n", result.keyRefusal.c_str());
      else if (!result.keyRefusal.empty() && result.table == &Smtp())
        Refuse("eMail Refused: %s\n", result.keyRefusal.c_str());
      else if (!result.keyRefusal.empty())
        Refuse("External Account Refused: %s\n", result.keyRefusal.c_str());
      else if (result.table == &Pop3()) Refuse("Unable to add mailbox '%s'\n", mailbox);
      else if (result.table == &Smtp()) Refuse("Unable to add eMail '%s'\n", Value(o, "mail"));
      else Refuse("Unable to add External account '%s'\n", Value(o, "external"));
      break;
    case ZRTableChange::Outcome::kNotSaved:
      SaveRefused(*result.table, result.error);
      break;
    case ZRTableChange::Outcome::kDataServer:
      Refuse("Unable to Add '%s': %s\n", Shown(mailbox).c_str(), ZRDataClient::BreakText(result.status).c_str());
      break;
  }
  if (result.undone) return Refuse("Nothing Added for '%s'\n", Shown(mailbox).c_str());
  return Refuse("Records of '%s' May Be Left (%s): check with -usersettings list mailbox %s\n", Shown(mailbox).c_str(),
                ZRDataClient::BreakText(ZRDataClient::Instance().LastBreak()).c_str(), Shown(mailbox).c_str());
}

int ZRSmtpUserSettings::Change(const Options& o) {
  if (!Has(o, "mailbox")) return Refuse("Change Needs a Mailbox\n");
  if (!Has(o, "localuser")) return Refuse("Change Needs a Username\n");
  ZRGenericHandlerContext context;
  const char* user = Value(o, "localuser");
  const char* mailbox = Value(o, "mailbox");
  uint64_t mark = s_Since;
  Row row(Pop3());
  bool found = Find(Pop3(), kPop3User, user, &row);
  // A user the data server could not look for is not "not found".
  if (DataServerFailed(mark, "Nothing Changed for", mailbox)) return 1;
  if (!found) return Refuse("Username '%s' not found\n", user);
  if (!ZREqualIgnoringCase(row.item.Get(kPop3Mailbox), mailbox))
    return Refuse("Username '%s' is not associated with Mailbox '%s'\n", user, mailbox);
  uint32_t key = row.item.GetKey();
  if (Has(o, "localpassword")) Pop3().SetByKey(&context, key, kPop3Password, Value(o, "localpassword"), true);
  if (Has(o, "readonly")) Pop3().SetByKey(&context, key, kPop3ReadOnly, Value(o, "readonly"), true);
  if (Has(o, "disabled")) Pop3().SetByKey(&context, key, kPop3Disabled, Value(o, "disabled"), true);
  return SaveAndSignal(mark);
}

int ZRSmtpUserSettings::Delete(const Options& o) {
  if (!Has(o, "mailbox")) return Refuse("Delete Needs a Mailbox\n");
  const char* mailbox = Value(o, "mailbox");
  if (DataServerFailed(s_Since, "Nothing Deleted for", mailbox)) return 1;
  // The rows of the three tables as one change, the mailbox held still.
  ZRSmtpMailboxChange::Result result = ZRSmtpMailboxChange::Delete(mailbox);
  if (result.dataServer)
    return Refuse("Nothing Deleted for '%s': %s", Shown(mailbox).c_str(), result.why.c_str());
  fputs(result.why.c_str(), stderr);
  if (result.outcome == ZRSmtpMailboxChange::Outcome::kRefused && result.alone) return 1;
  switch (result.outcome) {
    case ZRSmtpMailboxChange::Outcome::kDone:
      printf("Mailbox '%s' Deleted\n", Shown(mailbox).c_str());
      return 0;
    case ZRSmtpMailboxChange::Outcome::kRefused:
    case ZRSmtpMailboxChange::Outcome::kUndone:
      return Refuse("Nothing Deleted for '%s'\n", Shown(mailbox).c_str());
    case ZRSmtpMailboxChange::Outcome::kUnfinished:
      break;
  }
  return Refuse("Delete of '%s' Not Finished: the next run of -usersettings finishes it\n", Shown(mailbox).c_str());
}

int ZRSmtpUserSettings::List(const Options& o) {
  const char* pattern = Has(o, "mailbox") ? Value(o, "mailbox") : "*";
  // The three tables are read whole before anything is shown: a data
  // server that failed on the way is named, never shown as a short or
  // empty list, nor as a mailbox "not found".
  uint64_t mark = s_Since;
  std::string out;
  int32_t listed =
      ListTable(Pop3(), kPop3Mailbox, pattern, "Mailbox for Local Pop3 Users\r\n", "============================\r\n",
                out) +
      ListTable(Smtp(), kSmtpMailbox, pattern, "Mailbox for Local Smtp Users\r\n", "============================\r\n",
                out) +
      ListTable(Retr(), kRetrMailbox, pattern, "Mailbox for External Pop3 Users\r\n",
                "===============================\r\n", out);
  if (DataServerFailed(mark, "Unable to List", pattern)) return 1;
  // A mailbox asked for by name that no table knows is an error, not an
  // empty list.
  if (Has(o, "mailbox") && listed == 0) return Refuse("Mailbox '%s' not found\n", Shown(pattern).c_str());
  fputs(out.c_str(), stdout);
  return 0;
}

int ZRSmtpUserSettings::Remove(const Options& o) {
  if (!Has(o, "mailbox")) return Refuse("Remove Needs a Mailbox\n");
  bool external = Has(o, "external") && Has(o, "username");
  if (!Has(o, "localuser") && !Has(o, "mail") && !external)
    return Refuse("Remove Needs a localuser, a mail or an external and a username\n");
  ZRGenericHandlerContext context;
  // Everything named must be there before anything goes.
  uint64_t mark = s_Since;
  Row user(Pop3()), address(Smtp());
  bool userFound = Has(o, "localuser") && Find(Pop3(), kPop3User, Value(o, "localuser"), &user);
  bool addressFound = Has(o, "mail") && Find(Smtp(), kSmtpAddress, Value(o, "mail"), &address);
  bool accountFound = external && FindAccount(Value(o, "external"), Value(o, "username")) != 0;
  if (DataServerFailed(mark, "Nothing Removed for", Value(o, "mailbox"))) return 1;
  if (Has(o, "localuser") && !userFound) return Refuse("Username '%s' not found\n", Value(o, "localuser"));
  if (Has(o, "mail") && !addressFound) return Refuse("eMail '%s' not found\n", Value(o, "mail"));
  if (external && !accountFound)
    return Refuse("External account '%s' of '%s' not found\n", Value(o, "username"), Value(o, "external"));
  if (Has(o, "localuser")) Pop3().Del(&context, user.item.GetKey(), true);
  if (Has(o, "mail")) Smtp().Del(&context, address.item.GetKey(), true);
  if (external) {
    for (uint32_t key; (key = FindAccount(Value(o, "external"), Value(o, "username"))) != 0;) {
      if (!Retr().Del(&context, key, true)) break;
    }
  }
  return SaveAndSignal(mark);
}

int ZRSmtpUserSettings::Rename(const Options& o) {
  if (!Has(o, "mailbox")) return Refuse("Rename Needs a Mailbox\n");
  if (!Has(o, "newmailbox")) return Refuse("Rename Needs a New Mailbox\n");
  const char* from = Value(o, "mailbox");
  const char* to = Value(o, "newmailbox");
  if (!NameAccepted(to)) return 1;
  if (DataServerFailed(s_Since, "Nothing Renamed for", from)) return 1;
  // The folders and the three tables as one change, both names held still.
  ZRSmtpMailboxChange::Result result = ZRSmtpMailboxChange::Rename(from, to);
  if (result.dataServer)
    return Refuse("Nothing Renamed for '%s': %s", Shown(from).c_str(), result.why.c_str());
  fputs(result.why.c_str(), stderr);
  if (result.outcome == ZRSmtpMailboxChange::Outcome::kRefused && result.alone) return 1;
  switch (result.outcome) {
    case ZRSmtpMailboxChange::Outcome::kDone:
      printf("Mailbox '%s' Renamed to '%s'\n", Shown(from).c_str(), Shown(to).c_str());
      return 0;
    case ZRSmtpMailboxChange::Outcome::kRefused:
    case ZRSmtpMailboxChange::Outcome::kUndone:
      return Refuse("Nothing Renamed for '%s'\n", Shown(from).c_str());
    case ZRSmtpMailboxChange::Outcome::kUnfinished:
      break;
  }
  return Refuse("Rename of '%s' to '%s' Not Finished: the next run of -usersettings %s\n", Shown(from).c_str(),
                Shown(to).c_str(), result.putBack ? "puts it back" : "finishes it");
}

void ZRSmtpUserSettings::SaveRefused(const ZRAbstractHandler& table, int error) {
  std::string file = table.GetFilePath();
  // Saved through the data server, the reason is in its log.
  if (table.RunsRemotely() || error == 0)
    Refuse("Unable to Save '%s': the table file could not be written\n", file.c_str());
  else
    Refuse("Unable to Save '%s': %s\n", file.c_str(), strerror(error));
}

int ZRSmtpUserSettings::SaveAndSignal(uint64_t mark) {
  ZRAbstractHandler* tables[] = {&Pop3(), &Smtp(), &Retr()};
  bool ok = true;
  for (ZRAbstractHandler* table : tables) {
    ZRGenericHandlerContext context;
    errno = 0;
    // The modified mark says whether the file holds the table.
    (void)table->SaveIfModified(&context, true, __FILE__, __LINE__);
    if (!table->IsModified()) continue;
    SaveRefused(*table, errno);
    ok = false;
  }
  if (ZRDataClient::Instance().Breaks() != mark) {
    Refuse("Changes May Be Lost: %s\n", ZRDataClient::BreakText(ZRDataClient::Instance().LastBreak()).c_str());
    ok = false;
  }
  if (!ok) return 1;
  SignalBothServices();
  return 0;
}
