// One row of a settings table: the name of an INI key, its type, default,
// floor, range and the steps that follow its read. The two settings objects
// (ZRGlobalPop3, ZRGlobalSmtp) declare their keys as such rows, in the order
// they are read, and ZRGlobalData walks the rows.
//
// Rows are plain constant data; the tables live for the whole process.
//
// Three ways a value can be corrected, kept apart on purpose:
// - floor: a value below it is replaced, and the file gets the floor too;
// - range (low..high): the value in force is held inside it, the file keeps
//   what the administrator wrote;
// - hooks: a few keys have an odd step of their own (the owning object's
//   OnHook runs right after the row).
//
// Text defaults may name places that are known only while reading:
// "${config}" (configuration directory), "${base}" (base directory),
// "${name}" (settings name), "${hostname}" (this computer's name) and
// "${<key>}" for the value in force of a text key read earlier by the same
// object (for example "${Pop3 Directory}").
#pragma once

#include <climits>
#include <cstdint>

class ZRGlobalData;

enum class ZRKeyKind : uint8_t {
  Text,      // std::string, cut in memory to size-2 characters
  Int,       // int32_t, decimal
  Time,      // int64_t seconds
  ULong,     // uint32_t
  Password,  // " Crypted" key and its plain key; the field holds the password in force
  TlsPair,   // StartTls and SASL keys, read only when the certificate and key open
  Constant,  // a key written with a fixed text on every read
  Hook,      // no key: the owner's OnHook(hook) runs here
};

// Row flags.
inline constexpr uint32_t kKeyMakeDir = 1u << 0;          // create the folder after the read
inline constexpr uint32_t kKeyMakeDirIfSet = 1u << 1;     // create it only when not empty
inline constexpr uint32_t kKeyInboxRule = 1u << 2;        // a mailbox folder ends in INBOX
inline constexpr uint32_t kKeyFilePath = 1u << 3;         // fills a process-wide file path
inline constexpr uint32_t kKeyConfigFirst = 1u << 4;      // create the configuration folder first
inline constexpr uint32_t kKeyPath = 1u << 5;             // a path: '\' in the value reads as '/'

inline constexpr int32_t kNoFloor = INT32_MIN;

struct ZRSettingsKey {
  ZRKeyKind kind = ZRKeyKind::Hook;
  const char* name = nullptr;         // the INI key
  const char* name2 = nullptr;        // Password: the plain key; TlsPair: the SASL key; Constant: the text
  const char* textDefault = nullptr;  // Text and Password: the default; TlsPair: the certificate key
  const char* keyFileKey = nullptr;   // TlsPair: the private-key key
  int64_t intDefault = 0;             // Int, Time, ULong; TlsPair: StartTls default
  int64_t intDefault2 = 0;            // TlsPair: SASL default
  int32_t floor = kNoFloor;           // Int: stored and written back when lower
  int32_t low = INT32_MIN;            // Int: held within low..high in memory only
  int32_t high = INT32_MAX;
  uint32_t size = 0;                  // Text, Password: the buffer size of the field
  uint32_t flags = 0;
  int hook = 0;                       // Hook: the owner's hook number
  void* (*field)(ZRGlobalData&) = nullptr;   // where the value in force goes
  void* (*field2)(ZRGlobalData&) = nullptr;  // TlsPair: the SASL field
};
