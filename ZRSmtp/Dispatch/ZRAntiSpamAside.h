// The external anti-spam command beside the mover: a message that needs
// the command's verdict waits for it alone, in its folder, while the mover
// goes on with the others (a hung or slow command delays only the message
// it was given).
//
// Ask gives the verdict kept for a message file, once (taking it); without
// one it hands the message to a checking thread (at most kMostChecking at
// once, the rest queued; "Single Anti Spam SpamAssassin" still bounds the
// commands themselves) and answers kPending; the thread runs
// ZRSpamAssassin::Examine on the file where it stands (which may replace it
// by a whole answer) and then calls every done the message was asked with.
// A message asked again while its check runs is not checked twice.
// Verdicts nobody takes (the message went elsewhere meanwhile) are forgotten
// after kKeepMs. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ZRSpamAssassin.h"

namespace zrantispam {

enum class Answer { kPending, kUnchecked, kClean, kSpam };

constexpr int kMostChecking = 4;
constexpr int64_t kKeepMs = 3600 * 1000;

Answer Ask(const std::string& path, std::function<void()> done);
// Forgets every kept verdict (tests).
void Forget();

}  // namespace zrantispam
