// ZRProductLinks: the product's places that the about page of the
// configuration tool and the console's about view link to (home page,
// contact mail, news group, wiki and its feed of recent changes, forum,
// questions), with the caption of their buttons and their tooltip.
// Reserved names: a build that names none reaches nobody. Constant data.
#pragma once

#include <QString>
#include <vector>

enum class ZRProductLink { Home, Contact, NewsGroup, WikiChanges, Wiki, Forum, Questions };

struct ZRProductLinkRow {
  ZRProductLink link;
  const char* caption;
  QString address;
  QString tip;  // the address unless it says otherwise
};

// Every link in the order the about screens show them.
const std::vector<ZRProductLinkRow>& ZRProductLinks();
