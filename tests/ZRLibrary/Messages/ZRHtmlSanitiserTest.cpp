// The mail HTML sanitiser: a table of known ways to run script or reach
// out of a message (each must come out harmless while the harmless part of
// the input survives), layout that must survive, charsets, and the text no
// markup may hide (void elements, nesting of any depth, the document's end).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "ZRHtmlSanitiser.h"

namespace {

// Takes its argument by value, so the caller's string stays as it was. The cast comes first
// because tolower is undefined for a negative char, which is what a UTF-8 byte above 0x7F becomes
// where char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
  return text;
}

// One row of the attack table. The two lists are checked independently: an empty kept list asks
// only that the named pieces are absent, and an empty gone list only that the expected markup
// comes out.
struct Attack {
  const char* html;
  std::vector<const char*> gone;  // must not occur (compared without case)
  std::vector<const char*> kept;  // must occur as written
};

TEST(ZRHtmlSanitiser, AttacksComeOutHarmless) {
  // Some gone entries are fragments on purpose. A scheme split by a tab or newline would not match
  // "javascript", so those rows look for "script:". "pression" catches the property split by a CSS
  // comment. The quote in "\"opener" matters because the expected rel value contains "noopener",
  // where a bare "opener" would match. The kept entries also pin the output form: attribute values
  // come back in double quotes, so alt=A turns into alt="A".
  const Attack table[] = {
      {"<p>hi<script>alert(1)</script>there</p>", {"<script", "alert"}, {"<p>hithere</p>"}},
      {"<SCRIPT SRC=//evil.test/x.js></SCRIPT><b>x</b>", {"<script", "evil"}, {"<b>x</b>"}},
      {"<img src=x onerror=\"alert(1)\">", {"onerror", "alert", "src"}, {"<img>"}},
      {"<img src=\"http://ok.test/a.png\" ONLOAD=alert(1) alt=A>", {"onload", "alert"},
       {"<img src=\"http://ok.test/a.png\" alt=\"A\">"}},
      {"<a href=\"javascript:alert(1)\">x</a>", {"javascript", "href"}, {">x</a>"}},
      {"<a href=\" JaVa&#09;ScRiPt:alert(1)\">x</a>", {"script:", "href"}, {">x</a>"}},
      {"<a href=\"java\nscript:alert(1)\">x</a>", {"script:", "href"}, {">x</a>"}},
      {"<a href=\"vbscript:msgbox(1)\">x</a>", {"vbscript"}, {">x</a>"}},
      {"<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>", {"data:"}, {">x</a>"}},
      {"<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">", {"data:", "svg", "onload"}, {"<img>"}},
      {"<a href=\"/INBOX/1.in?delete\">x</a><img src=\"logout.html\">", {"delete", "logout"}, {">x</a><img>"}},
      {"<a href=\"//evil.test/\">x</a>", {"evil"}, {">x</a>"}},
      {"<iframe src=\"http://evil.test\"></iframe><p>a</p>", {"iframe", "evil"}, {"<p>a</p>"}},
      {"<frameset><frame src=x></frameset>", {"frame"}, {}},
      {"<object data=x.swf><embed src=x.swf></object>", {"object", "embed", "swf"}, {}},
      {"<style>body{background:url(javascript:alert(1))}</style>", {"style", "javascript"}, {}},
      {"<div style=\"background:url(http://evil.test/track)\">t</div>", {"style", "evil"}, {"<div>t</div>"}},
      {"<div style=\"width:expression(alert(1))\">t</div>", {"expression", "style"}, {"<div>t</div>"}},
      {"<div style=\"x:ex/**/pression(alert(1))\">t</div>", {"pression", "style"}, {"<div>t</div>"}},
      {"<meta http-equiv=refresh content=\"0;url=http://evil.test\">", {"meta", "refresh", "evil"}, {}},
      {"<base href=\"http://evil.test/\"><link rel=stylesheet href=x.css>", {"base", "link", "evil"}, {}},
      {"<form action=http://evil.test><input name=p type=password><button>go</button></form>",
       {"form", "input", "button", "evil"}, {}},
      {"<svg><script>alert(1)</script></svg><math><mi>x</mi></math>", {"svg", "script", "math"}, {}},
      {"<body onload=alert(1)><p onclick=\"x()\">a</p></body>", {"onload", "onclick"}, {"<p>a</p>"}},
      {"<p id=\"validateOneChoice\" name=\"f\" class=\"c\">a</p>", {"validate", "name=", "class"}, {"<p>a</p>"}},
      {"<!--<script>alert(1)</script>--><p>a</p>", {"script", "<!--"}, {"<p>a</p>"}},
      // Scripts off, noscript is markup as any other: the attribute stays a
      // value, never a tag.
      {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></p></noscript>", {"<img", "<noscript"},
       {"<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>"}},
      {"<a href=\"http://ok.test/\" target=\"_top\" rel=\"opener\">x</a>", {"_top", "\"opener"},
       {"<a href=\"http://ok.test/\" target=\"_blank\" rel=\"noopener noreferrer\">x</a>"}},
      {"<p title='\"><script>alert(1)</script>'>a</p>", {"<script"},
       {"<p title=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">a</p>"}},
      {"<p>1 &lt; 2 &amp;&amp; 3 &gt; \"x\"</p>", {}, {"<p>1 &lt; 2 &amp;&amp; 3 &gt; &quot;x&quot;</p>"}},
      {"<div><p>unclosed<b>bold", {}, {"<div><p>unclosed<b>bold</b></p></div>"}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure. The trace names the
  // input, and each message adds the output that went wrong.
  for (const Attack& row : table) {
    SCOPED_TRACE(row.html);
    std::string out = ZRHtmlSanitiser::Sanitise(row.html);
    std::string lower = Lower(out);
    // Both sides are lowered, so a tag surviving as SCRIPT still counts as found. The kept check
    // below reads the untouched output, because there the exact spelling and quoting are part of
    // what is expected.
    for (const char* gone : row.gone) EXPECT_EQ(lower.find(Lower(gone)), std::string::npos) << out;
    for (const char* kept : row.kept) EXPECT_NE(out.find(kept), std::string::npos) << out;
  }
}

TEST(ZRHtmlSanitiser, TextABrowserShowsStays) {
  // Elements a browser shows the content of, closed and left open: the
  // words stay, the element and its attributes go.
  for (const char* name : {"applet", "button", "canvas", "fieldset", "form", "ilayer", "layer", "legend", "map",
                           "marquee", "menu", "noscript", "object", "option", "output", "picture", "portal",
                           "select", "slot", "xml", "frameset", "head", "isindex"}) {
    SCOPED_TRACE(name);
    // The attributes are unquoted and include a remote address, so a leftover attribute shows up
    // as "evil" even if the element name itself has gone.
    std::string tag = std::string("<") + name + " id=x action=http://evil.test/ data=x.swf>";
    std::string closed = ZRHtmlSanitiser::Sanitise("<p>one</p>" + tag + "two</" + name + "><p>three</p>");
    // Without an end tag the element stays open to the end of the input, so "three" and "four" are
    // inside it. In the closed form only "two" is inside, and "three" must survive after it.
    std::string open = ZRHtmlSanitiser::Sanitise("<p>one</p>" + tag + "two <b>three</b> four");
    for (const char* word : {"one", "two", "three"}) EXPECT_NE(closed.find(word), std::string::npos) << closed;
    for (const char* word : {"one", "two", "three", "four"}) EXPECT_NE(open.find(word), std::string::npos) << open;
    for (const std::string& out : {closed, open}) {
      EXPECT_EQ(out.find("evil"), std::string::npos) << out;
      // The closing bracket is left out of the search so that a start tag still carrying
      // attributes is found too.
      EXPECT_EQ(out.find(std::string("<") + name), std::string::npos) << out;
    }
  }
  // What a browser reads as text is text, shown as written.
  const struct {
    const char* html;
    // A substring of the output whose escaping shows how the content was read. In a textarea,
    // character references are decoded and then escaped again, so "&amp;" comes back as "&amp;".
    // In xmp they are plain characters, so the ampersand itself is escaped and the result is
    // "&amp;amp;".
    const char* kept;
  } table[] = {
      {"<textarea name=t>a <b>b</b> &amp; c</textarea>after", "<pre>a &lt;b&gt;b&lt;/b&gt; &amp; c</pre>after"},
      {"<p>x<textarea>rest <i>of</i> the mail", "<pre>rest &lt;i&gt;of&lt;/i&gt; the mail</pre>"},
      {"<xmp><b>&amp;</b></xmp>after", "<pre>&lt;b&gt;&amp;amp;&lt;/b&gt;</pre>after"},
      {"a<plaintext></plaintext><b>b</b>", "<pre>&lt;/plaintext&gt;&lt;b&gt;b&lt;/b&gt;</pre>"},
      {"<p>a<!-->b</p>", "<p>ab</p>"},
      {"<p>a<!--->b</p>", "<p>ab</p>"},
      {"<p>a<!-- x --!>b</p>", "<p>ab</p>"},
      {"<p>a<? php >b</p>", "<p>ab</p>"},
      {"<p>a</ x>b</>c</p>", "<p>abc</p>"},
      {"<p>1 <2 and <_x> 3</p>", "<p>1 &lt;2 and &lt;_x&gt; 3</p>"},
      // Foreign content ends where HTML ends it; its text stays.
      {"<svg><text>s1</text><p>s2</p>s3", "s1"},
      {"<svg><style><p>s2</p></style></svg>", "s2"},
      {"<math><mi>m1</mi></math><p>m2</p>", "m1"},
      {"<svg><![CDATA[c1]]></svg><p>c2</p>", "c1"},
      // Text no browser shows goes with its element.
      {"<title>t</title><iframe>i <b>x</b></iframe><noembed>n</noembed>shown", "shown"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.html);
    std::string out = ZRHtmlSanitiser::Sanitise(row.html);
    EXPECT_NE(out.find(row.kept), std::string::npos) << out;
  }
  // The last table row shows only that the visible word survives. Comparing the whole output here
  // proves that the title, iframe and noembed texts are gone, and also that the bare text left
  // over comes back inside a paragraph.
  std::string hidden = ZRHtmlSanitiser::Sanitise("<title>t</title><iframe>i <b>x</b></iframe><noembed>n</noembed>s");
  EXPECT_EQ(hidden, "<p>s</p>");
}

TEST(ZRHtmlSanitiser, LayoutOfAnOrdinaryMailSurvives) {
  const char* html =
      "<html><head><title>T</title></head><body bgcolor=white>"
      "<table border=1 cellpadding=2><tr><td colspan=2 style=\"color: rgb(1,2,3); font-weight:bold\">c</td></tr>"
      "</table><ul><li>one<li>two</ul><font color=red face=Arial>f</font><br><hr>"
      "<a href=\"mailto:bob@example.test\">m</a><img src=\"cid:img1@x\" width=10>"
      "</body></html>";
  std::string out = ZRHtmlSanitiser::Sanitise(html);
  // A whole-string comparison, so an extra or lost tag fails as well. The title and the body tag
  // with its colour go, both list items gain their end tags, unquoted values gain quotes, the
  // style value comes through with its own spacing, and the mailto link gets the same target and
  // rel as a web link.
  EXPECT_EQ(out,
            "<table border=\"1\" cellpadding=\"2\"><tr>"
            "<td colspan=\"2\" style=\"color: rgb(1,2,3); font-weight:bold\">c</td></tr></table>"
            "<ul><li>one</li><li>two</li></ul><font color=\"red\" face=\"Arial\">f</font><br><hr>"
            "<a href=\"mailto:bob@example.test\" target=\"_blank\" rel=\"noopener noreferrer\">m</a>"
            "<img src=\"cid:img1@x\" width=\"10\">");
}

// HTML's void elements have no content: whatever follows one shows,
// whether the tag stays or goes (the parser nests it inside some of them),
// in the page and in a reply's quoted text.
TEST(ZRHtmlSanitiser, TextAfterAVoidElementShows) {
  // The outputs are compared in full, so a dropped tag must leave nothing behind, not even a
  // space. In the last row the hr ends the open paragraph: the p closes before it, the text after
  // it stands outside, and the final end tag of the input adds nothing.
  const struct {
    const char* html;
    const char* out;
  } rows[] = {
      {"<p>a<wbr>b</p>", "<p>a<wbr>b</p>"},
      {"<p>a<embed src=\"x.swf\">b</p>", "<p>ab</p>"},
      {"<p>news<wbr>letter <embed src=x>and <b>more</b></p><p>end</p>",
       "<p>news<wbr>letter and <b>more</b></p><p>end</p>"},
      {"<p>a<source src=x>b<track src=y>c<input>d<area>e</p>", "<p>abcde</p>"},
      {"<p>a<br>b<hr>c<img src=\"cid:x\">d</p>", "<p>a<br>b</p><hr>c<img src=\"cid:x\">d"},
  };
  for (const auto& row : rows) EXPECT_EQ(ZRHtmlSanitiser::Sanitise(row.html), row.out) << row.html;
  // In plain text a paragraph or div ends with a newline and br becomes one, while wbr and the
  // dropped embed add nothing, so the three letters join up as "abc".
  EXPECT_EQ(ZRHtmlSanitiser::Text("<p>a<wbr>b<embed src=x>c</p>"), "abc\n");
  EXPECT_EQ(ZRHtmlSanitiser::Text("<div>a<br>b</div>"), "a\nb\n");
  // Every element the HTML standard's parser treats as void, with text
  // after it: the text shows, in the view and in a reply's quote, whatever
  // becomes of the tag.
  for (const char* element : {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
                              "input", "keygen", "link", "meta", "param", "source", "track", "wbr"}) {
    SCOPED_TRACE(element);
    // Each element gets the same src whether or not it has such an attribute in HTML, which lets a
    // single check for "evil" serve the whole list.
    std::string html = std::string("<p>Dear customer,</p><") + element +
                       " src=\"http://evil.test/x\"><p>IMPORTANT: this message is NOT from your bank.</p><p>end</p>";
    // The third argument must be false here. By default an http image source is kept, and the img
    // round would then fail the "evil" check below. The null charset leaves the input read as
    // UTF-8.
    std::string out = ZRHtmlSanitiser::Sanitise(html, nullptr, false);
    EXPECT_NE(out.find("<p>Dear customer,</p>"), std::string::npos) << out;
    // Both paragraphs are searched as one string, so they must follow each other directly. The tag
    // under test may appear before them, but it must not wrap or split them.
    EXPECT_NE(out.find("<p>IMPORTANT: this message is NOT from your bank.</p><p>end</p>"), std::string::npos) << out;
    EXPECT_EQ(out.find("evil"), std::string::npos) << out;
    std::string text = ZRHtmlSanitiser::Text(html);
    EXPECT_NE(text.find("IMPORTANT: this message is NOT from your bank."), std::string::npos) << text;
    EXPECT_NE(text.find("end"), std::string::npos) << text;
  }
}

TEST(ZRHtmlSanitiser, NothingLeavesItsPlaceOnThePage) {
  // A style attribute value and exactly what CleanStyle must return for it. Property names match
  // in any case and with space before the colon, and a refused declaration takes only itself away.
  struct Row {
    const char* style;
    // The value matters as well as the name: "margin: 0 auto" stays while "margin:-200px 0 0 0"
    // goes, and "text-indent:2em" stays while "-9999px" goes. The split is made at each semicolon,
    // quoted or not, so the font-family row yields three pieces, of which the middle one,
    // "position:fixed\"", is dropped. Empty pieces vanish, turning "color:red;;" into "color:red".
    const char* kept;  // "" drops the attribute
  } table[] = {
      {"position:fixed;top:0;left:0;width:100%;height:100%;z-index:9999", "width:100%;height:100%"},
      {"POSITION : Absolute; Right:0 ; BOTTOM:0;color:red", "color:red"},
      {"inset:0;inset-inline-start:3px;background-color:#fff", "background-color:#fff"},
      {"margin:-200px 0 0 0;padding:4px", "padding:4px"},
      {"margin-top:-.5em", ""},
      {"margin: 0 auto; margin-left:10px", "margin: 0 auto; margin-left:10px"},
      {"font-family:\"a;position:fixed\";color:blue", "font-family:\"a;color:blue"},
      {"color:red;;", "color:red"},
      {"z-index:1", ""},
      // What moves, turns, scales or lifts a box is no part of the list.
      {"translate:0 -300px;color:red", "color:red"},
      {"scale:40;rotate:180deg;transform:translateY(-9em)", ""},
      {"zoom:30;float:left;box-shadow:0 -500px 0 red;outline-offset:-900px", ""},
      {"--x:1;text-indent:-9999px;text-indent:2em", "text-indent:2em"},
      {"display:block;display:inline-table;display:-webkit-box;display:none!important",
       "display:block;display:inline-table;display:none!important"},
      {"border:1px solid #000;border-image:none;border-collapse:collapse;padding-left:3px",
       "border:1px solid #000;border-collapse:collapse;padding-left:3px"},
      {"font:bold 12px serif;list-style-type:square;max-width:600px;vertical-align:top",
       "font:bold 12px serif;list-style-type:square;max-width:600px;vertical-align:top"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.style);
    EXPECT_EQ(ZRHtmlSanitiser::CleanStyle(row.style), row.kept);
  }
  // The same rule seen through the whole sanitiser: three of the four declarations go, the colour
  // remains, and the div and its link are still shown in the normal flow of the page.
  EXPECT_EQ(ZRHtmlSanitiser::Sanitise("<div style=\"position:fixed;top:0;z-index:9999;color:red\">"
                                      "<a href=\"http://evil.test/\">Session expired, sign in again</a></div>"),
            "<div style=\"color:red\"><a href=\"http://evil.test/\" target=\"_blank\" "
            "rel=\"noopener noreferrer\">Session expired, sign in again</a></div>");
}

TEST(ZRHtmlSanitiser, RemoteImagesCanBeLeftOut) {
  // Covers two places an address can sit, an image source and a table background, plus a cid
  // reference in capitals to check that the scheme is matched without regard to case.
  const char* html = "<img src=\"http://127.0.0.1:8080/INBOX/1.in?delete\" alt=a><img src=\"CID:p1\">"
                     "<table background=\"https://x.test/t.gif\"><tr><td>c</td></tr></table>";
  // Only the remote addresses go. The first image keeps its tag and alt text, the table stays
  // without its background, and the cid source keeps its original capitals.
  EXPECT_EQ(ZRHtmlSanitiser::Sanitise(html, nullptr, false),
            "<img alt=\"a\"><img src=\"CID:p1\"><table><tr><td>c</td></tr></table>");
  // Leaving the third argument out allows remote images, so the same input now keeps its http
  // source.
  EXPECT_NE(ZRHtmlSanitiser::Sanitise(html).find("http://127.0.0.1:8080"), std::string::npos);
}

TEST(ZRHtmlSanitiser, CharsetOfThePartBecomesUtf8) {
  // The single Latin-1 byte 0xE9 becomes the two UTF-8 bytes C3 A9. The two lines after it start
  // from those two bytes and must not convert them again, whether the charset is given as UTF-8 or
  // not given at all.
  EXPECT_EQ(ZRHtmlSanitiser::Sanitise("<p>caf\xe9</p>", "iso-8859-1"), "<p>caf\xc3\xa9</p>");
  EXPECT_EQ(ZRHtmlSanitiser::Sanitise("<p>caf\xc3\xa9</p>", "utf-8"), "<p>caf\xc3\xa9</p>");
  EXPECT_EQ(ZRHtmlSanitiser::Sanitise("<p>caf\xc3\xa9</p>"), "<p>caf\xc3\xa9</p>");
  // A charset nobody knows: the bytes still arrive, as Latin-1.
  EXPECT_EQ(ZRHtmlSanitiser::Sanitise("<p>caf\xe9</p>", "x-unknown-42"), "<p>caf\xc3\xa9</p>");
  // Plain text parts go through the same converters.
  EXPECT_EQ(ZRHtmlSanitiser::ToUtf8("caf\xe9", "ISO-8859-1"), "caf\xc3\xa9");
  // 0x80 tells windows-1252 from Latin-1: in windows-1252 it is the euro sign, U+20AC, or E2 82 AC
  // in UTF-8, while in Latin-1 it is a control character.
  EXPECT_EQ(ZRHtmlSanitiser::ToUtf8("\x80", "windows-1252"), "\xe2\x82\xac");
  EXPECT_EQ(ZRHtmlSanitiser::ToUtf8("caf\xe9", "x-unknown-42"), "caf\xc3\xa9");
  EXPECT_EQ(ZRHtmlSanitiser::ToUtf8("caf\xc3\xa9", "UTF-8"), "caf\xc3\xa9");
}

// A byte the part's charset does not allow shows as U+FFFD and the rest of
// the part follows it, the converter's shift state kept across it.
TEST(ZRHtmlSanitiser, ABadByteShowsTheReplacementCharacterAndTheRest) {
  const std::string kon = "\xe3\x81\x93\xe3\x82\x93";  // the two kana of "$3$s" in JIS X 0208
  // Inputs in ISO-2022-JP, where ESC $ B switches to two-byte characters and ESC ( B back to
  // ASCII. The expected EF BF BD is U+FFFD in UTF-8, one for each bad byte, so 0x80 followed by
  // 0xFF gives two of them.
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"a byte above 0x7F in ASCII mode", "<p>a\x1b$B$3$s\x1b(B\x80 rest</p>", "<p>a" + kon + "\xef\xbf\xbd rest</p>"},
      {"two in a row, then JIS text again", "<p>\x80\xff b\x1b$B$3$s\x1b(B end</p>",
       "<p>\xef\xbf\xbd\xef\xbf\xbd b" + kon + " end</p>"},
      {"at the very end", "<p>x</p>\x80", "<p>x</p>\xef\xbf\xbd"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZRHtmlSanitiser::Sanitise(c.in, "iso-2022-jp"), c.out) << c.name;
  // Here the bad byte falls between two characters in two-byte mode. If the converter went back to
  // ASCII after it, the following "$s" would come out as those two letters instead of the second
  // kana.
  EXPECT_EQ(ZRHtmlSanitiser::ToUtf8("\x1b$B$3\x80$s\x1b(Bz", "ISO-2022-JP"),
            "\xe3\x81\x93\xef\xbf\xbd\xe3\x82\x93z");
}

// Nesting of any depth shows every word in order; only elements beyond the
// limit go, and what they held stays around them.
TEST(ZRHtmlSanitiser, NestingOfAnyDepthKeepsEveryWord) {
  // The list is cycled through by depth, so unlike elements nest in each other, including list
  // items and cells without their usual parents. The last name is no HTML element: its tag must go
  // while its word stays.
  const char* const tags[] = {"div", "b", "span", "table", "td", "blockquote", "font", "ul", "li", "i", "svgx"};
  // The largest depth also exercises the stack, since code that recursed once per level would need
  // 100000 frames.
  for (int depth : {300, 600, 5000, 100000}) {
    for (bool closed : {false, true}) {
      SCOPED_TRACE(std::to_string(depth) + (closed ? " closed" : " open"));
      std::string html;
      // The space after each number is part of the word searched for later. Without it "w1" would
      // also be found in "w10".
      for (int i = 0; i < depth; ++i) html += std::string("<") + tags[i % std::size(tags)] + ">w" + std::to_string(i) + " ";
      // The script sits at the deepest point, so it is checked that its text is dropped there too
      // and that the word right after it is not lost with it.
      html += "<script>alert(1)</script>last";
      if (closed)
        for (int i = depth - 1; i >= 0; --i) html += std::string("</") + tags[i % std::size(tags)] + ">";
      html += " after";
      for (const std::string& out : {ZRHtmlSanitiser::Sanitise(html), ZRHtmlSanitiser::Text(html)}) {
        // Carries the position of the last match, so each word is looked for from there on and a
        // word out of order fails. A miss sets it to npos, which ends the loop: only the first
        // lost word is reported instead of thousands.
        size_t at = 0;
        for (int i = 0; i < depth && at != std::string::npos; ++i) {
          at = out.find("w" + std::to_string(i) + " ", at);
          EXPECT_NE(at, std::string::npos) << "w" << i;
        }
        // After a miss the search starts again from the front, so this line tells whether "last"
        // itself is missing and does not fail merely because an earlier word did.
        EXPECT_NE(out.find("last", at == std::string::npos ? 0 : at), std::string::npos);
        EXPECT_NE(out.find("after"), std::string::npos);
        EXPECT_EQ(out.find("alert"), std::string::npos);
      }
      // The view's own nesting stays bounded: every element opened is
      // closed, at most kMaxDepth deep.
      std::string out = ZRHtmlSanitiser::Sanitise(html);
      // Counts tags without a parser. Start tags are matched in full, which works because the
      // input has no attributes, and an end tag of any name lowers the count. An element outside
      // the list that came out with its end tag would therefore push the total below zero.
      int open = 0, deepest = 0;
      // Written as i + 1 < size because size is unsigned: size - 1 would wrap round for an empty
      // output. It also keeps the look at the next character inside the string.
      for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] != '<') continue;
        if (out[i + 1] == '/') {
          --open;
        } else if (out.compare(i, 4, "<td>") == 0 || out.compare(i, 3, "<b>") == 0 || out.compare(i, 5, "<div>") == 0 ||
                   out.compare(i, 6, "<span>") == 0 || out.compare(i, 7, "<table>") == 0 ||
                   out.compare(i, 12, "<blockquote>") == 0 || out.compare(i, 6, "<font>") == 0 ||
                   out.compare(i, 4, "<ul>") == 0 || out.compare(i, 4, "<li>") == 0 || out.compare(i, 3, "<i>") == 0) {
          deepest = std::max(deepest, ++open);
        }
      }
      EXPECT_EQ(open, 0);
      EXPECT_LE(deepest, ZRHtmlSanitiser::kMaxDepth);
    }
  }
}

TEST(ZRHtmlSanitiser, WhatFollowsTheEndOfTheDocumentShows) {
  // A footer a list server appended, after the mail's own end and after
  // markup that would close everything.
  for (const char* html : {"<html><body><p>mail</p></body></html><p>footer</p>",
                           "<p>mail</p></html>\r\n<p>footer</p>", "</div></p><p>mail</p><p>footer</p>",
                           "<table><tr><td>mail</html><p>footer</p>"}) {
    SCOPED_TRACE(html);
    // Only the words are checked, not the markup around them, because the inputs break off in
    // different places: after the closed document, after stray end tags, and inside a table cell
    // that was never closed.
    std::string out = ZRHtmlSanitiser::Sanitise(html);
    EXPECT_NE(out.find("mail"), std::string::npos) << out;
    EXPECT_NE(out.find("footer"), std::string::npos) << out;
  }
  // The head stays out, the body in.
  std::string out = ZRHtmlSanitiser::Text(
      "<!DOCTYPE html><html><head><title>T1tle</title><style>p{}</style></head><body><p>body</p></body></html>");
  EXPECT_EQ(out.find("T1tle"), std::string::npos) << out;
  EXPECT_NE(out.find("body"), std::string::npos) << out;
}

TEST(ZRHtmlSanitiser, OddInputEndsWithoutHarm) {
  EXPECT_EQ(ZRHtmlSanitiser::Sanitise(""), "");
  // The length is given because the constructor from a plain literal would stop at the zero byte.
  // The seven bytes are a, zero, b, the three of the p tag, and c.
  EXPECT_EQ(ZRHtmlSanitiser::Sanitise(std::string("a\0b<p>c", 7)).find('\0'), std::string::npos);
  // Tags cut off, quotes never closed, a '<' of the text.
  for (const char* html : {"<p title=\"x>y\">1 &lt; 2 <3 a<b", "<div><b title='never", "<a href=x", "</", "<"})
    EXPECT_EQ(ZRHtmlSanitiser::Sanitise(html).find("<script"), std::string::npos) << html;
}

TEST(ZRHtmlSanitiser, UrlAndStyleRules) {
  struct Row {
    const char* url;
    // Links and images have separate lists: mailto and "#top" pass only as links, cid only as an
    // image, http and https as both. Relative addresses pass as neither, and the colon in
    // "page.html?x:y" does not make what precedes it a scheme.
    bool link, image;
  } urls[] = {
      {"http://x.test/", true, true},    {"HTTPS://x.test/", true, true},  {"mailto:a@b", true, false},
      {"cid:abc", false, true},          {"#top", true, false},            {"javascript:x", false, false},
      {" javascript:x", false, false},   {"\x01javascript:x", false, false}, {"data:x", false, false},
      {"/page.html", false, false},      {"page.html?x:y", false, false},  {"", false, false},
      {"ht tp://x", false, false},
  };
  for (const Row& row : urls) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(ZRHtmlSanitiser::UrlAllowed(row.url, false), row.link);
    EXPECT_EQ(ZRHtmlSanitiser::UrlAllowed(row.url, true), row.image);
  }
  // Gives one answer for the whole value, unlike CleanStyle, which picks out declarations.
  // Brackets alone do not decide it: rgba( passes while calc( is refused.
  EXPECT_TRUE(ZRHtmlSanitiser::StyleAllowed("color:red; background-color: rgba(0,0,0,.5)"));
  // The escaped entry reaches the function as \75rl(x). In CSS \75 is the letter u, so a browser
  // would read it as url(x) although the text never contains that word.
  for (const char* bad : {"background:URL(x)", "x:\\75rl(x)", "@import 'x'", "width:calc(1px)", "-moz-binding:x"})
    EXPECT_FALSE(ZRHtmlSanitiser::StyleAllowed(bad)) << bad;
}

}  // namespace
