// ZRWebTemplateCache: the parsed pages of the page folder, each kept until
// its file changes.
//
// Get checks the file's version (modification time, size, inode: one
// stat) on every call and parses the file again only when it changed, so an
// edited page is served at the next request without a restart and an
// unchanged one costs no read. A page that cannot be parsed is remembered
// as broken for that version of the file (its reason goes to the caller
// once per version, for the log).
//
// Thread-safe: any number of request threads; lookups share a lock, a
// reparse takes it alone only to store its result.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "ZRFileSys.h"
#include "ZRWebTemplate.h"

class ZRWebTemplateCache {
 public:
  enum class Status { kOk, kMissing, kBroken };

  // The page of that file. kMissing: no such regular file; kBroken: it
  // does not parse (*reason set the first time this version is seen).
  Status Get(const std::string& path, std::shared_ptr<const ZRWebTemplate>* page, std::string* reason);
  size_t Size() const;

 private:
  struct Entry {
    zr::sys::FileVersion version;
    std::shared_ptr<const ZRWebTemplate> page;  // null: broken
  };
  mutable std::shared_mutex m_Lock;
  std::map<std::string, Entry, std::less<>> m_Pages;
};
