// ZRAccessControlList: the process-wide table of the security strings (in
// SDDL form) with which the suite creates its kernel objects (8 strings,
// index 0-7) and its files and folders (8 more), read from
// "<program folder>/ConfigACL/ACL.ini", section "Quillmere", and written
// back there with their defaults, so an administrator finds every key in the
// file after the first start.
//
// Safety: when ConfigACL cannot be created, the file lives in a private
// fallback folder ($TEMP or $TMPDIR when they are private to this user,
// else <sysroot>/var/tmp/quillmere-<uid>, created 0700), never in a shared
// temporary folder, and the two error keys record the module and the date.
// An ACL.ini that is not a regular file owned by root or this user, or that
// others may write, is ignored: the built-in strings hold and nothing is
// written.
//
// The instance is built once (GetInstance) and never destroyed; its strings
// never change afterwards, so every accessor is thread-safe. An index out of
// 0-7 gives "".
#pragma once

#include <string>

#include "ZRExport.h"
#include "ZRObject.h"

class ZR_EXPORT ZRAccessControlList : public ZRObject {
 public:
  static constexpr int kCount = 8;
  static constexpr size_t kValueSize = 256;  // a value is read cut at 255 characters

  // The instance for ProgramFolder().
  static ZRAccessControlList* GetInstance();
  // The strings in force of the process-wide instance.
  static const char* GetHandleAcl(int index);
  static const char* GetFileAcl(int index);
  // The built-in strings.
  static const char* GetSddl(int index);
  static const char* GetFileSddl(int index);

  // Builds a table from <programFolder>/ConfigACL/ACL.ini (GetInstance uses
  // this; tests build their own).
  explicit ZRAccessControlList(const std::string& programFolder);

  const char* HandleAcl(int index) const;
  const char* FileAcl(int index) const;
  const std::string& SettingsFile() const { return file_; }
  bool UsedFallback() const { return fallback_; }
  bool IgnoredFile() const { return ignored_; }

 private:
  void Load();

  std::string handle_[kCount];
  std::string file_strings_[kCount];
  std::string file_;
  bool fallback_ = false;
  bool ignored_ = false;
};
