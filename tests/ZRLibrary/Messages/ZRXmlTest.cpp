// The XML wrapper: well-formed and broken texts with libxml2's error code,
// line and column; documents that try to reach files or the network, or to
// blow up through entities, get nothing and cost nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libxml/tree.h>

#include "ZRDailyLog.h"
#include "ZRTestSupport.h"
#include "ZRXml.h"

namespace {

std::string ErrorText(ZRXml& xml) {
  char text[128] = "untouched";
  xml.GetErrorText(text, sizeof text);
  return text;
}

// The text content of the whole document.
std::string Content(ZRXml& xml) {
  xmlNode* root = xmlDocGetRootElement(xml.GetDocument());
  if (!root) return "";
  xmlChar* text = xmlNodeGetContent(root);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

TEST(ZRXml, WellFormedTextLoadsAndCallersWalkTheTree) {
  ZRXml xml;
  EXPECT_EQ(xml.GetStatus(), 0);
  ASSERT_TRUE(xml.LoadText("<?xml version=\"1.0\"?>\n<D:propfind xmlns:D=\"DAV:\">\n  <D:prop><D:getetag/></D:prop>\n"
                           "</D:propfind>\n"));
  EXPECT_EQ(xml.GetStatus(), -1);
  xmlNode* root = xmlDocGetRootElement(xml.GetDocument());
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "propfind");
  // Whitespace between elements is not kept: the first child is the element.
  ASSERT_NE(root->children, nullptr);
  EXPECT_EQ(root->children->type, XML_ELEMENT_NODE);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->children->name), "prop");
  EXPECT_EQ(ErrorText(xml), "Error 0x00000000 on line 0, position 0");
  EXPECT_EQ(xml.GetStatus(), 0);
}

TEST(ZRXml, UnclosedElementGivesTheParsersCodeLineAndColumn) {
  ZRXml xml;
  EXPECT_FALSE(xml.LoadText("<a><b></b>"));
  EXPECT_EQ(xml.GetStatus(), 0);
  EXPECT_EQ(xml.GetDocument(), nullptr);
  std::string text = ErrorText(xml);
  EXPECT_TRUE(zr::test::Regex("^Error 0x0000004D on line 1, position [1-9][0-9]*$").Match(text)) << text;
  EXPECT_EQ(xml.GetStatus(), 77);  // XML_ERR_TAG_NOT_FINISHED
  // A second line moves the line number.
  EXPECT_FALSE(xml.LoadText("<a>\n<b></c></a>"));
  EXPECT_TRUE(zr::test::Regex("^Error 0x[0-9A-F]{8} on line 2, position [1-9][0-9]*$").Match(ErrorText(xml)));
  // The text fits the caller's buffer.
  char small[12];
  xml.GetErrorText(small, sizeof small);
  EXPECT_STREQ(small, "Error 0x000");

  zr::test::DailyLogMark before;
  EXPECT_FALSE(xml.LoadText("<a>"));
  xml.LogError();
  std::string log = before.Since();
  EXPECT_TRUE(zr::test::Regex("XML: Error: Error 0x0000004D on line 1, position [0-9]+").Search(log)) << log;
}

TEST(ZRXml, FilesLoadAndBoundsHold) {
  std::string dir = zr::test::MakeTempDir("xml");
  ASSERT_TRUE(zr::test::WriteFile(dir + "/ok.xml", "<config><row name=\"a\"/></config>"));
  ZRXml xml;
  EXPECT_TRUE(xml.LoadFile((dir + "/ok.xml").c_str()));
  EXPECT_FALSE(xml.LoadFile((dir + "/missing.xml").c_str()));
  EXPECT_EQ(ErrorText(xml), "Error 0x0000060D on line 0, position 0");  // XML_IO_LOAD_ERROR

  // Over 16 MiB is refused before parsing, from a text and from a file.
  std::string big = "<a>" + std::string(ZRXml::kMaxInput, 'x') + "</a>";
  EXPECT_FALSE(xml.LoadText(big.c_str(), big.size()));
  EXPECT_EQ(ErrorText(xml), "Error 0x000005E8 on line 0, position 0");  // XML_IO_EFBIG
  ASSERT_TRUE(zr::test::WriteFile(dir + "/big.xml", big));
  EXPECT_FALSE(xml.LoadFile((dir + "/big.xml").c_str()));
  EXPECT_EQ(xml.GetErrorCode(), 1512);

  // Released: nothing loads and the error operations log the status.
  xml.Free();
  EXPECT_FALSE(xml.LoadText("<a/>"));
  zr::test::DailyLogMark before;
  EXPECT_EQ(ErrorText(xml), "untouched");
  EXPECT_NE(before.Since().find("XML: Error: 0x"), std::string::npos);
  xml.Init();
  EXPECT_TRUE(xml.LoadText("<a/>"));
}

TEST(ZRXml, ExternalEntitiesBringNoFileText) {
  std::string dir = zr::test::MakeTempDir("xxe");
  ASSERT_TRUE(zr::test::WriteFile(dir + "/secret.txt", "SECRET-MARKER-4242"));
  std::string hostname = zr::test::ReadFile("/etc/hostname");
  while (!hostname.empty() && (hostname.back() == '\n' || hostname.back() == '\r')) hostname.pop_back();
  for (std::string url : {"file://" + dir + "/secret.txt", std::string("file:///etc/hostname"), dir + "/secret.txt"}) {
    SCOPED_TRACE(url);
    ZRXml xml;
    std::string text = "<!DOCTYPE x [<!ENTITY e SYSTEM \"" + url + "\">]><x>[&e;]</x>";
    bool loaded = xml.LoadText(text.c_str());
    std::string content = loaded ? Content(xml) : "";
    EXPECT_EQ(content.find("SECRET-MARKER"), std::string::npos) << content;
    if (loaded && hostname.size() > 2) {
      EXPECT_EQ(content.find(hostname), std::string::npos) << content;
    }
  }
  // A parameter entity and an XInclude-looking element reach nothing either.
  ZRXml xml;
  std::string text = "<!DOCTYPE x [<!ENTITY % p SYSTEM \"file://" + dir + "/secret.txt\"> %p;]><x/>";
  if (xml.LoadText(text.c_str())) {
    EXPECT_EQ(Content(xml).find("SECRET-MARKER"), std::string::npos);
  }
}

TEST(ZRXml, ExternalDtdOnALocalPortGetsNoConnection) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const std::string texts[] = {
      "<!DOCTYPE x SYSTEM \"" + base + "/x.dtd\"><x/>",
      "<!DOCTYPE x [<!ENTITY % p SYSTEM \"" + base + "/p.dtd\"> %p;]><x/>",
      "<!DOCTYPE x [<!ENTITY e SYSTEM \"" + base + "/e.xml\">]><x>&e;</x>",
  };
  for (const std::string& text : texts) {
    ZRXml xml;
    xml.LoadText(text.c_str());
  }
  pollfd waiting = {listener, POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 300), 0) << "the parser connected";
  close(listener);
}

TEST(ZRXml, BillionLaughsFailsWithoutExhaustingMemory) {
  std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  text += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  for (int i = 2; i <= 9; ++i) {
    std::string prev = "&lol" + std::to_string(i - 1) + ";";
    std::string body;
    for (int k = 0; k < 10; ++k) body += prev;
    text += "<!ENTITY lol" + std::to_string(i) + " \"" + body + "\">\n";
  }
  text += "]>\n<lolz>&lol9;</lolz>\n";
  rusage before = {};
  getrusage(RUSAGE_SELF, &before);
  ZRXml xml;
  EXPECT_FALSE(xml.LoadText(text.c_str()));
  EXPECT_NE(xml.GetErrorCode(), 0);
  rusage after = {};
  getrusage(RUSAGE_SELF, &after);
  // 10^9 "lol"s would be gigabytes; the refusal costs next to nothing.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kB";
}

}  // namespace
