// ZRHttpTemplate: the page templates of the web server and the buffered
// output an answer is written through.
//
// A template is a UTF-8 text file of the Html folder. It is sent line by
// line (CR LF read as LF, lines sent as read); each line is looked at for
// markers, case-insensitively:
// - whole-line markers ("<messageslist/>", "<message/>", or any marker
//   a page adds to ZRHttpPage::lines): the line is replaced by what the
//   marker's writer sends; a whole-line marker no writer was given for
//   sends nothing. The first whole-line marker of the list that the line
//   holds wins.
// - inline markers ("[[Subject]]" ...), tested in the order of kInline
//   and then the page's own markers: only the first one the line holds is
//   handled, and every occurrence of it in the line is replaced. Values are
//   HTML-escaped, unless the page hands them in as already-safe HTML
//   (ZRHttpPage::html). "[[WhoIsResult]]" ends the line: the marker is
//   removed and the escaped text follows the line (inside the template's
//   <pre>). "[[Version]]" is the program version; the password markers are
//   always empty.
//
// Ownership: a ZRHttpPage is the caller's; Render reads it. ZRHttpOutput
// buffers up to kFlush bytes before it hands them to its sink.
// Failures: a sink that fails stops the output; every later write is
// refused (false).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ZRHttpOutput {
 public:
  static constexpr size_t kFlush = 16 * 1024;
  using Sink = std::function<bool(std::string_view)>;

  explicit ZRHttpOutput(Sink sink) : m_Sink(std::move(sink)) {}
  ~ZRHttpOutput() { Flush(); }
  ZRHttpOutput(const ZRHttpOutput&) = delete;
  ZRHttpOutput& operator=(const ZRHttpOutput&) = delete;

  // HTML the caller made safe, sent as it is.
  bool Html(std::string_view html);
  // Text, HTML-escaped.
  bool Text(std::string_view text);
  bool Flush();
  bool Failed() const { return m_bFailed; }

 private:
  Sink m_Sink;
  std::string m_Buffer;
  bool m_bFailed = false;
};

// What a page's markers stand for.
struct ZRHttpPage {
  using LineWriter = std::function<bool(ZRHttpOutput&)>;
  // Inline markers with the text that replaces them (escaped when sent),
  // e.g. {"[[Subject]]", subject}.
  std::vector<std::pair<std::string, std::string>> text;
  // Inline markers with already-safe HTML.
  std::vector<std::pair<std::string, std::string>> html;
  // Whole-line markers with the writer that sends the line's output,
  // e.g. {"<messageslist/>", writer}.
  std::vector<std::pair<std::string, LineWriter>> lines;

  void SetText(std::string marker, std::string value) { text.emplace_back(std::move(marker), std::move(value)); }
  void SetHtml(std::string marker, std::string value) { html.emplace_back(std::move(marker), std::move(value)); }
  void SetLine(std::string marker, LineWriter writer) { lines.emplace_back(std::move(marker), std::move(writer)); }
};

class ZRHttpTemplate {
 public:
  static constexpr const char* kVersion = "4.9.07.020";
  // Whole-line markers, in the order they are tested.
  static const char* const kWholeLine[5];
  // Inline markers, in the order they are tested.
  static const char* const kInline[12];

  // Sends the template's lines with their markers expanded; false when the
  // output failed.
  static bool Render(std::string_view templateText, const ZRHttpPage& page, ZRHttpOutput& out);

  // Position of a marker in a line, ignoring case (npos when absent).
  static size_t Find(std::string_view line, std::string_view marker, size_t from = 0);
};
