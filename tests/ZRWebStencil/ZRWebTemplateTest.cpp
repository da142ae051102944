// Page templates: what parses, what is refused, how a page renders, and
// the cache that follows the page file.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ZRTestSupport.h"
#include "ZRWebResponseBuffer.h"
#include "ZRWebTemplate.h"
#include "ZRWebTemplateCache.h"

namespace {

// Writes "[tag]" for each tag; stops at the tag "Stop".
class EchoRenderer final : public ZRWebTagRenderer {
 public:
  // Returning false ends the page, but only after the tag's own text is written: "[Stop]" appears,
  // while the tag B and "tail" after it do not.
  bool RenderTag(std::string_view name, ZRWebResponse* response) override {
    response->Write("[" + std::string(name) + "]");
    return name != "Stop";
  }
};

// A refusal comes back as text too, so one table can hold pages that render and pages that do not,
// each with its exact reason.
std::string Render(const std::string& text) {
  std::string error;
  auto page = ZRWebTemplate::Parse(text, &error);
  if (!page) return "refused: " + error;
  ZRWebResponseBuffer response;
  EchoRenderer renderer;
  page->Render(&renderer, &response);
  return response.Body();
}

TEST(ZRWebTemplate, ParsesAndRendersOrRefuses) {
  // The handler tag may stand anywhere, but exactly once, and it leaves no text behind; neither
  // does a comment tag. Blanks inside the braces are ignored. A tag name may hold digits and
  // underscores but not start with a digit, and single braces are plain text.
  struct Case {
    const char* text;
    const char* rendered;
  } cases[] = {
      {"{{handler ZRWeb.dll/Default}}<p>{{Info}}</p>", "<p>[Info]</p>"},
      {"{{ handler  ZRWeb/Default }}a{{ Tag_2 }}b{{// a comment }}c", "a[Tag_2]bc"},
      {"x{{handler ZRWeb.dll/Default}}{{A}}{{Stop}}{{B}}tail", "x[A][Stop]"},
      {"{ {not a tag} }{{handler ZRWeb.dll/Default}}", "{ {not a tag} }"},
      {"<p>no handler</p>", "refused: no handler tag"},
      {"{{handler ZRWeb.dll/Default}}{{handler ZRWeb.dll/Default}}", "refused: a second handler tag"},
      {"{{handler ZRWeb.dll}}", "refused: a malformed handler tag"},
      {"{{handler ZRWeb.dll/Default}}{{Info", "refused: a tag is not closed"},
      {"{{handler ZRWeb.dll/Default}}{{if x}}", "refused: an unknown directive"},
      {"{{handler ZRWeb.dll/Default}}{{9x}}", "refused: an unknown directive"},
      {"{{handler ZRWeb.dll/Default}}{{}}", "refused: an unknown directive"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.text), c.rendered) << c.text;

  // A null error pointer is accepted when the reason is not wanted. Parsing does not check the
  // library name, so a page for another library parses as well.
  auto page = ZRWebTemplate::Parse("{{handler Other.dll/Main}}{{A}}{{B}}", nullptr);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->HandlerLibrary(), "Other.dll");
  EXPECT_EQ(page->HandlerName(), "Main");
  EXPECT_EQ(page->Tags(), (std::vector<std::string>{"A", "B"}));
  // The handler tag adds 15 bytes to a filler that is already kMaxSize long, which puts the page
  // over the limit.
  EXPECT_FALSE(ZRWebTemplate::Parse("{{handler A/B}}" + std::string(ZRWebTemplate::kMaxSize, 'x'), nullptr));
}

TEST(ZRWebTemplateCache, FollowsTheFileAndRemembersBrokenPages) {
  std::string dir = zr::test::MakeTempDir("pages");
  std::string path = dir + "/a.srf";
  ZRWebTemplateCache cache;
  std::shared_ptr<const ZRWebTemplate> page;
  std::string reason;
  EXPECT_EQ(cache.Get(path, &page, &reason), ZRWebTemplateCache::Status::kMissing);
  // A folder exists but is no page file, so it is reported as missing, not as broken.
  EXPECT_EQ(cache.Get(dir, &page, &reason), ZRWebTemplateCache::Status::kMissing);

  ASSERT_TRUE(zr::test::WriteFile(path, "{{handler ZRWeb/Default}}{{One}}"));
  ASSERT_EQ(cache.Get(path, &page, &reason), ZRWebTemplateCache::Status::kOk);
  // Holding this copy keeps the first template alive, so a newly parsed one could not land at the
  // same address and pass the pointer comparison by chance.
  auto first = page;
  ASSERT_EQ(cache.Get(path, &page, &reason), ZRWebTemplateCache::Status::kOk);
  EXPECT_EQ(page.get(), first.get()) << "an unchanged file is not parsed again";

  // A new version (a rename over the file, as editors and packages do).
  ASSERT_TRUE(zr::test::WriteFile(path + ".new", "{{handler ZRWeb/Default}}{{Two}}"));
  // Both versions have the same length and may be written within the same second, so the cache
  // cannot tell them apart by size or by a time in whole seconds.
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  ASSERT_EQ(cache.Get(path, &page, &reason), ZRWebTemplateCache::Status::kOk);
  EXPECT_EQ(page->Tags(), std::vector<std::string>{"Two"});

  ASSERT_TRUE(zr::test::WriteFile(path + ".new", "{{handler ZRWeb/Default}}{{Broken"));
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  reason.clear();
  // Once the file is replaced by a broken version, the good page parsed earlier is no longer
  // served.
  EXPECT_EQ(cache.Get(path, &page, &reason), ZRWebTemplateCache::Status::kBroken);
  EXPECT_EQ(reason, "a tag is not closed");
  EXPECT_EQ(reason.find(dir), std::string::npos) << "no path in the reason";
  // Cleared again so that an empty text after the next call means Get gave no reason. The status
  // is still kBroken, so callers must go by the status and not by the text.
  reason.clear();
  EXPECT_EQ(cache.Get(path, &page, &reason), ZRWebTemplateCache::Status::kBroken);
  EXPECT_EQ(reason, "") << "the reason is given once per version";
}

}  // namespace
