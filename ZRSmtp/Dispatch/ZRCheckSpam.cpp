// The keyword check (see ZRCheckSpam.h).
#include "ZRCheckSpam.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "ZRDeniedKeywords.h"
#include "ZRFriendKeywords.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRMessage.h"
#include "ZRRtlFile.h"
#include "ZRSmtpChecker.h"
#include "ZRSmtpUtility.h"
#include "ZRTableRegistry.h"

#define CHS_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRCheckSpam", __VA_ARGS__)

namespace {

std::atomic<ZRCheckSpam::SenderCheck> g_senderCheck{nullptr};

// One kind of denied-keyword match: its log word and header.
struct Kind {
  const char* word;  // "Keyword", "Smart Keyword", ...
  bool smart;
};

constexpr Kind kPlain[] = {{"Keyword", false}, {"Smart Keyword", true}};
constexpr Kind kBase64[] = {{"Base 64 Keyword", false}, {"Smart Base 64 Keyword", true}};
constexpr Kind kText[] = {{"Text Keyword", false}, {"Smart Text Keyword", true}};

void AddHeader(const char* path, const std::string& reason) {
  std::string line = "X-Ova-Reject-Reason: " + reason + "\r\n";
  ZRSmtpUtility utility;
  utility.AddExtraHeaders(path, line.c_str());
}

// The address of a header value: between '<' and '>' when it has them,
// else the value without surrounding blanks.
std::string BareAddress(const char* value) {
  std::string text = value;
  size_t open = text.find('<');
  size_t close = open == std::string::npos ? std::string::npos : text.find('>', open);
  if (close != std::string::npos) return text.substr(open + 1, close - open - 1);
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace

void ZRCheckSpam::SetSenderCheck(SenderCheck check) { g_senderCheck.store(check); }

char ZRCheckSpam::Check(ZRGenericHandlerContext* context, const char* path, bool addHeaders, bool console) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  bool headers = addHeaders && smtp.m_AddExtraSpamHeaders != 0;
  const char* name = ZRFindFileName(path ? path : "");
  ZRMessage message;
  if (!path || !message.LoadBinary(path, size_t(smtp.m_SpamFileSizeUnder))) {
    if (console) printf("Unable to load %s\r\n", path ? path : "");
    return 'U';
  }
  message.FileCloseSafe();
  int32_t position = 0;
  auto& friends = ZRTableRegistry::Get<ZRFriendKeywords>();
  if (friends.Check(context, message.GetText(), &position)) {
    std::string keyword = friends.Get(context, position, 0);
    if (console)
      printf("Friend found: '%s'\r\n", keyword.c_str());
    else
      CHS_LOG("CHS: Friend '%s' found in file '%s'", keyword.c_str(), name);
    return 'F';
  }
  auto& denied = ZRTableRegistry::Get<ZRDeniedKeywords>();
  auto test = [&](const char* text, const Kind (&kinds)[2]) {
    if (!text || !*text) return false;
    for (const Kind& kind : kinds) {
      bool hit = kind.smart ? denied.CheckSmart(context, text, &position) : denied.Check(context, text, &position);
      if (!hit) continue;
      std::string keyword = denied.Get(context, position, 0);
      if (console) {
        printf("%s found: '%s'\r\n", kind.word, keyword.c_str());
      } else {
        CHS_LOG("CHS: %s '%s' found in '%s'", kind.word, keyword.c_str(), name);
      }
      if (headers) AddHeader(path, kind.word);
      return true;
    }
    return false;
  };
  if (test(message.GetText(), kPlain)) return 'S';
  message.DecodeText(false, false);
  if (message.GetDecodedLength() > 0 && test(message.GetDecoded(), kBase64)) return 'S';
  message.DecodeNonHtml();
  if (message.GetNonHtmlLength() > 0 && test(message.GetNonHtml(), kText)) return 'S';

  if (smtp.m_CheckEmailStrictlyForeign == 0 || console) return 'U';
  SenderCheck check = g_senderCheck.load();
  struct Field {
    const char* name;
    const char* reason;
  };
  for (const Field& field : {Field{"From:", "From E-Mail Is Invalid"}, Field{"Reply-To:", "Reply to E-Mail Is Invalid"}}) {
    char value[128] = {};
    if (!message.FindHeaderField(field.name, value, sizeof value) || !*value) continue;
    std::string address = BareAddress(value);
    if (address.empty()) continue;
    bool invalid = false;
    if (check) {
      invalid = check(address.c_str());
    } else {
      ZRSmtpChecker checker;
      invalid = checker.CheckIfEmailIsValid(context, address.c_str());
    }
    if (!invalid) continue;
    if (headers) AddHeader(path, field.reason);
    return 'S';
  }
  return 'U';
}
