// ZRWebExtension: the extension object behind the three entry points of
// libZRWebIsapi.so: the page cache, the handler libraries, and the request
// loop body that joins them.
//
// A request: the page file the host named (PathTranslated; the host
// already checked it lies in its page folder) is taken from the cache; its
// handler tag names the handler library, which must be "ZRWeb" (with or
// without ".dll", any case) and is then libZRWeb.so of the extension's own
// folder; any other name is refused without loading anything. The library
// is loaded once (its InitializeAtlHandlers run then) and asked for the
// page's handler by name for every request.
//
// Errors are fixed short pages that name no file or path: 404 for a page
// file that does not exist, 500 for a page that does not parse, a refused
// or missing handler library or handler, or a handler that sent nothing.
// The reason goes to the daily log.
//
// Thread-safe: requests run on any number of host threads at once; the
// cache and the library table have their own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "ZRIsapi.h"
#include "ZRWebHandlerApi.h"
#include "ZRWebTemplateCache.h"

class ZRWebEcbContext;

class ZRWebExtension final : public ZRWebExtensionServices {
 public:
  explicit ZRWebExtension(const char* name) : m_Name(name) {}
  ~ZRWebExtension() = default;

  const char* ExtensionName() const override { return m_Name.c_str(); }

  // Where the handler libraries live; the limit of request bodies the host
  // enforces (0: none). Set before GetExtensionVersion.
  void SetHandlerFolder(const std::string& folder) { m_HandlerFolder = folder; }
  void SetMaxRequestBytes(uint64_t bytes) { m_MaxRequestBytes = bytes; }

  bool GetExtensionVersion(ZRHseVersionInfo* version);
  uint32_t HttpExtensionProc(ZRExtensionControlBlock* ecb);
  bool TerminateExtension(uint32_t flags);

  // The file a handler library name stands for ("" when it is refused).
  static std::string AllowedLibraryFile(const std::string& name);

 private:
  struct HandlerLibrary {
    void* handle = nullptr;
    ZRGetAtlHandlerByNameFn getHandler = nullptr;
    ZRUninitializeAtlHandlersFn uninitialize = nullptr;
  };
  // The loaded library, or null when it is refused or does not load.
  const HandlerLibrary* Library(const std::string& name, ZRWebServerContext* context);
  static void SendError(ZRWebEcbContext& context, int status);

  std::string m_Name;
  std::string m_HandlerFolder;
  uint64_t m_MaxRequestBytes = 0;
  ZRWebTemplateCache m_Pages;
  std::mutex m_LibrariesLock;
  std::map<std::string, HandlerLibrary> m_Libraries;  // by file
  std::atomic<bool> m_bTerminated{false};
};
