// Compiled by results_check.cmake, once per case (ZR_CASE_<name>): with
// ZR_USE each call's result is taken and the file must compile; without it
// the same call's result is dropped, and a build that treats warnings as
// errors must refuse it. Each case is one family of writers whose failure
// means mail, an article, a table or a setting did not reach its place.
#include <string>
#include <vector>

#include "ZRDispatchingRules.h"
#include "ZREmail.h"
#include "ZRFile.h"
#include "ZRFileSys.h"
#include "ZRFolderState.h"
#include "ZRGlobalData.h"
#include "ZRMailStore.h"
#include "ZRNewsStore.h"
#include "ZRPop3Maildrop.h"
#include "ZRRtlFile.h"
#include "ZRSmtpQueueEntry.h"

#ifdef ZR_USE
#define CALL(expression) [[maybe_unused]] auto kept = (expression)
#else
#define CALL(expression) expression
#endif

int Check(ZRFile& file, ZRDispatchingRules& table, const ZRGlobalData& settings, const ZRNewsStore& news,
          ZREmail& mail, ZRSmtpQueueEntry& entry, ZRPop3Maildrop& maildrop, ZRFolderState::Batch& batch) {
  ZRGenericHandlerContext context;
  int32_t number = 0;
  (void)file, (void)table, (void)settings, (void)news, (void)mail, (void)context, (void)number;
  (void)entry, (void)maildrop, (void)batch;
#if defined(ZR_CASE_COPY)
  CALL(zr::sys::CopyFileBytes("a", "b", true));
#elif defined(ZR_CASE_MOVE)
  CALL(ZRMoveFile("a", "b", false));
#elif defined(ZR_CASE_WRITE)
  CALL(file.FilePut("text"));
#elif defined(ZR_CASE_QUEUE)
  CALL(ZRDispatchingRules::AddToDomainQueue("example.test", "a.in", "s@example.test", "r@example.test"));
#elif defined(ZR_CASE_MAIL)
  CALL(mail.SendEmail(false, true, nullptr));
#elif defined(ZR_CASE_TABLE)
  CALL(table.SaveIfModified(&context, true, __FILE__, __LINE__));
#elif defined(ZR_CASE_SETTING)
  CALL(settings.WriteValue("Key", "value"));
#elif defined(ZR_CASE_DONE)
  CALL(ZRMailStore::RemoveToDone("a.in", "Pop3Done"));
#elif defined(ZR_CASE_ARTICLE)
  CALL(news.PublishArticle("incoming", {"group"}, "in", &number));
#elif defined(ZR_CASE_SYNC)
  CALL(ZRMailStore::SyncFolder("folder"));
#elif defined(ZR_CASE_QUEUE_ENTRY)
  CALL(entry.Commit());
#elif defined(ZR_CASE_MAILDROP)
  CALL(maildrop.Commit("Pop3Done", false));
#elif defined(ZR_CASE_CLOSE)
  CALL(file.FileClose());
#elif defined(ZR_CASE_DELETE)
  CALL(ZRDeleteFile("a"));
#elif defined(ZR_CASE_FLAGS)
  CALL(batch.ChangeFlags(ZRMailStore::Item(), 1, 0, nullptr));
#endif
  return 0;
}
