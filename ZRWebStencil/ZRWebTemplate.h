// ZRWebTemplate: one ".srf" page parsed into text pieces and replacement
// tags, and rendered against a handler.
//
// Grammar: text, in which "{{" opens a directive that "}}" closes; blanks
// around the directive's words are ignored:
//   {{handler <library>/<handler>}}   the page's handler (exactly once);
//   {{// any text}}                   a comment, dropped;
//   {{<Tag>}}                         a replacement tag: a letter or '_'
//                                     followed by letters, digits or '_'.
// Anything else between the braces, a "{{" without its "}}", a second
// handler tag, a page without one, or a page over kMaxSize bytes is refused
// with the reason (never with a path), so a broken page is answered 500,
// not shown as text.
//
// Ownership: a parsed page is immutable and shared by every request that
// renders it (through shared_ptr from the cache). Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZRWebHandlerApi.h"

class ZRWebTemplate final : public ZRWebStencilPage {
 public:
  static constexpr size_t kMaxSize = 1024 * 1024;

  // The page, or null with *error saying what is wrong.
  static std::shared_ptr<const ZRWebTemplate> Parse(std::string_view text, std::string* error);

  bool Render(ZRWebTagRenderer* renderer, ZRWebResponse* response) const override;

  // The handler tag's two halves: "ZRWeb.dll" and "Default".
  const std::string& HandlerLibrary() const { return m_Library; }
  const std::string& HandlerName() const { return m_Handler; }
  // The replacement tags in page order (for checks of the page set).
  std::vector<std::string> Tags() const;

 private:
  struct Piece {
    bool tag;
    std::string text;  // the text, or the tag's name
  };
  std::vector<Piece> m_Pieces;
  std::string m_Library;
  std::string m_Handler;
};
