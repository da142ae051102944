// The recipient list of bulk sending (the tool's send-mail dialog, the
// console's send-mails view): splitting typed or loaded text into
// addresses, and the list's duplicate rule.
//
// SplitAddresses cuts a text at each of the separators into at most 256
// pieces and keeps the non-empty ones, trimmed of blanks and tabs.
// AddAddresses appends each piece unless an entry of the list begins with
// it, ignoring case (the list box's own prefix search: "ab" is not added
// beside "ab@x", "ab@xy" is); it returns how many were added.
//
// GUI thread only (the list is a widget); SplitAddresses is pure.
#pragma once

#include <string>
#include <vector>

class QListWidget;

namespace ZRAddressList {

inline constexpr int kMaxPieces = 256;

std::vector<std::string> SplitAddresses(const std::string& text, const char* separators);
bool HasPrefix(const QListWidget& list, const std::string& piece);
int AddAddresses(QListWidget& list, const std::string& text, const char* separators);

}  // namespace ZRAddressList
