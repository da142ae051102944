// ZRProgramIdentity: what differs between the programs that the class
// library is built into, declared as data.
//
// The class library is compiled once. Each program defines the constant
// zrProgramIdentity in its main source file, usually as one of the rows
// below:
//
//   extern const ZRProgramIdentity zrProgramIdentity = kZRIdentitySmtp;
//
// which replaces the library's default (kZRIdentityOther) at link time. The
// definition is a constant, so objects built before main (static objects)
// already see it. Tests define their own, or take the default.
//
// A program that loads shared libraries carrying the class library (the
// web host) also exports its definition (default visibility, exported from
// the executable), so their copies of the library read the same identity.
//
// Read everything through ZRGetProgramIdentity(). Thread-safe (immutable).
#pragma once

#include <cstdint>
#include <string>

enum class ZRProgramKind : int32_t {
  Smtp,        // SMTP service
  Pop3,        // mail-access service
  WinMail,     // monitor console
  Mail,        // configuration tool
  DataServer,  // data server
  Web,         // web front end libraries
  Other,       // tools, tests
};

// Which settings object's stop event ends the library's loops.
enum class ZRSettingsSide : int32_t { Smtp, Pop3 };

struct ZRProgramIdentity {
  ZRProgramKind kind;
  // The program's name, as in logs and messages.
  const char* name;
  // Base of the program's resource counters: 16, 32 or 48.
  int32_t counterFamily;
  // Owner of the program's own change events; null: the executable's file
  // name without its extension ("ZRPrograms" when that is empty).
  const char* changeEventOwner;
  // The settings side whose stop-threads event ends the library's loops.
  ZRSettingsSide stopSide;
  // The host-information table that caches name lookups.
  const char* hostInformationTable;
  // The banned-hosts table; null when the program keeps none.
  const char* bannedHostsTable;
  // The owners whose change events a saved table sets, in this order; a
  // null entry ends the list. Each service tells the other; every other
  // program tells both services, the SMTP service first.
  const char* signalledOwners[2];
};

inline constexpr ZRProgramIdentity kZRIdentitySmtp = {
    ZRProgramKind::Smtp, "ZRSmtp", 16, "ZRSmtpServer", ZRSettingsSide::Smtp,
    "Host Information Smtp", "Host Banned Smtp",
    {"ZRPop3Server", nullptr}};
inline constexpr ZRProgramIdentity kZRIdentityPop3 = {
    ZRProgramKind::Pop3, "ZRPop3", 32, "ZRPop3Server", ZRSettingsSide::Pop3,
    "Host Information Pop3", "Host Banned Pop3",
    {"ZRSmtpServer", nullptr}};
inline constexpr ZRProgramIdentity kZRIdentityWinMail = {
    ZRProgramKind::WinMail, "ZRWinMail", 48, "ZRWinMailExe", ZRSettingsSide::Smtp,
    "Host Information Mail", nullptr,
    {"ZRSmtpServer", "ZRPop3Server"}};
inline constexpr ZRProgramIdentity kZRIdentityMail = {
    ZRProgramKind::Mail, "ZRMail", 48, "ZRMailExe", ZRSettingsSide::Smtp,
    "Host Information Mail", nullptr,
    {"ZRSmtpServer", "ZRPop3Server"}};
inline constexpr ZRProgramIdentity kZRIdentityDataServer = {
    ZRProgramKind::DataServer, "OvaData", 48, "ZRDataServer", ZRSettingsSide::Smtp,
    "Host Information Mail", nullptr,
    {"ZRSmtpServer", "ZRPop3Server"}};
inline constexpr ZRProgramIdentity kZRIdentityWeb = {
    ZRProgramKind::Web, "ZRWeb", 48, nullptr, ZRSettingsSide::Smtp,
    "Host Information Mail", nullptr,
    {"ZRSmtpServer", "ZRPop3Server"}};
inline constexpr ZRProgramIdentity kZRIdentityOther = {
    ZRProgramKind::Other, "ZRTool", 48, nullptr, ZRSettingsSide::Smtp,
    "Host Information Mail", nullptr,
    {"ZRSmtpServer", "ZRPop3Server"}};

// Defined by the program; the library holds a weak default.
extern const ZRProgramIdentity zrProgramIdentity;

// The identity of the running program.
const ZRProgramIdentity& ZRGetProgramIdentity();

// The owner name of the program's own change events: the identity's fixed
// owner, else the executable's file name without its extension (at most 63
// characters), else "ZRPrograms".
std::string ZRProgramEventOwner();
