// The console's view table (see ZRWinMailViews.h).
#include "ZRWinMailViews.h"

#include <algorithm>
#include <iterator>

#include "CZRAboutView.h"
#include "CZRGeneralView.h"
#include "CZRListView.h"
#include "CZRSendMailsView.h"
#include "CZRSettingsView.h"
#include "CZRUsersView.h"
#include "CZRWebInfoView.h"
#include "CZRWhoIsView.h"

namespace {

enum class Kind { General, Settings, Table, Users, About, Web, Whois, TestPop3, TestImap4, TestSmtp, SendMails };

struct ViewRow {
  int command;
  Kind kind;
};

constexpr ViewRow kViews[] = {
    {132, Kind::General},    {32842, Kind::Settings}, {178, Kind::Users},        {133, Kind::About},
    {177, Kind::Web},        {32776, Kind::Whois},    {32778, Kind::TestPop3},   {32779, Kind::TestImap4},
    {32780, Kind::TestSmtp}, {32782, Kind::SendMails},
};

const ViewRow* Find(int command) {
  auto found = std::find_if(std::begin(kViews), std::end(kViews), [command](const ViewRow& row) { return row.command == command; });
  return found == std::end(kViews) ? nullptr : found;
}

}  // namespace

bool ZRIsViewCommand(int command) { return Find(command) || CZRListView::TableCommand(command); }

CZRFormView* ZRCreateView(int command, QWidget* parent) {
  if (CZRListView::TableCommand(command)) return new CZRListView(parent);
  const ViewRow* row = Find(command);
  if (!row) return nullptr;
  switch (row->kind) {
    case Kind::General:
      return new CZRGeneralView(parent);
    case Kind::Users:
      return new CZRUsersView(parent);
    case Kind::Settings:
      return new CZRSettingsView(parent);
    case Kind::About:
      return new CZRAboutView(parent);
    case Kind::Whois:
      return new CZRWhoIsView(parent);
    case Kind::Web:
      return new CZRWebInfoView(parent);
    case Kind::SendMails:
      return new CZRSendMailsView(parent);
    default:
      return nullptr;
  }
}
