// The product's places (see ZRProductLinks.h).
#include "ZRProductLinks.h"

#include "CZRPropertyPage.h"

namespace {

const char* const kContact = "mailto:contact@quillmere.invalid";
const char* const kNewsGroup = "news://news.quillmere.invalid/quillmere";
const char* const kWiki = "https://wiki.quillmere.invalid/";
const char* const kForum = "https://forum.quillmere.invalid/";
const char* const kQuestions = "https://faq.quillmere.invalid/";

}  // namespace

const std::vector<ZRProductLinkRow>& ZRProductLinks() {
  static const std::vector<ZRProductLinkRow> links = [] {
    QString wiki = QString::fromLatin1(kWiki);
    auto row = [](ZRProductLink link, const char* caption, const QString& address, const QString& tip) {
      return ZRProductLinkRow{link, caption, address, tip.isEmpty() ? address : tip};
    };
    return std::vector<ZRProductLinkRow>{
        row(ZRProductLink::Home, "Home Page", QString::fromLatin1(kZRMakerSite), {}),
        row(ZRProductLink::Contact, "Contact", QString::fromLatin1(kContact), {}),
        row(ZRProductLink::NewsGroup, "News Group", QString::fromLatin1(kNewsGroup), {}),
        row(ZRProductLink::WikiChanges, "Wiki Changes",
            wiki + QStringLiteral("index.php?title=Special:Recentchanges&feed=rss"), wiki),
        row(ZRProductLink::Wiki, "Wiki", wiki, {}),
        row(ZRProductLink::Forum, "Forum", QString::fromLatin1(kForum), {}),
        row(ZRProductLink::Questions, "Questions", QString::fromLatin1(kQuestions), {}),
    };
  }();
  return links;
}
