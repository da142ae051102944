// ZRWebHandlerApi: the boundary between the web extension
// (libZRWebIsapi.so), which owns the pages and the handler libraries, and a
// request-handler library (libZRWeb.so), which answers a page's requests.
//
// A page (a ".srf" template) names its handler in its handler tag
// ("{{handler ZRWeb.dll/Default}}"). The extension loads that library once,
// calls its InitializeAtlHandlers, then for each request asks
// GetAtlHandlerByName for a handler object and passes it the request's
// server context and the parsed page; the handler reads the request,
// decides, renders the page through the page's Render (which calls back
// RenderTag for every replacement tag) and sends the response. At the end
// the extension calls UninitializeAtlHandlers.
//
// Only these abstract classes (and ZRWebResponse, ZRWebServerContext)
// cross the boundary: each library has its own copy of the stencil code,
// and no state is shared between the copies.
#pragma once

#include <string_view>

#include "ZRWebResponse.h"
#include "ZRWebServerContext.h"

// The handler side of a page's rendering.
class ZRWebTagRenderer {
 public:
  // Writes what the replacement tag of that name stands for. False ends
  // the page there (the tag redirected).
  virtual bool RenderTag(std::string_view name, ZRWebResponse* response) = 0;

 protected:
  ~ZRWebTagRenderer() = default;
};

// A parsed page: its text pieces and replacement tags in order.
class ZRWebStencilPage {
 public:
  // Writes the text pieces and asks the renderer for each tag, until a tag
  // ends the page; false when the page ended early or a write was refused.
  virtual bool Render(ZRWebTagRenderer* renderer, ZRWebResponse* response) const = 0;

 protected:
  ~ZRWebStencilPage() = default;
};

// What the extension offers a handler library (nothing beyond its
// identity yet).
class ZRWebExtensionServices {
 public:
  virtual const char* ExtensionName() const = 0;

 protected:
  ~ZRWebExtensionServices() = default;
};

// One request's handler, made by GetAtlHandlerByName.
class ZRWebRequestHandler {
 public:
  // Answers the request (the response is sent before it returns). Returns
  // the HTTP status sent, 0 when nothing could be sent.
  virtual int HandleRequest(ZRWebServerContext* context, const ZRWebStencilPage* page) = 0;
  // Ends the handler object.
  virtual void Release() = 0;

 protected:
  ~ZRWebRequestHandler() = default;
};

// The three exports of a handler library (C linkage, these names).
extern "C" {
// name: the handler name of the page's handler tag, compared exactly. True
// with *handler set, else false with *handler null.
using ZRGetAtlHandlerByNameFn = bool (*)(const char* name, ZRWebExtensionServices* extension,
                                         ZRWebRequestHandler** handler);
using ZRInitializeAtlHandlersFn = bool (*)(ZRWebServerContext* context, ZRWebExtensionServices* extension);
using ZRUninitializeAtlHandlersFn = void (*)();
}
