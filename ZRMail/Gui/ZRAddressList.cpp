// The recipient list of bulk sending (see ZRAddressList.h).
#include "ZRAddressList.h"

#include <QListWidget>
#include <cstring>

#include "ZRGuiText.h"

namespace ZRAddressList {

// Cuts a text into trimmed addresses and adds to a list widget those that no entry begins with.
// AddAddresses tests each piece against the list as it grows, so a repeat within the same text is
// dropped too.
std::vector<std::string> SplitAddresses(const std::string& text, const char* separators) {
  std::vector<std::string> pieces;
  size_t at = 0;
  for (int n = 0; n < kMaxPieces && at <= text.size(); ++n) {
    size_t end = text.find_first_of(separators, at);
    // The last of the pieces takes the rest of the text.
    if (n == kMaxPieces - 1) end = std::string::npos;
    std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t first = piece.find_first_not_of(" \t");
    // The end also loses CR and LF: cut at "\n", "a@x\r\n b@y" gives "a@x" and "b@y".
    size_t last = piece.find_last_not_of(" \t\r\n");
    if (first != std::string::npos && last != std::string::npos && last >= first)
      pieces.push_back(piece.substr(first, last - first + 1));
    if (end == std::string::npos) break;
    // After a closing separator this equals the text's size; the next piece is then empty, is
    // dropped, and ends the loop.
    at = end + 1;
  }
  return pieces;
}

bool HasPrefix(const QListWidget& list, const std::string& piece) {
  QString wanted = ZRQ(piece);
  for (int row = 0; row < list.count(); ++row)
    if (list.item(row)->text().startsWith(wanted, Qt::CaseInsensitive)) return true;
  return false;
}

int AddAddresses(QListWidget& list, const std::string& text, const char* separators) {
  int added = 0;
  for (const std::string& piece : SplitAddresses(text, separators)) {
    if (HasPrefix(list, piece)) continue;
    list.addItem(ZRQ(piece));
    ++added;
  }
  return added;
}

}  // namespace ZRAddressList
