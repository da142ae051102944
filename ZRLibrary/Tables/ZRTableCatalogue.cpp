// The column declarations of the configuration tables (see
// ZRTableCatalogue.h).
#include "ZRTableCatalogue.h"

#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kText = ZRGenericHandler::kTypeText;
constexpr uint32_t kMailbox = ZRGenericHandler::kTypeMailbox;
constexpr uint32_t kKeepBlanks = ZRGenericHandler::kTypeKeepBlanks;

constexpr ZRColumnDef kServiceAddressPortColumns[] = {
    {"Protocol", 128, "Protocol : Smtp / Imap / Pop3 / News", kText},
    {"Address (IP)", 128, "The IP Address on which the service waits", kText},
    {"Port", 128, "The Port on Which the Service Waits", 0x10},
    {"Restriction", 128, "The Restriction Flag For Access", kText},
};
constexpr ZRColumnDef kHostsAllowedColumns[] = {
    {"Hosts Allowed", 256, "Hosts IP that are allowed to use SMTP\r\nGenerally it is safe to use 192.168.0.*", 0x20000},
};
constexpr ZRColumnDef kArchivePurgeColumns[] = {
    {"Order", 64,
     "Specific Order",
     kText},
    {"Phase", 96,
     "POP3, SMTP",
     kText},
    {"Action", 96,
     "CLEAN   = Delete files (for log, read, sent files)\r\nARCHIVE = Archive Files (for message files)\r\nREMOVE  = Remove Files (for message files)",
     kText},
    {"Directory", 192,
     "For phase POP3 / CLEAN :\r\n- READ, LOG,\r\nFor phase POP3 / ARCHIVE :\r\n- POP3DONE, \r\nFor phase SMTP / CLEAN :\r\n- SENT, LOG,\r\nFor phase SMTP / ARCHIVE :\r\n- SPAM, SPAMSA, SPAMREPLY, SPAMSAREPLY,\r\n- VIRUSREPLY, REFUSED, BANNED, INCOMING,\r\n- SMTPDONE,ANTISPAM, NOTIFY,\r\nFor All phases :\r\n- [Ova]\\Directory, \r\n- [MAILBOX]\\UserMailbox, \r\n- [ALLMAILBOXES]\\Folder, \r\n\r\n",
     kText},
    {"Files", 192,
     "Files to Archive or Purge\r\n",
     kText},
    {"After", 96,
     "Delta Time for Archive, Purge",
     0x4000},
};
constexpr ZRColumnDef kCountryInfoColumns[] = {
    {"Country Name", 128, "The Code Name of the Country", 0x20000},
    {"Country Action", 128, "The Action (S, B, N or nothing)\r\nassociated with Country Code\r\nS=Spam, B=Block, N=Nothing", kText},
    {"Life Time", 128, "The Life Time of the Record", 0x2000},
    {"Delta Time", 128, "The Delta Time of the Record", 0x4000},
};
constexpr ZRColumnDef kHostsDeniedColumns[] = {
    {"Hosts Denied", 256, "Hosts IP that are denied all access", 0x20000},
};
constexpr ZRColumnDef kDeniedKeywordsColumns[] = {
    {"Spam Keywords", 384, "Words or expression that are considered a Spam", 0x20000 | kKeepBlanks},
    {"Match", 64, "W(ildcard), I(gnore) Case, N(ormal)", kText},
};
constexpr ZRColumnDef kDispatchingRulesColumns[] = {
    {"Order", 32,
     "Rules Order",
     kText},
    {"Input Mailbox", 128,
     nullptr,
     kText},
    {"Text", 192,
     "A matching text to test (can be wildcarded)",
     kText},
    {"Command", 64,
     "The command:\r\nFor Phase smtp, pop3, rcpt:\r\n- move, copy, reply, forward, exec, movetofolder,\r\n- copyonce, replyonce, forwardonce, execonce, leave\r\n- delete, transfer, transferonce, cpy2folder, cpy2folder1\r\n- automatic\r\nFor Phase rcpt :\r\n- domain",
     kText},
    {"Output Mailbox", 128,
     "The mailbox used by mailbox commmands or\r\na folder used by folder commmands or\r\ne/mail or\r\ntemplate text",
     kText},
    {"Phase", 64,
     "The phase for rule: smtp or pop3 or rcpt",
     kText},
    {"Mode", 64,
     "The mode for rule: \r\nD as Debug (not executed), V as Verbose (more verbose)\r\nG as Global Debug (all rules from here in debug mode)\r\nT as Trace (globally verbose from this rule)\r\n",
     kText},
};
constexpr ZRColumnDef kDistListColumns[] = {
    {"Name", 192, "The name of the list or the alias name", kText},
    {"Distribution List or Alias", 360, "A list of e/mail addresses or an e/mail address", kText},
    {"Usage", 48, "Usage\r\n0=internal,\r\n1=both,\r\n2=external", 0x10},
};
constexpr ZRColumnDef kDnsBLColumns[] = {
    {"Server", 128, "The DNS Black List Server", kText},
    {"Method", 32, "The Method: R (as reverse)", kText},
    {"Responses", 128, "The responses that indicates SPAM", kText},
    {"Disabled", 128, "Disabled = 1", kText},
    {"Timeout", 128, "Time Out to Disable DNSBL Entry in Seconds", 0x10},
    {"Auto Disable", 128, "Auto Disable Y(es) or N(o)", kText},
};
constexpr ZRColumnDef kDomainsNamesColumns[] = {
    {"Domain Name", 256, "A domain name", 0x20000},
};
constexpr ZRColumnDef kDynDnsInfosColumns[] = {
    {"Order", 64, "The Order", 0x20000},
    {"Account", 128, "The Account", kText},
    {"Password", 128, "The Password", 2},
    {"Host", 128, "The Host (members.dyndns.invalid)", kText},
    {"Port", 64, "The Port Number (80)", 0x10},
    {"Command", 256, "The Command (nic/update?hostname=putyourhosthere&wildcard=ON)", kText},
    {"Force", 128, "The Force Delay", 0x4000},
    {"Last Refresh", 128, "The Last Refresh Time", 0x2000},
    {"Inactive", 64, "The Inactive Flag (1 is inactive)", kText},
    {"Debug", 64, "The Debug Flag (1 is debug)", kText},
};
constexpr ZRColumnDef kFriendKeywordsColumns[] = {
    {"Friends", 384, "Words that are considered as Friends Keyword", 0x20000 | kKeepBlanks},
};
constexpr ZRColumnDef kHeaderTextColumns[] = {
    {"Header Tag", 192, "Header Tag (eg: x-my-tag:)", kText},
    {"Header Tag Value", 360, "Header Text (eg: value for the tag)", kText},
};
constexpr ZRColumnDef kHostInformationColumns[] = {
    {"Host Name", 192, "Host Name", kText},
    {"Host IPv4 Value", 128, "Equivalent IPv4 Address", kText},
    {"Host IPv6 Value", 192, "Equivalent IPv6 Address", kText},
    {"Date", 128, "Validity Date for this information", 0x2000},
};
constexpr ZRColumnDef kHostBannedColumns[] = {
    {"Host IPv4 Value", 128, "Equivalent IPv4 Address", kText},
    {"Number Of Abuse", 128, "Number of Abuse", kText},
    {"Start Date", 128, "Start of Abuse", 0x2000},
    {"Last Date", 128, "Last Abuse", 0x2000},
};
constexpr ZRColumnDef kFilterColumns[] = {
    {"Order", 128, "Order", kText},
    {"String", 128, "String to Match", kText},
    {"Replace", 128, "Replacing String", kText},
    {"Address (IP)", 128, "The Target IP Address", kText},
    {"Port", 128, "The Target Port", 0x10},
    {"URL", 128, "The URL", kText},
};
constexpr ZRColumnDef kInternicRangesColumns[] = {
    {"ORG Name", 60, "Organization Name", kText},
    {"ORG ID", 48, "Organization ID", kText},
    {"Server", 96, "Whois Server", kText},
    {"Range Start", 80, "IP Range Start", 0x1000},
    {"Range End", 80, "IP Range End", 0x1000},
    {"Email", 96, "First Set of E/Mail", kText},
    {"Email", 96, "Second Set of E/Mail", kText},
    {"Country", 28, "Country", kText},
    {"Counter", 28, "Access Counter", 0x10},
    {"Action", 24, "Action : S as Spam, B as Block, N as Ignore", kText},
    {"Time", 24, "Validity Time", 0x2000},
};
constexpr ZRColumnDef kInternicServersColumns[] = {
    {"Server", 128, "Whois Server Name", kText},
    {"Parameter Before", 96, "Parameter applying before command", kText},
    {"Parameter After", 96, "Parameter applying after command", kText},
    {"Country", 96, "Whois Server Country", kText},
    {"Order", 64, "Search order", 0x10},
};
constexpr ZRColumnDef kLocalUsersPop3Columns[] = {
    {"Username", 192, "Pop3 Username", 0x20000},
    {"Password", 192, "Pop3 Password", 2},
    {"Mailbox", 160, "MailBox Name (a directory on the disk)", kText | kMailbox},
    {"RO", 32, "ReadOnly = 1, ReadWrite = 0", 0x10},
    {"Session ID", 32, "Session ID", kText},
    {"Session Time", 32, "Session Time", 0x2000},
    {"Disabled", 32, "Disabled (1=disabled)", 0x10},
    {"Uid Validity", 32, "The IMAP UID Validity", 0x40},
    {"Limit", 32, "The POP3 Limitation in Number of Messages\r\nthat can be retrieved in a session\r\n(0 means no limitation)\r\n(Currently Not Used)", kText},
};
constexpr ZRColumnDef kLocalUsersSmtpColumns[] = {
    {"Email Address", 128, "A internal E/Mail Address", 0x20000},
    {"Mailbox (Username)", 128, "MailBox Name (a directory on the disk)", kText | kMailbox},
    {"Reply", 128, "Reply with a Template", kText},
    {"Forward", 150, "A Forwarding E/mail", kText},
    {"NSC", 36, "1 = Do Not Check Spam", 0x10},
    {"Equivalence", 128, "A External E/Mail Address", kText},
};
constexpr ZRColumnDef kLocalUserMailboxColumns[] = {
    {"Mailbox (Username)", 128, "MailBox Name (a directory on the disk)", 0x20000 | kMailbox},
    {"S.Current", 96, "Send Current", 0x40},
    {"S.Max/H", 96, "Send Max per Hour", 0x40},
    {"S.Time", 128, "Send Start Time", 0x2000},
    {"S.Total", 96, "Send Total since Begining", 0x40},
    {"R.Current", 96, "Receive Current", 0x40},
    {"R.Max/H", 96, "Receive Max per Hour", 0x40},
    {"R.Time", 128, "Receive Start Time", 0x2000},
    {"R.Total", 96, "Receive Total since Begining", 0x40},
    {"C.Time", 128, "Collect Start Time", 0x2000},
    {"C.Total", 96, "Collect Total since Begining", 0x40},
    {"Max.Disk", 96, "Disk Quota", 0x40},
    {"Disk.Used", 96, "Disk Quota Used", 0x40},
};
constexpr ZRColumnDef kNewsFeedColumns[] = {
    {"Feeding Host", 128, "The Feeding Host Name", kText},
    {"Feeding Port", 64, "The Feeding Port (e.g. 119)", 0x10},
    {"Feeding Group (source)", 128, "The Source Group", kText},
    {"Target Group", 128, "The Target Group", kText},
    {"First Number", 64, "The First Number Of Group", kText},
    {"Last Number", 64, "The Last Number Of Group", kText},
    {"Username", 128, "The Username for Feeding", kText},
    {"Password", 128, "The Password for Feeding", 2},
    {"SSL", 48, "SSL Connection for Feeding", kText},
    {"A/V", 48, "Use Anti Virus", 0x10},
};
constexpr ZRColumnDef kNewsGroupsColumns[] = {
    {"Name", 128, "The News Group Name", 0x20000},
    {"Attribute", 128, "Attribute: Free, Public, PubRO, Local, Login,\r\nRead, Post", kText},
    {"Clean", 128, "The Life Time of News Items", 0x4000},
};
constexpr ZRColumnDef kNicServersColumns[] = {
    {"NIC Server Name", 128, "The Server Name of NIC Server", 0x20000},
    {"NIC Server Action", 128, "The Action (S, B, N or nothing) associated with Server\r\nS as SPAM, B as Block, N as Nothing", kText},
    {"Life Time", 128, "The Life Time of the Record", 0x2000},
    {"Delta Time", 128, "The Delte Time of the Record", 0x4000},
};
constexpr ZRColumnDef kOtherServicesColumns[] = {
    {"Order", 64, "Service Order", kText},
    {"Program", 192, "Service Pathname for the Command\r\nExample:\r\nC:\\windows\\system32\\cmd.exe", kText},
    {"Command", 192, "Parameters or full command line\r\nExample:\r\ncmd /k dir *.txt", kText},
    {"Directory", 192, "Directory Where command is launchedExample:\r\nC:\\TEMP", kText},
    {"Kill", 64, "Kill Process On Exit (1=Kill, 0=Ignore)", kText},
    {"Hide", 64, "Show Normal Window = 0, Hide the Window = 1", kText},
    {"Output", 64, "ReDirect Output/Errors In Files = 1", kText},
};
constexpr ZRColumnDef kLocalUsersRetrColumns[] = {
    {"Mailbox (Username)", 128, "MailBox Name (a directory on the disk)", kText | kMailbox},
    {"Keep", 48, "Keep Mail on Server (do not delete)", 0x10},
    {"Pop3 Host Name", 128, "External Pop3 Host", kText},
    {"Port", 48, "External Pop3 Port (eg:110 or 995)", 0x10},
    {"Pop3 Username", 128, "External Pop3 Username", kText},
    {"Pop3 Password", 96, "External Pop3 Password", 2},
    {"SSL", 48, "0=No or 1=SSL", kText},
    {"TLS", 48, "0=No or 1=TLS", kText},
    {"Limit", 48, "The POP3 Limitation in Number of Messages\r\nthat can be retrieved in a session\r\n(0 means no limitation)", kText},
};
constexpr ZRColumnDef kSchedulerColumns[] = {
    {"Treatment", 128, "Treatment :\r\nCLEANPOP3 / CLEANSMTP / RETRIEVER / MAILER / MOVER\r\nREPLYDANGER / REPLYSPAM / REPLYSPAMSA / REPLYVIRUS\r\nDISPATCHER / SAVERSMTP / SAVERPOP3 / DYNDNS\r\nSTATPOP3 / STATSMTP / NEWSFEED", kText},
    {"Start Time", 128, "The begining of the treatment hh:mm:ss", 0x8000},
    {"End Time", 128, "The end of the treatment hh:mm:ss\r\nMust be greater that begining", 0x8000},
    {"Repeat Every", 128, "Repeat Every hh:mm:ss", 0x8000},
    {"Duration", 128, "The duration of the treatment hh:mm:ss", 0x8000},
};
constexpr ZRColumnDef kSmtpForwardColumns[] = {
    {"Order", 64, "The Sort Order", 0x10},
    {"Domain Name", 128, "The Domain Name", kText},
    {"Smtp Host", 128, "The Smtp Host Name or the word 'default' to use default behaviour", kText},
    {"Smtp Port", 64, "The Smtp Port (e.g. 25)", 0x10},
    {"Username", 128, "The Username for the Smtp Server", kText},
    {"Password", 128, "The Password for the Smtp Server", 2},
    {"SSL", 48, "SSL Connection for the Smtp Server = 1", kText},
    {"TLS", 48, "TLS Connection for the Smtp Server = 1", kText},
    {"No Relay", 48, "No Relay On Error = 1", kText},
};
constexpr ZRColumnDef kSmtpServerColumns[] = {
    {"Domain", 128, "Domain Name", kText},
    {"Servers", 360, "Smtp Servers for the Domain", kText},
    {"Count", 64, "Access Count", 0x10},
    {"Time", 128, "Time Validity", 0x2000},
};
constexpr ZRColumnDef kSpammersAddressColumns[] = {
    {"Spammers", 256, "Spammer IP addresses", kText},
    {"Counter", 64, "Spammer Counter", 0x10},
};
constexpr ZRColumnDef kSSLInfosColumns[] = {
    {"Serial", 128, "The x509 Serial", kText},
    {"Subject", 128, "The x509 Subject", kText},
    {"Issuer", 128, "The x509 Issuer", kText},
};
constexpr ZRColumnDef kTunnelColumns[] = {
    {"Source IP", 64, "The Listening Connection IP Address", kText},
    {"S/Port", 48, "The Listening Connection Port", 0x10},
    {"S/SSL", 32, "The Listening Connection SSL Flag", 0x10},
    {"Target IP", 64, "The Target Connection IP Address", kText},
    {"T/Port", 48, "The Target Connection Port", 0x10},
    {"T/SSL", 32, "The Target Connection SSL Flag", 0x10},
    {"Protocol", 64, "Protocol Used: RELAY, SERVER, CLIENT, SOCKS4, SOCKS5, HTTPPROXY", kText},
    {"Client Host", 128, "The Connecting IP Address with 'CLIENT' protocol", kText},
    {"C/Port", 48, "The Connection Port with 'CLIENT' protocol", 0x10},
    {"C/SSL", 32, "The SSL Flag with 'CLIENT' protocol", 0x10},
    {"Username", 96, "The Username with 'CLIENT' protocol", kText},
    {"Password", 96, "The Password with 'CLIENT' protocol", 2},
    {"Restriction", 96, "The Restriction Flag For Access", kText},
};

}  // namespace

#define ZR_TABLE(Class, dataSetName, capacity, sortColumn)                                        \
  const ZRTableDef kZRTable##Class = {dataSetName, capacity, int32_t(std::size(k##Class##Columns)), \
                                      k##Class##Columns, sortColumn};

ZR_TABLE(ServiceAddressPort, "Service Address Port", 512, -1)
ZR_TABLE(HostsAllowed, "Host Allowed", 8192, -1)
ZR_TABLE(ArchivePurge, "Archive And Purge", 8192, 0)
ZR_TABLE(CountryInfo, "Country Info", 8192, -1)
ZR_TABLE(HostsDenied, "Host Denied", 8192, -1)
ZR_TABLE(DeniedKeywords, "Denied Keyword", 32768, -1)
ZR_TABLE(DispatchingRules, "Dispatching Rules", 8192, 0)
ZR_TABLE(DistList, "Distribution List", 8192, -1)
ZR_TABLE(DnsBL, "DNS Black List", 1024, -1)
ZR_TABLE(DomainsNames, "Domain Names", 8192, -1)
ZR_TABLE(DynDnsInfos, "DynDns Infos", 8192, 0)
ZR_TABLE(FriendKeywords, "Friend Keywords", 32768, -1)
ZR_TABLE(HeaderText, "Header Text", 8192, -1)
ZR_TABLE(HostInformation, "Host Information", 8192, 0)
ZR_TABLE(HostBanned, "Host Banned", 8192, 0)
ZR_TABLE(Filter, "Http Filter", 512, 0)
ZR_TABLE(InternicRanges, "Internic Ranges", 16384, 3)
ZR_TABLE(InternicServers, "Internic Servers", 1024, 4)
ZR_TABLE(LocalUsersPop3, "Local Pop3 Users", 8192, -1)
ZR_TABLE(LocalUsersSmtp, "Local Smtp Users", 8192, -1)
ZR_TABLE(LocalUserMailbox, "Local Mailbox Users", 8192, -1)
ZR_TABLE(NewsFeed, "News Feed", 8192, 3)
ZR_TABLE(NewsGroups, "News Groups", 8192, 0)
ZR_TABLE(NicServers, "NIC Servers", 8192, -1)
ZR_TABLE(OtherServices, "Other Services", 8192, 0)
ZR_TABLE(LocalUsersRetr, "Local Pop3 Retriever", 8192, 2)
ZR_TABLE(Scheduler, "Scheduler", 512, 1)
ZR_TABLE(SmtpForward, "Smtp Forward", 8192, 0)
ZR_TABLE(SmtpServer, "Smtp Servers", 8192, -1)
ZR_TABLE(SpammersAddress, "Spammer Addresses", 16384, -1)
ZR_TABLE(SSLInfos, "SSL Infos", 8192, 1)
ZR_TABLE(Tunnel, "Tunnel", 8192, -1)

#undef ZR_TABLE

namespace {

// The columns whose values the tables' readers take only within a range
// (a flag, a choice of three, a TCP port), as the settings catalogue
// writes ranges.
struct ColumnValuesRow {
  const char* dataSetName;
  const char* column;
  const char* values;
};

constexpr const char* kFlag = "0 or 1";
constexpr const char* kPort = "0 to 65535";

constexpr ColumnValuesRow kColumnValues[] = {
    {"Distribution List", "Usage", "0, 1 or 2"},
    {"Local Pop3 Users", "RO", kFlag},
    {"Local Pop3 Users", "Disabled", kFlag},
    {"Local Smtp Users", "NSC", kFlag},
    {"Local Pop3 Retriever", "Keep", kFlag},
    {"Local Pop3 Retriever", "Port", kPort},
    {"Local Pop3 Retriever", "SSL", kFlag},
    {"Local Pop3 Retriever", "TLS", kFlag},
    {"Service Address Port", "Port", kPort},
    {"DynDns Infos", "Port", kPort},
    {"News Feed", "Feeding Port", kPort},
    {"News Feed", "SSL", kFlag},
    {"News Feed", "A/V", kFlag},
    {"Smtp Forward", "Smtp Port", kPort},
    {"Smtp Forward", "SSL", kFlag},
    {"Smtp Forward", "TLS", kFlag},
    {"Smtp Forward", "No Relay", kFlag},
    {"Tunnel", "S/Port", kPort},
    {"Tunnel", "S/SSL", kFlag},
    {"Tunnel", "T/Port", kPort},
    {"Tunnel", "T/SSL", kFlag},
    {"Tunnel", "C/Port", kPort},
    {"Tunnel", "C/SSL", kFlag},
};

}  // namespace

const char* ZRColumnValues(const char* dataSetName, const char* column) {
  if (!dataSetName || !column) return nullptr;
  for (const ColumnValuesRow& row : kColumnValues)
    if (strcmp(row.dataSetName, dataSetName) == 0 && strcmp(row.column, column) == 0) return row.values;
  return nullptr;
}
