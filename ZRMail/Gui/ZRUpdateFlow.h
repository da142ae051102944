// ZRUpdateFlow: what the about page (and the console's about view) does
// with an update check's result: one question or notice per outcome, so
// the administrator always learns why no download is offered, then the
// download window on Yes.
//
//   no https site                  string 151 "Internet Session cannot be established"
//   file not fetched or unreadable "Update file Cannot be Located" (beta: "Beta Update ...")
//                                  + "Try to download it directly from web site"
//   version not newer              "Your Installed Version seems to be the last Released
//                                  Version" + "Do you want to download the file anyway ?" (No)
//   version newer                  "A New Version (<v>) exists" (beta: "A New Beta Version")
//                                  + "Do You want to download it ?" (Yes)
// Versions compare by their dotted numbers (CompareVersions). A file
// without the package's SHA-256 offers no download: the first line of the
// question is shown with "Try to download it directly from web site".
//
// GUI thread only.
#pragma once

#include "ZRUpdateCheck.h"

class QWidget;

namespace ZRUpdateFlow {

// The boxes for the result; true when a download was started.
bool Answer(const ZRUpdateCheck::Result& result, QWidget* parent);

}  // namespace ZRUpdateFlow
