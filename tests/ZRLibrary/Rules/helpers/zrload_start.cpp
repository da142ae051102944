// Starts like a program of the suite: both settings objects read, then both
// LoadFiles, then a report of what is in force.
//   zrload_start <report> <pop3 load: 0|1> <smtp load: 0|1> [plug-in folder]
// The report: the INI file of the SMTP side, every registry table loaded
// ("loaded <name>"), the archive rows, the dynamic-DNS rows, whether the
// rule compiled, which plug-in entry points are bound, and the result of
// calling ZRDllCheckSpamAfter on "<report>.message" when it is.
#include <cstdio>
#include <cstring>
#include <string>

#include "ZRArchivePurge.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRPlainTables.h"
#include "ZRRuleProgram.h"
#include "ZRTableRegistry.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  if (argc > 4) ZRGlobalSmtp::SetPlugInFolder(argv[4]);
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  pop3->ReadParameters("ZRPop3Server", true, false);
  smtp->ReadParameters("ZRSmtpServer", true, false);
  pop3->LoadFiles("ZRPop3Server", strcmp(argv[2], "1") == 0);
  smtp->LoadFiles("ZRSmtpServer", strcmp(argv[3], "1") == 0);

  FILE* out = fopen(argv[1], "w");
  if (!out) return 3;
  fprintf(out, "ini %s\n", smtp->IniPath().c_str());
  const ZRTableRegistryRow* rows = ZRTableRegistry::Rows();
  for (int32_t row = 0; rows[row].dataSetName; ++row) {
    ZRAbstractHandler* table = ZRTableRegistry::Built(row);
    if (table && table->LoadedOnce()) fprintf(out, "loaded %s\n", rows[row].dataSetName);
  }
  ZRGenericHandlerContext context;
  fprintf(out, "archive rows %d\n", ZRTableRegistry::Get<ZRArchivePurge>().GetCount(&context));
  ZRDynDnsInfos& dyn = ZRTableRegistry::Get<ZRDynDnsInfos>();
  for (int32_t i = 0; i < dyn.GetCount(&context); ++i)
    fprintf(out, "dyndns %s|%s|%s|%s|%s\n", dyn.Get(&context, i, 0).c_str(), dyn.Get(&context, i, 1).c_str(),
            dyn.Get(&context, i, 2).c_str(), dyn.Get(&context, i, 3).c_str(), dyn.Get(&context, i, 4).c_str());
  fprintf(out, "rule %s\n", smtp->m_pRuleProgram ? (smtp->m_pRuleProgram->IsCompiled() ? "compiled" : "failed") : "none");
  fprintf(out, "plug-in %d %d %d %d\n", smtp->m_pLibMsg != nullptr, smtp->m_pDllCheckSpam != nullptr,
          smtp->m_pDllCheckSpamBefore != nullptr, smtp->m_pDllCheckSpamAfter != nullptr);
  if (smtp->m_pDllCheckSpamAfter)
    fprintf(out, "after %d\n", smtp->m_pDllCheckSpamAfter((std::string(argv[1]) + ".message").c_str()));
  fclose(out);
  return 0;
}
