// The extension object (see ZRWebExtension.h).
#include "ZRWebExtension.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <strings.h>

#include "ZRLibTrace.h"
#include "ZRSharedLibrary.h"
#include "ZRSys.h"
#include "ZRWebEcbContext.h"
#include "ZRWebHeaders.h"

namespace {

// Handler library names a page may give, and the file each stands for.
struct AllowedLibrary {
  const char* name;
  const char* file;
};
constexpr AllowedLibrary kAllowedLibraries[] = {
    {"ZRWeb", "libZRWeb.so"},
};

}  // namespace

// Strips one trailing ".dll" and looks the rest up in the table, both without regard to case:
// "zrweb.DLL" becomes "zrweb" and gives "libZRWeb.so". The result is always the table's own text,
// so nothing a page writes becomes part of a path.
std::string ZRWebExtension::AllowedLibraryFile(const std::string& name) {
  std::string base = name;
  if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0) base.resize(base.size() - 4);
  for (const AllowedLibrary& allowed : kAllowedLibraries)
    if (strcasecmp(base.c_str(), allowed.name) == 0) return allowed.file;
  return "";
}

bool ZRWebExtension::GetExtensionVersion(ZRHseVersionInfo* version) {
  if (!version) return false;
  version->dwExtensionVersion = 1u << 16;
  // snprintf cuts a long name to 255 characters and ends it with a NUL.
  snprintf(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, "%s", m_Name.c_str());
  version->maxRequestBytes = m_MaxRequestBytes;
  return true;
}

// The returned pointer is used after the lock is released. That holds because map nodes do not
// move when others are added, and an entry is neither changed nor erased once stored; code that
// erases or reloads entries would break it.
const ZRWebExtension::HandlerLibrary* ZRWebExtension::Library(const std::string& name,
                                                              ZRWebServerContext* context) {
  std::string file = AllowedLibraryFile(name);
  if (file.empty()) {
    WriteLogDll(__FILE__, __LINE__, "ZRWebExtension::Library", "WEB: Handler Library '%s' Refused", name.c_str());
    return nullptr;
  }
  // Held through loading and initializing, so of several first requests one loads the library and
  // the others wait for its result.
  std::lock_guard<std::mutex> lock(m_LibrariesLock);
  auto found = m_Libraries.find(file);
  // An entry with a null handle records an earlier failure: the load is not tried again in this
  // process.
  if (found != m_Libraries.end()) return found->second.handle ? &found->second : nullptr;
  HandlerLibrary library;
  std::string path = zr::sys::JoinPath(m_HandlerFolder, file);
  library.handle = zr::sys::OpenLibrary(path.c_str());
  if (library.handle) {
    library.getHandler = reinterpret_cast<ZRGetAtlHandlerByNameFn>(
        zr::sys::LibrarySymbol(library.handle, "GetAtlHandlerByName"));
    auto initialize = reinterpret_cast<ZRInitializeAtlHandlersFn>(
        zr::sys::LibrarySymbol(library.handle, "InitializeAtlHandlers"));
    library.uninitialize = reinterpret_cast<ZRUninitializeAtlHandlersFn>(
        zr::sys::LibrarySymbol(library.handle, "UninitializeAtlHandlers"));
    // The order matters: initialize is called last, and only when all three symbols were found.
    if (!library.getHandler || !initialize || !library.uninitialize || !initialize(context, this)) {
      WriteLogDll(__FILE__, __LINE__, "ZRWebExtension::Library", "WEB: Handler Library '%s' Not Usable",
                  file.c_str());
      // The null handle marks the library as unusable, and TerminateExtension then skips its
      // uninitialize.
      library = HandlerLibrary();
    }
  } else {
    WriteLogDll(__FILE__, __LINE__, "ZRWebExtension::Library", "WEB: Handler Library '%s' Not Loaded: %s",
                file.c_str(), zr::sys::LibraryError().c_str());
  }
  auto& stored = m_Libraries[file] = library;
  return stored.handle ? &stored : nullptr;
}

// Goes through SendResponse, so it sends nothing once an answer has begun or when the request is
// to be served again.
void ZRWebExtension::SendError(ZRWebEcbContext& context, int status) {
  const char* line = ZRWebStatusText(status);
  std::string body = std::string("<html><head><title>") + line + "</title></head><body><h1>" + line +
                     "</h1></body></html>\r\n";
  std::string headers = "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n" + kZRWebStandardHeaders;
  context.SendResponse(line, headers, body.data(), body.size());
}

// Finds the page, then its library, then the handler, and answers with an error page at the first
// step that fails. The host still gets kZRHseStatusSuccess, since the request was answered;
// kZRHseStatusError is returned only for a null block.
uint32_t ZRWebExtension::HttpExtensionProc(ZRExtensionControlBlock* ecb) {
  if (!ecb) return kZRHseStatusError;
  ZRWebEcbContext context(ecb);
  const char* path = context.PathTranslated();
  // This reference keeps the page alive until the call returns, while the handler works with a
  // plain pointer to it.
  std::shared_ptr<const ZRWebTemplate> page;
  std::string reason;
  // An empty path counts as a missing page without asking the cache.
  ZRWebTemplateCache::Status status = *path ? m_Pages.Get(path, &page, &reason) : ZRWebTemplateCache::Status::kMissing;
  if (status == ZRWebTemplateCache::Status::kMissing) {
    SendError(context, 404);
    return kZRHseStatusSuccess;
  }
  if (status == ZRWebTemplateCache::Status::kBroken) {
    if (!reason.empty())
      WriteLogDll(__FILE__, __LINE__, "ZRWebExtension::HttpExtensionProc", "WEB: Page '%s' Refused: %s", path,
                  reason.c_str());
    SendError(context, 500);
    return kZRHseStatusSuccess;
  }
  const HandlerLibrary* library = Library(page->HandlerLibrary(), &context);
  ZRWebRequestHandler* handler = nullptr;
  // Evaluated left to right: getHandler is reached only with a usable library, and a null handler
  // counts as not found even if the call returned true.
  if (!library || !library->getHandler(page->HandlerName().c_str(), this, &handler) || !handler) {
    if (library)
      WriteLogDll(__FILE__, __LINE__, "ZRWebExtension::HttpExtensionProc", "WEB: Handler '%s' Not Found",
                  page->HandlerName().c_str());
    SendError(context, 500);
    return kZRHseStatusSuccess;
  }
  try {
    handler->HandleRequest(&context, page.get());
  } catch (const std::exception& e) {
    WriteLogDll(__FILE__, __LINE__, "ZRWebExtension::HttpExtensionProc", "WEB: Request Failed: %s", e.what());
  }
  handler->Release();
  // After ServeAgainAt succeeded, Sent() is false too, but SendResponse then returns without
  // sending, so the later serving is not spoiled by a 500.
  if (!context.Sent()) SendError(context, 500);
  return kZRHseStatusSuccess;
}

bool ZRWebExtension::TerminateExtension(uint32_t /*flags*/) {
  // The exchange lets only the first call through, so each library is uninitialized at most once;
  // later calls just report success.
  if (m_bTerminated.exchange(true)) return true;
  std::lock_guard<std::mutex> lock(m_LibrariesLock);
  for (auto& entry : m_Libraries)
    if (entry.second.handle && entry.second.uninitialize) entry.second.uninitialize();
  return true;
}
