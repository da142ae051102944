// The table registry (see ZRTableRegistry.h).
#include "ZRTableRegistry.h"

#include <atomic>
#include <mutex>

#include "ZRArchivePurge.h"
#include "ZRDeniedKeywords.h"
#include "ZRDispatchingRules.h"
#include "ZRDistList.h"
#include "ZRDnsBL.h"
#include "ZRFriendKeywords.h"
#include "ZRGlobalData.h"
#include "ZRGlobalSmtp.h"
#include "ZRHostInformation.h"
#include "ZRInternicRanges.h"
#include "ZRLocalUsersPop3.h"
#include "ZRPlainTables.h"
#include "ZRScheduler.h"
#include "ZRSmtpServer.h"
#include "ZRSys.h"
#include "ZRTableMatch.h"

namespace {

using Side = ZRTableSide;

// A row's index is its identity: kMakers, the slots and the row constants below all count in this
// same order, so a row added in the middle shifts every one of them. The extra last row, with a
// null name, is what stops the loop in Find. The array size is fixed, so a row left out would
// still compile and leave a zero-filled one at the end.
constexpr ZRTableRegistryRow kRows[ZRTableRegistry::kCount + 1] = {
    {"Service Address Port", "AddressAndPort.txt", "Addr Port Filename", Side::Both, 9, false, 9, true},
    {"Host Allowed", "HostsAllowed.txt", "Hosts Allowed Filename", Side::Both, 9, false, 9, true},
    {"Archive And Purge", "ArchivePurge.txt", "Archive Purge Filename", Side::Both, 9, false, 0, false},
    {"Country Info", "CountryInfo.txt", "Country Info Filename", Side::Smtp, 2, false, 2, true},
    {"Host Denied", "HostsDenied.txt", "Hosts Denied Filename", Side::Both, 9, false, 9, true},
    {"Denied Keyword", "DeniedKeywords.txt", "Denied Filename", Side::Smtp, 2, true, 2, true},
    {"Dispatching Rules", "DispatchingRules.txt", "Dispatching Filename", Side::Smtp, 2, false, 2, true},
    {"Distribution List", "DistributionList.txt", "Dist List Filename", Side::Smtp, 2, false, 2, true},
    {"DNS Black List", "DnsBLServers.txt", "DnsBL Servers Filename", Side::Smtp, 2, true, 9, true},
    {"Domain Names", "DomainsNames.txt", "Domain Filename", Side::Both, 9, false, 9, true},
    {"DynDns Infos", "DynDnsInfos.txt", "DynDns Filename", Side::Smtp, 2, false, 0, false},
    {"Friend Keywords", "FriendKeywords.txt", "Friend Filename", Side::Smtp, 2, false, 2, true},
    {"Header Text After", "HeaderAfter.txt", "Header After Filename", Side::Smtp, 2, false, 2, true},
    {"Header Text Before", "HeaderBefore.txt", "Header Before Filename", Side::Smtp, 2, false, 2, true},
    {"Host Information Mail", "HostInformationMail.txt", "Host Information Mail Filename", Side::Mail, 1, false, 0,
     false},
    {"Host Information Pop3", "HostInformationPop3.txt", "Host Information Pop3 Filename", Side::Mail, 1, true, 0,
     false},
    {"Host Information Smtp", "HostInformationSmtp.txt", "Host Information Smtp Filename", Side::Smtp, 2, true, 0,
     false},
    {"Host Banned Pop3", "BannedPop3.txt", "Banned Pop3 Filename", Side::Mail, 1, true, 0, false},
    {"Host Banned Smtp", "BannedSmtp.txt", "Banned Smtp Filename", Side::Smtp, 2, true, 0, false},
    {"Http Filter", "IISFilters.txt", "Filter Filename", Side::Mail, 1, false, 0, false},
    {"Internic Ranges", "InternicRanges.txt", "Internic Range Filename", Side::Smtp, 9, true, 9, true},
    {"Internic Servers", "InternicServers.txt", "Internic Servers Filename", Side::Smtp, 9, false, 9, true},
    {"Local Pop3 Users", "LocalPop3Users.txt", "Pop3 Users Filename", Side::Mail, 9, false, 9, true},
    {"Local Smtp Users", "LocalUsers.txt", "Smtp Users Filename", Side::Smtp, 9, false, 9, true},
    {"Local Mailbox Users", "LocalMailbox.txt", "Mailbox User Filename", Side::Smtp, 9, true, 9, true},
    {"News Feed", "NewsFeed.txt", "News Feed Filename", Side::Mail, 1, false, 9, true},
    {"News Groups", "NewsGroups.txt", "News Groups Filename", Side::Mail, 1, false, 9, true},
    {"NIC Servers", "NICServers.txt", "Nic Servers Filename", Side::Smtp, 2, false, 2, true},
    {"Other Services", "OtherServices.txt", "Other Services Filename", Side::Smtp, 9, false, 0, false},
    {"Local Pop3 Retriever", "Pop3Config.txt", "Pop3 Config Filename", Side::Smtp, 9, false, 9, true},
    {"Scheduler", "Scheduler.txt", "Scheduler Filename", Side::Mail, 9, false, 0, false},
    {"Smtp Forward", "SmtpForward.txt", "Smtp Forward Filename", Side::Smtp, 2, false, 2, true},
    {"Smtp Servers", "SmtpServers.txt", "Smtp Servers Filename", Side::Smtp, 2, true, 2, true},
    {"Spammer Addresses", "SpammersAddresses.txt", "Spammers Address Filename", Side::Smtp, 2, true, 2, true},
    {"SSL Infos", "SSLInfos.txt", "SSL Infos Filename", Side::Smtp, 2, true, 0, false},
    {"Tunnel", "Tunnel.txt", "Tunnel Filename", Side::Mail, 1, false, 0, false},
    {nullptr, nullptr, nullptr, Side::Both, 0, false, 0, false},
};

// The rows the SMTP service saves only while their setting is on.
constexpr int32_t kRowInternicRanges = 20;
// Counted from 0 in kRows, where "Smtp Servers" is the 33rd row. The constant must move with its
// row, or IsSavedAtStop would tie the setting to another table.
constexpr int32_t kRowSmtpServers = 32;
constexpr int32_t kRowSpammerAddresses = 33;

// Gives every table class a maker of the same function type, so that kMakers can hold them in one
// array. The caller decides the ownership: Table keeps the pointer for good, MakeUnregistered puts
// it in a unique_ptr that deletes it.
template <typename Table>
ZRAbstractHandler* Make() {
  return new Table;  // the registry keeps its tables to the end: threads use them
}

using Maker = ZRAbstractHandler* (*)();
// Parallel to kRows: entry 20 makes the table that row 20 describes. Two makers swapped here would
// still compile, but would give a table the name and file of another.
constexpr Maker kMakers[ZRTableRegistry::kCount] = {
    Make<ZRServiceAddressPort>, Make<ZRHostsAllowed>,        Make<ZRArchivePurge>,
    Make<ZRCountryInfo>,        Make<ZRHostsDenied>,         Make<ZRDeniedKeywords>,
    Make<ZRDispatchingRules>,   Make<ZRDistList>,            Make<ZRDnsBL>,
    Make<ZRDomainsNames>,       Make<ZRDynDnsInfos>,         Make<ZRFriendKeywords>,
    Make<ZRHeaderTextAfter>,    Make<ZRHeaderTextBefore>,    Make<ZRHostInformationMail>,
    Make<ZRHostInformationPop3>, Make<ZRHostInformationSmtp>, Make<ZRHostBannedPop3>,
    Make<ZRHostBannedSmtp>,     Make<ZRFilter>,              Make<ZRInternicRanges>,
    Make<ZRInternicServers>,    Make<ZRLocalUsersPop3>,      Make<ZRLocalUsersSmtp>,
    Make<ZRLocalUserMailbox>,   Make<ZRNewsFeed>,            Make<ZRNewsGroups>,
    Make<ZRNicServers>,         Make<ZROtherServices>,       Make<ZRLocalUsersRetr>,
    Make<ZRScheduler>,          Make<ZRSmtpForward>,         Make<ZRSmtpServer>,
    Make<ZRSpammersAddress>,    Make<ZRSSLInfos>,            Make<ZRTunnel>,
};

// The flag lets one thread build a row's table; the pointer beside it can be read without touching
// the flag, which is how Built looks without building. Every pointer starts null.
struct Slots {
  std::once_flag once[ZRTableRegistry::kCount];
  std::atomic<ZRAbstractHandler*> table[ZRTableRegistry::kCount] = {};
};

// The static is set up on the first call, even when several threads arrive together. Only the
// pointer is static, so no destructor runs on the slots at exit while a thread may still read
// them.
Slots& TheSlots() {
  static Slots* slots = new Slots;  // never destroyed, like the tables
  return *slots;
}

// Refuses kCount itself too: kRows has its end row there, but kMakers and the slots have nothing
// at that index.
bool ValidRow(int32_t row) { return row >= 0 && row < ZRTableRegistry::kCount; }

}  // namespace

const ZRTableRegistryRow* ZRTableRegistry::Rows() { return kRows; }

// Gives the index that the other functions take: "host allowed" gives 1. An unknown or null name
// gives -1, which Table, Built and FilePath refuse in turn, so the result can be passed on
// unchecked.
int32_t ZRTableRegistry::Find(const char* dataSetName) {
  if (!dataSetName) return -1;
  for (int32_t row = 0; kRows[row].dataSetName; ++row)
    if (ZREqualIgnoringCase(kRows[row].dataSetName, dataSetName)) return row;
  return -1;
}

// The first caller for a row builds its table, later ones get the same object. Nothing is loaded
// here; the table only learns its path.
ZRAbstractHandler* ZRTableRegistry::Table(int32_t row) {
  if (!ValidRow(row)) return nullptr;
  Slots& slots = TheSlots();
  // Threads that come while the table is being built wait here until it is stored. A table's
  // constructor must therefore not ask Table for its own row, as it would wait for itself. If the
  // maker throws, the flag stays unset and the next caller tries again.
  std::call_once(slots.once[row], [&] {
    ZRAbstractHandler* table = kMakers[row]();
    // Set before the pointer is stored, so a thread that finds the table through Built never sees
    // it without its path.
    table->SetFilePath(FilePath(row));
    slots.table[row].store(table, std::memory_order_release);
  });
  return slots.table[row].load(std::memory_order_acquire);
}

// Also null while another thread is still inside the build, since the pointer is stored as its
// last step.
ZRAbstractHandler* ZRTableRegistry::Built(int32_t row) {
  return ValidRow(row) ? TheSlots().table[row].load(std::memory_order_acquire) : nullptr;
}

// Leaves the slots alone, so Table still builds its own object for the row and each call here
// makes a new one.
std::unique_ptr<ZRAbstractHandler> ZRTableRegistry::MakeUnregistered(int32_t row) {
  if (!ValidRow(row)) return nullptr;
  return std::unique_ptr<ZRAbstractHandler>(kMakers[row]());
}

// Worked out anew on each call, so a changed setting shows in the next result, while a table
// already built keeps the path it was given. With neither the key nor a configuration directory
// set, row 35 gives Tunnel.txt in the Config folder under the program folder.
std::string ZRTableRegistry::FilePath(int32_t row) {
  if (!ValidRow(row)) return "";
  std::string path = ZRGlobalData::FilePath(kRows[row].fileNameKey);
  if (!path.empty()) return path;
  std::string config = ZRGlobalData::ConfigDirectory();
  if (config.empty()) config = zr::sys::JoinPath(zr::sys::ProgramFolder(), "Config");
  return zr::sys::JoinPath(config, kRows[row].defaultFile);
}

// Row 5 (load kind 2) is saved by the SMTP service only, row 24 (load kind 9) by both services.
// The settings are looked at for the SMTP service alone: row 20 has load kind 9, so the
// mail-access service saves it whatever "Cache Internic Servers" says.
bool ZRTableRegistry::IsSavedAtStop(int32_t row, ZRProgramKind kind) {
  if (!ValidRow(row) || !kRows[row].save) return false;
  int32_t load = kRows[row].loadKind;
  if (kind == ZRProgramKind::Pop3) return load == 1 || load == 9;
  if (kind != ZRProgramKind::Smtp || (load != 2 && load != 9)) return false;
  const ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  if (row == kRowInternicRanges) return smtp.m_CacheInternicServers != 0;
  if (row == kRowSpammerAddresses) return smtp.m_StoreSpammerAddresses != 0;
  if (row == kRowSmtpServers) return smtp.m_CacheSmtpServers != 0;
  return true;
}

// Looks through Built, so stopping a service never creates a table. A table that is selected but
// for which SaveIfModified gives false is not counted, and the loop goes on to the next row.
int32_t ZRTableRegistry::SaveAtStop(ZRGenericHandlerContext* context, ZRProgramKind kind) {
  int32_t saved = 0;
  for (int32_t row = 0; row < kCount; ++row) {
    ZRAbstractHandler* table = Built(row);  // a table never built holds no change
    if (table && IsSavedAtStop(row, kind) && table->SaveIfModified(context, true, __FILE__, __LINE__)) ++saved;
  }
  return saved;
}
