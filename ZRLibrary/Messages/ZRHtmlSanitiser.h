// ZRHtmlSanitiser: turns the HTML of a mail part into HTML that a page of
// ours may show inline without running anything the sender wrote.
//
// The part is converted to UTF-8 and parsed by libxml2's HTML parser (the
// forgiving parser a browser-like reading needs, with the network off and
// errors quiet), fed so that its stack of open elements stays below its
// own limit (past that limit it would stop, and the rest of the part would
// be lost): a start tag that would open an element deeper than about 240
// levels is left out, with its end tag, and what it held stays in the
// element around it, so nesting of any depth shows all of its text. An
// "</html>" ends what the document opened, never the reading: what follows
// is shown too, as a browser shows it. The tree is then written out again
// through an allow-list:
//   - elements of text layout (paragraphs, lists, tables, inline styles,
//     links, images) are kept with their allowed attributes;
//   - the elements whose content no browser shows (scripts, style sheets,
//     frames and embedded media, templates, titles, datalists, dialogs,
//     meters, progress bars) are dropped with everything inside them;
//   - any other element (html, body, forms and their controls, objects,
//     canvases, noscript, marquees, svg and math, unknown tags) is dropped
//     but its content is kept: a browser with scripts off shows that text,
//     and without its tag and attributes nothing of it can act or load;
//   - the markup is read as a browser's tokenizer reads it where libxml2
//     would read it otherwise: the content of textarea, xmp and plaintext
//     (to the end of the part) is text, shown preformatted; comments end
//     at "-->", "--!>" or as "<!-->"; "<!...>", "<?...>" and "</" without
//     a letter end at the next '>'; '<' before anything but a letter is
//     text; svg and math end at the tags that leave foreign content;
//   - the elements the HTML standard's parser treats as void (area, base,
//     basefont, bgsound, br, col, embed, frame, hr, img, input, keygen,
//     link, meta, param, source, track, wbr) have no content: whatever
//     follows one is kept as it would be after it, whether the tag is kept
//     or dropped (libxml2 nests it inside some of them);
//   - comments, processing instructions and doctype go;
//   - attributes not on the list go, every "on..." handler among them; a
//     URL attribute (href, src, background, cite) stays only with a scheme
//     of the list (http, https, mailto, ftp; cid for images; a bare
//     "#fragment" for links), so javascript:, vbscript:, data: and relative
//     links into our own pages never reach the browser; a style attribute
//     stays only when it holds nothing that loads or runs (url(,
//     expression, @-rules, escapes, comments, functions other than the
//     colour ones), and then keeps only the declarations of an allow-list:
//     colours, fonts, text, borders, padding, margins that are not
//     negative, widths and heights, display as a box in the flow, tables
//     and lists. Everything else goes: position, inset, z-index,
//     transform, translate, scale, rotate, zoom, floats, shadows, outlines,
//     custom properties. So a mail cannot lay a look-alike of our own pages
//     over them;
//   - links get target="_blank" and rel="noopener noreferrer".
// The output is UTF-8; text and attribute values are escaped (& < > " '),
// every element that is opened is closed, so the result cannot close or
// open anything around it in the page.
//
// charset: the part's charset (null or empty: UTF-8); a charset libxml2
// does not know is read as ISO-8859-1 rather than lost. An input over
// kMaxInput bytes is cut there. Nesting deeper than kMaxDepth is flattened
// in the output too (the deeper elements are dropped, their text kept).
// Work is linear in the part's size: nothing recurses, and libxml2's own
// search of its open elements is bounded by the depth kept.
//
// Thread-safe: no state between calls (libxml2 is made ready once).
// Failures: none; input the parser cannot read gives an empty text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class ZRHtmlSanitiser {
 public:
  static constexpr size_t kMaxInput = 16u * 1024u * 1024u;
  static constexpr int kMaxDepth = 200;

  // remoteImages false: image URLs other than cid: go too (no request
  // leaves the reader's browser because a mail was opened, and none comes
  // back to our own pages).
  static std::string Sanitise(std::string_view html, const char* charset = nullptr, bool remoteImages = true);

  // The text with & < > " ' written as character references (safe in text
  // and in quoted attribute values).
  static std::string Escape(std::string_view text);
  // True when a URL may stay in an attribute of that name (see above).
  static bool UrlAllowed(std::string_view url, bool image);
  // True when a style attribute's value may stay.
  static bool StyleAllowed(std::string_view style);
  // The style attribute's value as written out: "" when it may not stay,
  // else its declarations of the allow-list (see above).
  static std::string CleanStyle(std::string_view style);
  // The text an HTML part shows, as UTF-8 lines (a line break after each
  // block, row and "<br>"; scripts, styles and the head left out): the
  // quoted text of a reply.
  static std::string Text(std::string_view html, const char* charset = nullptr);
  // The text of a part in its charset as UTF-8 (libxml2's converters): an
  // empty, UTF-8 or US-ASCII charset gives the bytes as they are; a charset
  // that does not convert is read as ISO-8859-1.
  static std::string ToUtf8(std::string_view text, const char* charset);
};
