// The table-driven settings pages (see CZRSettingsPages.h).
#include "CZRSettingsPages.h"

#include <QCheckBox>
#include <QPushButton>

#include "CZREdit.h"

namespace {

using K = ZRSettingKind;
constexpr ZRSettingSide S = ZRSettingSide::Smtp;
constexpr ZRSettingSide P = ZRSettingSide::Pop3;

}  // namespace

// --- Smtp Settings Page 1 ------------------------------------------------------------------

const std::vector<ZRSettingControl>& CZRPage02A::Controls() {
  static const std::vector<ZRSettingControl> rows = {
      {1010, K::Path, S, "Received Directory", "Received", 130, 1002, "Received Directory"},
      {1011, K::Path, S, "SmtpDone Directory", "Smtp Done", 131, 1003, "Smtp Done Directory"},
      {1012, K::Path, S, "Domains Directory", "Domains", 132, 1004, "Domains Directory"},
      {1013, K::Path, S, "Mails Directory", "Mails", 133, 1005, "Mails Directory"},
      {1014, K::Path, S, "Incoming Directory", "Incoming", 134, 1006, "Incoming Directory"},
      {1015, K::Path, S, "Pop3 External Directory", "Pop3 External", 135, 1007, "Pop3 External Directory"},
      {1016, K::Path, S, "Pop3 Directory", "Pop3", 136, 1008, "Pop3 Directory"},
      {1017, K::Path, S, "Pop3 Log Directory", "Pop3 Log", 137, 1009, "Pop3 Log Directory"},
      {1018, K::Path, S, "Template Directory", "Template", 0, 1020, "Template Directory"},
      {1019, K::Path, S, "Log Directory", "Log", 139, 1021, "Log Directory"},
      {1026, K::Path, S, "Spam Directory", "Spam", 169, 1027, "Spam Directory"},
      {1028, K::Path, S, "Spam Reply Directory", "Spam Reply", 170, 1029, "Spam Reply Directory"},
      {1030, K::Path, S, "Virus Reply Directory", "Virus Reply", 171, 1031, "Virus Reply Directory"},
      {1023, K::Duration, S, "Clean Sent File After", "Clean Sent Files After", 140},
      {1022, K::Duration, S, "Clean Log File After", "Clean Log Files After", 141},
  };
  return rows;
}

const std::vector<int>& CZRPage02A::ApplyOrder() {
  static const std::vector<int> order = {1010, 1011, 1012, 1013, 1014, 1015, 1016,
                                         1019, 1017, 1018, 1026, 1028, 1030, 1023, 1022};
  return order;
}

CZRPage02A::CZRPage02A() : CZRSettingsPage(133, Controls(), ApplyOrder()) {}

void CZRPage02A::AfterLoad() {
  ReadOnlyWhenArchiving({1023, 1022});
  // The template folder's edit: the string table has no tooltip for it.
  if (CZREdit* edit = Edit(1018))
    ToolTip().AddTool(edit, QStringLiteral("Templates Directory (replies and notices)"));
}

// --- Smtp Settings Page 2 ------------------------------------------------------------------

namespace {

const int kFailureOptions[] = {1059, 1055, 1056, 1066, 1064, 1060, 1062, 1063, 1065};

}  // namespace

const std::vector<ZRSettingControl>& CZRPage02B::Controls() {
  static const std::vector<ZRSettingControl> rows = {
      {1006, K::Text, S, "Local Domain", "Local Domain", 121},
      {1007, K::Text, S, "Local Host Name", "Local Host", 123},
      {1008, K::Text, S, "Postmaster Name", "Postmaster Name", 122},
      {1046, K::Check, S, "Mail Debug Enable", "Mail Debug Enable", 124},
      {1047, K::Check, S, "Archive Mails", "Archive Mails (No Delete)", 125},
      {1048, K::Duration, S, "Dispatcher Timer", "Dispatcher Timer", 126},
      {1050, K::Duration, S, "Pop3 Timer", "Pop3 Retriever Timer", 128},
      {1053, K::Duration, S, "Mailer Time Out", "Mailer Time out", 270},
      {1010, K::Text, P, "Administrator Name", "Administrator", 301},
      {1052, K::Check, S, "Check Email Strictly Foreign", "Check E/Mail in Foreign Server", 144},
      {1059, K::Check, S, "SPAM Get Server Fails", "Get Server Fails", 281},
      {1055, K::Check, S, "SPAM Connect Server Fails", "Connect Server Fails", 280},
      {1056, K::Check, S, "SPAM Server No Response", "Server No Response", 284},
      {1066, K::Check, S, "SPAM Server Response Error", "Server Response Error", 288},
      {1064, K::Check, S, "SPAM Server Helo No Response", "Server Helo No Response", 282},
      {1060, K::Check, S, "SPAM Server Helo Error", "Server Helo Error", 286},
      {1062, K::Check, S, "SPAM Server Mail No Response", "Server Mail No Response", 283},
      {1063, K::Check, S, "SPAM Server Mail Error", "Server Mail Error", 287},
      {1065, K::Check, S, "SPAM Server Rcpt No Response", "Server Rcpt No Response", 285},
      {1054, K::Check, S, "Check Email DnsBL", "Check E/Mail with Dns Black Lists", 304},
      {1011, K::Text, S, "Anti Spam Email", "Antispam E/Mail", 303},
      {1012, K::Text, S, "Notify Email", "Notify E/Mail", 272},
      {1070, K::Check, S, "Spam Reply Method", "Prepare 'Reply Mails' to Spammers", 302},
      {1071, K::Check, S, "Spam Send Auto Method", "Send 'Automatic Reply Mails' for Spammers", 274},
      {1073, K::Check, S, "Spam Assassin Reply Method", "Prepare 'Reply Mails' to Spammers SA"},
      {1074, K::Check, S, "Spam Assassin Send Auto Method", "Send 'Auto Reply Mails' for Spammers SA"},
      {1072, K::Check, S, "Virus Reply Method", "Send 'Automatic Reply Mails' for Virus", 290},
      {1095, K::Check, S, "Smtp Auth Enabled", "SMTP Authentication Enabled"},
      {1014, K::Text, S, "Smtp Announce", "HELO Announce", 305},
      {1015, K::Text, S, "Smtp Auth Username", "Username"},
      {1016, K::Password, S, "Smtp Auth Password Crypted", "Password"},
      {1009, K::Text, S, "Forwarding Host", "Forwarding Host", 300},
      {1017, K::Port, S, "Forwarding Port", "Forwarding Port"},
      {1075, K::Check, S, "Forwarding SSL", "SSL"},
      {1076, K::Check, S, "Forwarding TLS", "TLS"},
      {1013, K::Text, S, "Smtp Relay Host", "Relaying Host On Error", 273},
      {1018, K::Port, S, "Smtp Relay Port", "Relay Port"},
      {1077, K::Check, S, "Smtp Relay SSL", "SSL"},
      {1078, K::Check, S, "Smtp Relay TLS", "TLS"},
  };
  return rows;
}

const std::vector<int>& CZRPage02B::ApplyOrder() {
  static const std::vector<int> order = {1006, 1007, 1008, 1046, 1047, 1048, 1050, 1053, 1010, 1052,
                                         1054, 1059, 1055, 1056, 1066, 1064, 1060, 1062, 1063, 1065,
                                         1011, 1012, 1070, 1071, 1073, 1074, 1072, 1095, 1014, 1015,
                                         1016, 1009, 1017, 1075, 1076, 1013, 1018, 1077, 1078};
  return order;
}

CZRPage02B::CZRPage02B() : CZRSettingsPage(130, Controls(), ApplyOrder()) {}

void CZRPage02B::UpdateEnables() {
  bool strict = Check(1052)->isChecked();
  for (int id : kFailureOptions) Check(id)->setEnabled(strict);
  bool host = !Edit(1009)->text().isEmpty() || !Edit(1013)->text().isEmpty();
  Edit(1015)->setEnabled(host);
  Edit(1016)->setEnabled(host);
}

void CZRPage02B::OnControlChanged(int id) {
  // SSL and TLS of one route exclude each other and set its port.
  const struct {
    int ssl, tls, port;
  } routes[] = {{1075, 1076, 1017}, {1077, 1078, 1018}};
  for (const auto& route : routes) {
    if (id == route.ssl) {
      Check(route.tls)->setChecked(false);
      Edit(route.port)->SetIntValue(Check(route.ssl)->isChecked() ? 465 : 25);
    } else if (id == route.tls) {
      Check(route.ssl)->setChecked(false);
      Edit(route.port)->SetIntValue(25);
    }
  }
  UpdateEnables();
}

// --- Pop3 Settings -------------------------------------------------------------------------

const std::vector<ZRSettingControl>& CZRPage03::Controls() {
  static const std::vector<ZRSettingControl> rows = {
      {1013, K::Path, P, "Mail Directory", "Mail", 223, 1002, "Mail Directory"},
      {1009, K::Path, P, "Pop3Done Directory", "Pop3 Done", 224, 1003, "Pop3 Done Directory"},
      {1019, K::Path, P, "Log Directory", "Log", 225, 1004, "Log Directory"},
      {1020, K::Path, P, "Html Directory", "Html", 226, 1005, "Html Directory"},
      {1021, K::Duration, P, "Clean Read File After", "Clean Read Files After", 221},
      {1022, K::Duration, P, "Clean Log File After", "Clean Log Files After", 222},
      {1023, K::Duration, P, "Session Life Time", "Session Life Time", 228},
      {1045, K::Check, P, "Mail Debug Enable", "Mail Debug Enable", 227},
      {1048, K::Check, P, "Mail Debug Enable Pop3", "POP3 Debug"},
      {1049, K::Check, P, "Mail Debug Enable Http", "HTTP Debug"},
      {1050, K::Check, P, "Mail Debug Enable Imap", "IMAP4 Debug"},
      {1046, K::Check, P, "Archive Mails", "Archive Mails (No Delete)", 125},
      {1047, K::Check, P, "Enable IMAP IDLE", "IMAP IDLE Enable"},
  };
  return rows;
}

const std::vector<int>& CZRPage03::ApplyOrder() {
  static const std::vector<int> order = {1023, 1021, 1022, 1013, 1009, 1019, 1020,
                                         1045, 1048, 1049, 1050, 1046, 1047};
  return order;
}

CZRPage03::CZRPage03() : CZRSettingsPage(131, Controls(), ApplyOrder()) {}

void CZRPage03::AfterLoad() { ReadOnlyWhenArchiving({1021, 1022}); }

void CZRPage03::UpdateEnables() {
  bool debug = Check(1045)->isChecked();
  for (int id : {1048, 1049, 1050}) Check(id)->setEnabled(debug);
}

// --- Other Settings 1 ------------------------------------------------------------------------

const std::vector<ZRSettingControl>& CZRPage03B::Controls() {
  static const std::vector<ZRSettingControl> rows = {
      {1086, K::Program, S, "AntiVirus Command", "Antivirus Program", 147, 1002, "AntiVirus Executable"},
      {1087, K::Text, S, "AntiVirus Switch", "Antivirus Switch", 148},
      {1088, K::Duration, S, "AntiVirus TimeOut", "Antivirus TimeOut", 149},
      {1090, K::Text, S, "AntiVirus Status", "Antivirus Status", 157},
      {1098, K::Program, S, "Spam Assassin Command", "Antispam Program", 0, 1003, "AntiSpam Executable"},
      {1099, K::Text, S, "AntiSpam Switch", "Antispam Switch"},
      {1100, K::Duration, S, "AntiSpam TimeOut", "Antispam TimeOut"},
      {1101, K::Text, S, "AntiSpam Status", "Text if Spam"},
      {1089, K::Text, S, "Time Zone", "Time Zone [ +0000 (UTC), -0001 (CET), UTC, AUTO ... ]", 146},
      {1072, K::Check, S, "Analyzer Dangerous File", "Analyze Messages Attachements", 110},
      {1074, K::Check, S, "Analyzer Dangerous File Strictly", "Strictly"},
      {1091, K::Text, S, "Refused Attachment Types", "Refused Attachment Types", 110},
      {1070, K::Check, S, "Refuse UPX", "Refuse Packed UPX Files", 110},
      {1071, K::Check, S, "Refuse Petite", "Refuse Packed Petite Files", 110},
      {1073, K::Check, S, "Restrict External Email", "Do not allow Internal E/Mail from External"},
      {1103, K::Check, S, "DynDNS Refresh", "Enable DynDNS Update"},
      {1092, K::Text, S, "DynDNS Account", "Account"},
      {1093, K::Password, S, "DynDNS Password Crypted", "Password"},
      {1094, K::Text, S, "DynDNS Host", "Host"},
      {1095, K::Port, S, "DynDNS Port", "Port"},
      {1096, K::Duration, S, "DynDNS Refresh Time", "Check Time"},
      {1097, K::Text, S, "DynDNS Get", "Get Command"},
      {1030, K::Note, S, nullptr, "See ZRWinMail\r\nfor the Parameters\r\nof DynDNS Accounts"},
  };
  return rows;
}

const std::vector<int>& CZRPage03B::ApplyOrder() {
  static const std::vector<int> order = {1086, 1087, 1088, 1090, 1098, 1099, 1100, 1101, 1089, 1091, 1070, 1071,
                                         1072, 1073, 1074, 1103, 1092, 1093, 1094, 1095, 1096, 1097};
  return order;
}

CZRPage03B::CZRPage03B() : CZRSettingsPage(161, Controls(), ApplyOrder()) {}

void CZRPage03B::AfterLoad() { AddToolTip(Button(1002), 150); }

void CZRPage03B::UpdateEnables() {
  bool analyze = Check(1072)->isChecked();
  Edit(1091)->setEnabled(analyze);
  for (int id : {1074, 1070, 1071}) Check(id)->setEnabled(analyze);
  Edit(1096)->setEnabled(Check(1103)->isChecked());
  for (int id : {1092, 1093, 1094, 1095, 1097}) Edit(id)->setEnabled(false);
}

// --- Other Settings 2 ------------------------------------------------------------------------

const std::vector<ZRSettingControl>& CZRPage03C::Controls() {
  static const std::vector<ZRSettingControl> rows = {
      {1096, K::Int, P, "Html Message Mode", "Html Message Mode", 110},
      {1097, K::Picture, P, "Http Icon Mail", "Mail, Icon", 0, 1002, "Mail Icon"},
      {1098, K::Text, P, "Http Target Mail", "Mail, Target"},
      {1099, K::Picture, P, "Http Icon Text", "Text, Icon", 0, 1003, "Text Icon"},
      {1100, K::Text, P, "Http Target Text", "Text, Target"},
      {1101, K::Picture, P, "Http Icon Del", "Delete, Icon", 0, 1005, "Delete Icon"},
      {1102, K::Text, P, "Http Target Del", "Delete, Target"},
      {1103, K::Picture, P, "Http Icon Spam", "Spam, Icon", 0, 1004, "Spam Icon"},
      {1104, K::Text, P, "Http Target Spam", "Spam, Target"},
      {1105, K::Picture, P, "Http Icon Folder", "Folder, Icon", 0, 1006, "Folder Icon"},
      {1106, K::Text, P, "Http Target Folder", "Folder, Target"},
      {1107, K::Picture, P, "Http Icon Reply", "Reply, Icon", 0, 1007, "Reply Icon"},
      {1108, K::Text, P, "Http Target Reply", "Reply, Target"},
      {1070, K::Check, P, "Http Del Returns To List", "Delete Mails Returns to List"},
      {1071, K::Check, P, "Http Spam Returns To List", "Move to SPAM Returns to List"},
      {1109, K::Program, S, "Extra Command", "Extra Command, Command", 0, 1008, "Program Executable"},
      {1110, K::Duration, S, "Extra Command Time Out", "Extra Command, Time Out"},
  };
  return rows;
}

const std::vector<int>& CZRPage03C::ApplyOrder() {
  static const std::vector<int> order = {1096, 1097, 1098, 1099, 1100, 1103, 1104, 1101, 1102,
                                         1105, 1106, 1107, 1108, 1070, 1071, 1109, 1110};
  return order;
}

CZRPage03C::CZRPage03C() : CZRSettingsPage(166, Controls(), ApplyOrder()) {}
