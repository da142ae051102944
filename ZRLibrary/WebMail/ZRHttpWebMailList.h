// ZRHttpWebMailList: the reading side's table of one mailbox folder (the
// "<messageslist/>" marker of the mail-access service's HTTP server) and
// the form around it ("<formactionstart/>", "<formactionend/>",
// "<menubuttons/>"); the web host's message list shares the header
// summary, the size rule, the form and the buttons.
//
// Write gives one row per sub-folder (name order, dot-folders left out)
// with a link into it (opened in the same frame), an empty line, then one
// page of messages: at most kPageSize rows, newest first (the store's
// listing, in UID order, read from its end), between two rows that give
// the count ("Messages 1-50 of 1234") and the links to the previous and
// next pages (only where one leads; none for a folder without messages).
// The reading side's links are "?page=N" on the folder's own URL. Each
// message row: in message mode 2
// ("Html Message Mode") a check box "QVNAME<nnnn>" whose value is the file
// name, otherwise five links (mail, text, spam, delete, reply; spam and
// delete are small forms that post the session's anti-forgery token, their
// image the button); then the date, the sender (a link to the message), the subject (a
// link to its text) and the size in KiB (at least 1). Header texts are
// decoded (RFC 2047) and HTML-escaped; file and folder names are
// URL-encoded in links and escaped in text. Links are relative, so they
// stay in the folder of the page URL.
//
// The three form writers produce output in message mode 2 only; the form
// carries the token as the hidden field "QVTOKEN".
//
// Summary reads the header of a message file: "From:", "To:", "Date:"
// (shown as "DD/MM/YYYY hh:mm") and "Subject:", field names without case,
// folded lines joined; at most kHeaderLimit bytes are read. A file that
// does not open gives empty texts and size 0.
//
// Settings: the icons and targets "Http Icon ..." and "Http Target ...",
// "Html Message Mode" (mail-access settings). Thread-safe. Every writer
// stops at the first failed write and returns false.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZRHttpWebMailPaths.h"
#include "ZRMailStore.h"

class ZRHttpWebMailList {
 public:
  static constexpr size_t kHeaderLimit = 65536;

  struct Summary {
    std::string from, to, date, subject;  // decoded, not escaped
    uint64_t size = 0;
  };
  static Summary ReadSummary(const std::string& path);
  // The size cell: bytes / 1024, and 1 below 1024 bytes.
  static uint64_t SizeInKb(uint64_t size);

  // A page of a folder's list: its messages at positions [first, end) of
  // the newest-first order.
  static constexpr size_t kPageSize = 50;
  struct Page {
    size_t number = 1, pages = 1;  // from 1
    size_t first = 0, end = 0, total = 0;
  };
  // The page asked for as text: "" or anything but a whole number is the
  // first page, a number past the last the last page.
  static Page PageOf(size_t total, std::string_view asked);
  // The count and the previous and next links as one row of a table of
  // that many columns; href gives a page's link, written as it is (HTML
  // already escaped). "" for a folder without messages.
  static std::string PageRow(const Page& page, const std::function<std::string(size_t)>& href, int columns);

  // The folders in a folder, in ListDirectory's name order, from the names
  // alone (no message file looked at; a link is no folder here).
  static std::vector<std::string> SubFolders(const std::string& folder);

  // What a page lists of a folder: its sub-folders (SubFolders) and its
  // messages (names only, UID order: ZRMailStore::ListItems). Read from
  // the folder, then kept (for the last kKeptListings folders looked at)
  // while the folder's change time is the one it was read at, where that
  // time had settled (zr::sys::FolderChangeStamp: any entry, rename or
  // removal after it gives the folder another): the pages of a large
  // folder read its directory once, not once a page, and a change by any
  // writer is seen at the next page. Null when the folder cannot be read.
  static constexpr size_t kKeptListings = 8;
  struct Listing {
    std::vector<std::string> folders;
    std::vector<ZRMailStore::Item> messages;
  };
  static std::shared_ptr<const Listing> ListingOf(const std::string& folder);

  // folder: the folder on disk (ZRHttpWebMailPaths::Folder); page: the
  // page asked for (PageOf).
  static bool Write(const ZRHttpWebMailSink& sink, const std::string& folder, int mode, const std::string& token,
                    std::string_view page = {});
  // action: the page the form posts to; an empty token writes no field.
  static bool WriteFormStart(const ZRHttpWebMailSink& sink, int mode, const std::string& token,
                             const char* action = "action.html");
  static bool WriteFormEnd(const ZRHttpWebMailSink& sink, int mode);
  static bool WriteMenuButtons(const ZRHttpWebMailSink& sink, int mode);
};
