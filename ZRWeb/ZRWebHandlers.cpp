// The three exports of libZRWeb.so and its handler map: the one handler
// "Default", answered by CZRWebHandler.
#include <cstring>

#include "CZRWebHandler.h"
#include "ZRExport.h"
#include "ZRWebHandlerApi.h"

namespace {

struct HandlerEntry {
  const char* name;
  ZRWebRequestHandler* (*make)();
};
const HandlerEntry kHandlers[] = {
    {"Default", []() -> ZRWebRequestHandler* { return new CZRWebHandler; }},
};

}  // namespace

extern "C" {

ZR_EXPORT bool GetAtlHandlerByName(const char* name, ZRWebExtensionServices* /*extension*/,
                                   ZRWebRequestHandler** handler) {
  if (!handler) return false;
  *handler = nullptr;
  if (!name) return false;
  for (const HandlerEntry& entry : kHandlers) {
    if (strcmp(entry.name, name) != 0) continue;
    *handler = entry.make();
    return *handler != nullptr;
  }
  return false;
}

ZR_EXPORT bool InitializeAtlHandlers(ZRWebServerContext* /*context*/, ZRWebExtensionServices* /*extension*/) {
  return true;
}

ZR_EXPORT void UninitializeAtlHandlers() {}

}  // extern "C"
