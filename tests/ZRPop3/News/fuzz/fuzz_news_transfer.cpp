// Fuzz target: NNTP transfer text from a peer: an article cut into pieces
// as the stream cuts it (the dot reader), a GROUP reply, an overview line,
// a Date value, a poster's Path, a fed article's header and the loop check
// of its Path, and a Message-ID a post carries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZRNewsStore.h"
#include "ZRNewsTransfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zrnews::GroupReply reply = zrnews::ParseGroupReply(text);
  if (reply.ok && (reply.count <= 0 || reply.first < 0 || reply.last > zrnews::kMaxArticleNumber)) __builtin_trap();
  int64_t n = zrnews::OverviewNumber(text);
  if (n < 0 || n > zrnews::kMaxArticleNumber) __builtin_trap();
  zrnews::IsArticleDate(text);
  // A Message-ID a new article may carry is one the index keeps.
  if (ZRNewsStore::IsNewMessageId(text) && !ZRNewsStore::IsMessageId(text)) __builtin_trap();
  std::string path = zrnews::InjectedPath("news.test", "192.0.2.1", text);
  if (path.rfind("news.test!.POSTED.192.0.2.1!", 0) != 0) __builtin_trap();
  // A fed header always comes out with the server's name in a Path.
  if (zrnews::RelayedHeader(text, "news.test").find("Path: news.test!") == std::string::npos) __builtin_trap();
  // A Path this server put its name in front of names it.
  if (!zrnews::PathNames("news.test!" + std::string(text), "news.test")) __builtin_trap();
  zrnews::PathNames(text, "news.test");

  // Lines as a stream with a small buffer hands them out: pieces of at most
  // `most` bytes, complete when they end at a '\n'.
  size_t most = size % 13 + 1;
  ZRNewsDotReader reader;
  std::string stored;
  size_t at = 0;
  while (at < size && !reader.Ended()) {
    size_t end = text.find('\n', at);
    size_t line = end == std::string_view::npos ? size - at : end + 1 - at;
    size_t take = line < most ? line : most;
    bool complete = take == line && end != std::string_view::npos;
    reader.Feed(text.substr(at, take), complete, &stored);
    at += take;
  }
  if (reader.Received() != at) __builtin_trap();
  // Stored lines end in CR LF; no stored line is a lone "." when it ended.
  if (reader.Ended() && !stored.empty() && !stored.ends_with("\r\n")) __builtin_trap();
  return 0;
}
