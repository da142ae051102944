// The settings pages' base (see CZRSettingsPage.h).
#include "CZRSettingsPage.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "CZRApplication.h"
#include "CZRButton.h"
#include "CZRCheckBox.h"
#include "CZREdit.h"
#include "ZRArchivePurge.h"
#include "ZRBrowse.h"
#include "ZRCrypt.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiSeams.h"
#include "ZRGuiText.h"
#include "ZRRtlDate.h"
#include "ZRServicePort.h"
#include "ZRTableRegistry.h"

namespace {

CZRSettingsPage::WriteObserver& Observer() {
  static CZRSettingsPage::WriteObserver observer;
  return observer;
}

constexpr const char* kProgramFilter = "Programs|*|All Files|*.*||";
constexpr const char* kPictureFilter = "Gif File|*.gif|Jpeg File|*.jpg|All Files (*.*)|*.*||";

}  // namespace

void CZRSettingsPage::SetWriteObserver(WriteObserver observer) { Observer() = std::move(observer); }

CZRSettingsPage::CZRSettingsPage(int templateId, std::vector<ZRSettingControl> controls, std::vector<int> applyOrder,
                                 QWidget* parent)
    : CZRPropertyPage(templateId, parent), m_Controls(std::move(controls)), m_ApplyOrder(std::move(applyOrder)) {
  Build();
}

ZRGlobalData* CZRSettingsPage::SettingsOf(ZRSettingSide side) { return ZRShownSettings::SettingsOf(side); }

std::string CZRSettingsPage::FileOf(ZRSettingSide side) { return ZRShownSettings::FileOf(side); }

std::string CZRSettingsPage::FileProblem(ZRSettingSide side) {
  std::string path = FileOf(side);
  if (path.empty()) return "";
  std::string problem;
  if (side == ZRSettingSide::Gui) {
    CZRApplication* app = CZRApplication::Instance();
    if (app) problem = app->GuiFileProblem();
  } else {
    problem = ZRGlobalData::UnusableProblem(path);
  }
  return problem.empty() ? ZRGlobalData::ProblemOf(path) : problem;
}

QString CZRSettingsPage::UnreadableFilesText() {
  QStringList lines;
  for (ZRSettingSide side : {ZRSettingSide::Smtp, ZRSettingSide::Pop3, ZRSettingSide::Gui}) {
    std::string problem = FileProblem(side);
    if (!problem.empty())
      lines << QStringLiteral("The Settings File \"%1\" Cannot Be Read: %2.").arg(ZRQ(FileOf(side)), ZRQ(problem));
  }
  if (lines.isEmpty()) return QString();
  lines << QStringLiteral("Its Values Are Shown Read-Only and Nothing Is Written Into It Until It Is Mended and the "
                          "Program Started Again.");
  return lines.join(QLatin1Char('\n'));
}

bool CZRSettingsPage::IsLocked(int id) const {
  const ZRSettingControl* control = Row(id);
  return control && m_Locked.count(control->side) != 0;
}

const ZRSettingControl* CZRSettingsPage::Row(int id) const {
  for (const ZRSettingControl& control : m_Controls)
    if (control.id == id) return &control;
  return nullptr;
}

CZREdit* CZRSettingsPage::Edit(int id) const {
  auto found = m_Widgets.find(id);
  return found == m_Widgets.end() ? nullptr : qobject_cast<CZREdit*>(found->second);
}

QCheckBox* CZRSettingsPage::Check(int id) const {
  auto found = m_Widgets.find(id);
  return found == m_Widgets.end() ? nullptr : qobject_cast<QCheckBox*>(found->second);
}

QPushButton* CZRSettingsPage::Button(int id) const {
  auto found = m_Buttons.find(id);
  return found == m_Buttons.end() ? nullptr : found->second;
}

void CZRSettingsPage::Build() {
  auto* outer = new QVBoxLayout(this);
  m_pGrid = new QGridLayout;
  outer->addLayout(m_pGrid);
  outer->addStretch(1);
  // Two halves of label, control and browse button.
  size_t half = (m_Controls.size() + 1) / 2;
  for (size_t i = 0; i < m_Controls.size(); ++i) {
    const ZRSettingControl& control = m_Controls[i];
    int row = int(i % half);
    int column = i < half ? 0 : 3;
    QWidget* widget = nullptr;
    if (control.kind == ZRSettingKind::Check) {
      auto* check = new CZRCheckBox(ZRQ(control.label), this);
      connect(check, &QCheckBox::clicked, this, [this, id = control.id] {
        SetPageModified(true);
        OnControlChanged(id);
      });
      widget = check;
      m_pGrid->addWidget(check, row, column, 1, 2);
    } else if (control.kind == ZRSettingKind::Note) {
      auto* note = new QPlainTextEdit(this);
      note->setReadOnly(true);
      note->setMaximumHeight(64);
      widget = note;
      m_pGrid->addWidget(note, row, column, 1, 3);
    } else {
      auto* edit = new CZREdit(this);
      if (control.kind == ZRSettingKind::Password) edit->setEchoMode(QLineEdit::Password);
      if (control.kind == ZRSettingKind::Int || control.kind == ZRSettingKind::Port)
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*")), edit));
      connect(edit, &QLineEdit::textEdited, this, [this, id = control.id] {
        SetPageModified(true);
        OnControlChanged(id);
      });
      widget = edit;
      m_pGrid->addWidget(new QLabel(ZRQ(control.label), this), row, column);
      m_pGrid->addWidget(edit, row, column + 1);
      if (control.browseId) {
        auto* browse = new CZRButton(QStringLiteral("..."), this);
        ZRSetControlId(browse, control.browseId);
        browse->setMaximumWidth(32);
        m_Buttons[control.browseId] = browse;
        m_pGrid->addWidget(browse, row, column + 2);
        connect(browse, &QPushButton::clicked, this, [this, id = control.id] {
          if (const ZRSettingControl* row = Row(id)) Browse(*row);
        });
      }
    }
    ZRSetControlId(widget, control.id);
    m_Widgets[control.id] = widget;
  }
  m_pGrid->setColumnStretch(1, 1);
  m_pGrid->setColumnStretch(4, 1);
}

std::string CZRSettingsPage::ValueInForce(const ZRSettingControl& control) {
  if (control.side == ZRSettingSide::Gui) {
    CZRApplication* app = CZRApplication::Instance();
    if (!app) return std::to_string(control.guiDefault);
    int value = control.guiNumber ? app->ReadGuiNumber(control.key, control.guiDefault) : app->ReadGuiInt(control.key, control.guiDefault);
    return std::to_string(value);
  }
  ZRGlobalData* settings = SettingsOf(control.side);
  const ZRSettingsKey* key = settings ? settings->FindKey(control.key) : nullptr;
  void* field = key ? settings->FieldOf(*key) : nullptr;
  if (!field) return std::string();
  switch (key->kind) {
    case ZRKeyKind::Text:
    case ZRKeyKind::Password:
      return *static_cast<std::string*>(field);
    case ZRKeyKind::Int:
      return std::to_string(*static_cast<int32_t*>(field));
    case ZRKeyKind::Time:
      return std::to_string(*static_cast<int64_t*>(field));
    case ZRKeyKind::ULong:
      return std::to_string(*static_cast<uint32_t*>(field));
    default:
      return std::string();
  }
}

void CZRSettingsPage::Fill(const ZRSettingControl& control) {
  QWidget* widget = m_Widgets[control.id];
  if (control.kind == ZRSettingKind::Note) {
    static_cast<QPlainTextEdit*>(widget)->setPlainText(ZRQ(control.label));
    return;
  }
  // What the file holds now (another program may have written it since
  // this one read its settings); the value in force where it holds
  // nothing. A password is shown as in force.
  std::string value;
  if (control.side == ZRSettingSide::Gui || control.kind == ZRSettingKind::Password ||
      !ZRShownSettings::FileText(control.side, control.key, value))
    value = ValueInForce(control);
  if (control.kind == ZRSettingKind::Check) {
    static_cast<QCheckBox*>(widget)->setChecked(strtol(value.c_str(), nullptr, 10) != 0);
  } else {
    auto* edit = static_cast<CZREdit*>(widget);
    if (control.kind == ZRSettingKind::Duration) edit->SetDeltaValue(strtoll(value.c_str(), nullptr, 10));
    else if (control.kind == ZRSettingKind::Int || control.kind == ZRSettingKind::Port)
      edit->SetIntValue(int(strtol(value.c_str(), nullptr, 10)));
    else edit->setText(ZRQ(value));
    edit->setModified(false);
  }
  m_Shown.Shown(control.side, control.key, ValueOf(control));
}

void CZRSettingsPage::LoadValuesOnPage() {
  for (const ZRSettingControl& control : m_Controls) Fill(control);
  LockUnreadableFiles();
  SetupToolTips();
  for (const ZRSettingControl& control : m_Controls) {
    AddToolTip(m_Widgets[control.id], control.tooltip);
    if (control.kind == ZRSettingKind::Path) AddToolTip(Button(control.browseId), 172);
  }
  AfterLoad();
  UpdateEnables();
  MarkPageReady();
}

void CZRSettingsPage::OnControlChanged(int) { UpdateEnables(); }

void CZRSettingsPage::LockUnreadableFiles() {
  QStringList lines;
  for (const ZRSettingControl& control : m_Controls) {
    if (control.kind == ZRSettingKind::Note || m_Locked.count(control.side)) continue;
    std::string problem = FileProblem(control.side);
    if (problem.empty()) continue;
    m_Locked[control.side] = problem;
    lines << QStringLiteral("The Settings File \"%1\" Cannot Be Read (%2): Its Values Are Shown Read-Only and "
                            "Nothing Is Written Into It")
                 .arg(ZRQ(FileOf(control.side)), ZRQ(problem));
  }
  if (m_Locked.empty()) return;
  for (const ZRSettingControl& control : m_Controls) {
    if (!m_Locked.count(control.side)) continue;
    QWidget* widget = m_Widgets[control.id];
    if (auto* edit = qobject_cast<CZREdit*>(widget)) edit->setReadOnly(true);
    if (auto* check = qobject_cast<QCheckBox*>(widget)) {
      // The enable rules may enable it again: it takes no input instead.
      check->setAttribute(Qt::WA_TransparentForMouseEvents, true);
      check->setFocusPolicy(Qt::NoFocus);
    }
    if (QPushButton* browse = Button(control.browseId)) browse->setEnabled(false);
  }
  auto* note = new QLabel(lines.join(QLatin1Char('\n')), this);
  note->setObjectName(QStringLiteral("zrUnreadableFiles"));
  note->setWordWrap(true);
  static_cast<QVBoxLayout*>(layout())->insertWidget(0, note);
}

void CZRSettingsPage::ReadOnlyWhenArchiving(std::initializer_list<int> ids) {
  ZRGenericHandlerContext context;
  bool archiving = ZRTableRegistry::Get<ZRArchivePurge>().GetCount(&context) > 0;
  for (int id : ids)
    if (CZREdit* edit = Edit(id)) edit->setReadOnly(archiving || IsLocked(id));
}

void CZRSettingsPage::Browse(const ZRSettingControl& control) {
  CZREdit* edit = Edit(control.id);
  if (!edit) return;
  QString title = ZRQ(control.browseTitle ? control.browseTitle : control.label);
  if (control.kind == ZRSettingKind::Path) {
    ZRBrowseFolderIntoEdit(this, edit, title);
  } else if (control.kind == ZRSettingKind::Program) {
    if (ZRBrowseFileIntoEdit(this, edit, title, QString(), QString::fromLatin1(kProgramFilter)) != 1) return;
    SetPageModified(true);
  } else if (control.kind == ZRSettingKind::Picture) {
    // Pictures live in the web mail's HTML folder: only the name is kept.
    std::string html = ZRGlobalPop3::GetInstance()->m_HtmlDirectory;
    QString name = edit->text().isEmpty() ? QStringLiteral("*.gif") : edit->text();
    QString chosen;
    if (!ZRGuiSeams::FileChooser().ChooseFile(this, title, ZRQ(html) + "/" + name, QStringLiteral("gif"),
                                              ZRFilterToQt(QString::fromLatin1(kPictureFilter)), chosen))
      return;
    edit->setText(QFileInfo(chosen).fileName());
    SetPageModified(true);
  }
  OnControlChanged(control.id);
}

std::string CZRSettingsPage::ValueOf(const ZRSettingControl& control) const {
  QWidget* widget = m_Widgets.at(control.id);
  if (control.kind == ZRSettingKind::Check) return static_cast<QCheckBox*>(widget)->isChecked() ? "1" : "0";
  std::string typed = ZRU8(static_cast<CZREdit*>(widget)->text());
  if (control.kind == ZRSettingKind::Int) {
    // A whole number in its written form; anything else as typed, which
    // Apply refuses naming the field (never the number it begins with, nor
    // one wrapped into 32 bits).
    errno = 0;
    char* end = nullptr;
    long long number = typed.empty() ? 0 : strtoll(typed.c_str(), &end, 10);
    bool whole = !typed.empty() && errno == 0 && end && *end == '\0' && !isspace(static_cast<unsigned char>(typed[0]));
    return whole ? std::to_string(number) : typed;
  }
  if (control.kind == ZRSettingKind::Duration) {
    // No duration: as typed, which Apply refuses as no number (never the
    // 0 it would read as).
    if (!ZRIsDeltaText(typed.c_str())) return typed;
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%" PRId64, ZRCnvDeltaToTimeT(typed.c_str()));
    return seconds;
  }
  // A port as typed: Apply takes it only when it is one (1 to 65535).
  return typed;
}

bool CZRSettingsPage::Write(const ZRSettingControl& control, std::string& failedFile) {
  if (control.kind == ZRSettingKind::Note) return true;
  // The defaults shown for a file that cannot be read never go into it.
  if (m_Locked.count(control.side)) return true;
  // What the person left as shown is not written: the file keeps what it
  // holds, also another program's value (a text the file holds is never
  // rewritten through this page's reading of it).
  std::string value = ValueOf(control);
  if (!m_Shown.Changed(control.side, control.key, value)) return true;
  if (!m_Shown.MayWrite(control.side, control.key, ZRQ(control.label), value, this)) return true;
  auto put = [&](const char* key, const std::string& text) {
    if (Observer()) Observer()(control.side, key, text);
    ZRShownSettings::Before before = ZRShownSettings::Remember(control.side, key);
    bool ok;
    if (control.side == ZRSettingSide::Gui) {
      CZRApplication* app = CZRApplication::Instance();
      ok = app && app->WriteGuiInt(key, int(strtol(text.c_str(), nullptr, 10)));
      if (!ok && app) failedFile = app->m_szGuiIniFile;
    } else {
      ZRGlobalData* settings = SettingsOf(control.side);
      ok = settings->WriteValue(key, text.c_str());
      if (!ok) failedFile = settings->IniPath();
    }
    if (ok) m_Written.push_back(std::move(before));
    return ok;
  };
  if (control.kind == ZRSettingKind::Password) {
    // The scrambled form under the " Crypted" key; the plain key never
    // keeps a password.
    const ZRSettingsKey* key = SettingsOf(control.side)->FindKey(control.key);
    ZRCrypt crypt;
    std::string scrambled = crypt.CryptText(value.c_str());
    bool ok = put(control.key, scrambled);
    if (key && key->name2) ok = put(key->name2, "") && ok;
    return ok;
  }
  return put(control.key, value);
}

bool CZRSettingsPage::ApplyChangeOnPage() {
  if (!IsPageModified()) return true;
  // A port the person changed to no port refuses the whole Apply first.
  for (int id : m_ApplyOrder) {
    const ZRSettingControl* control = Row(id);
    if (!control || control->kind != ZRSettingKind::Port || m_Locked.count(control->side)) continue;
    if (m_Shown.Changed(control->side, control->key, ValueOf(*control)) && !ZRTakePort(Edit(id), ZRQ(control->label), this))
      return false;
  }
  // Every changed field the settings catalogue refuses (a number that is
  // none, or out of its range) refuses the whole Apply, naming it.
  for (int id : m_ApplyOrder) {
    const ZRSettingControl* control = Row(id);
    if (!control || control->kind == ZRSettingKind::Note || control->kind == ZRSettingKind::Password ||
        m_Locked.count(control->side))
      continue;
    std::string value = ValueOf(*control);
    if (m_Shown.Changed(control->side, control->key, value) &&
        !ZRShownSettings::Takes(control->side, control->key, ZRQ(control->label), value, this))
      return false;
  }
  std::string failed;
  m_Written.clear();
  for (int id : m_ApplyOrder) {
    const ZRSettingControl* control = Row(id);
    std::string file;
    if (control && !Write(*control, file)) {
      failed = file;
      break;
    }
  }
  if (!failed.empty()) {
    // Whole or nothing: the keys written before the failure hold again
    // what their files held, and the page keeps what was typed.
    ZRShownSettings::PutBack(m_Written);
    m_Written.clear();
    ShowWriteFailure(failed);
    return false;
  }
  m_Written.clear();
  // The keys not written show what the files hold now.
  for (const ZRSettingControl& control : m_Controls) Fill(control);
  UpdateEnables();
  SetPageModified(false);
  return true;
}
