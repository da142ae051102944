// The settings pages that are their control table and a few enable rules:
// "Smtp Settings Page 1" (133), "Smtp Settings Page 2" (130), "Pop3
// Settings" (131), "Other Settings 1" (161) and "Other Settings 2" (166).
// Each writes its keys in its own order (ApplyOrder) on Apply.
#pragma once

#include <vector>

#include "CZRSettingsPage.h"

// The SMTP folders and the two cleaning delays (read-only while the
// archive-and-purge table has rows, written all the same).
class CZRPage02A : public CZRSettingsPage {
  Q_OBJECT

 public:
  CZRPage02A();
  static const std::vector<ZRSettingControl>& Controls();
  static const std::vector<int>& ApplyOrder();

 protected:
  void AfterLoad() override;
};

// The SMTP identity, timers, spam checks, replies, authentication and
// outbound routes. 1052 enables the nine failure options; a forwarding or
// relay host enables the user name and password; SSL and TLS set the port.
class CZRPage02B : public CZRSettingsPage {
  Q_OBJECT

 public:
  CZRPage02B();
  static const std::vector<ZRSettingControl>& Controls();
  static const std::vector<int>& ApplyOrder();

 protected:
  void UpdateEnables() override;
  void OnControlChanged(int id) override;
};

// The mail-access folders, delays, session life and debug switches.
class CZRPage03 : public CZRSettingsPage {
  Q_OBJECT

 public:
  CZRPage03();
  static const std::vector<ZRSettingControl>& Controls();
  static const std::vector<int>& ApplyOrder();

 protected:
  void AfterLoad() override;
  void UpdateEnables() override;
};

// Antivirus, anti-spam, attachments, time zone and the legacy DynDNS
// account (shown, always disabled, written back as loaded).
class CZRPage03B : public CZRSettingsPage {
  Q_OBJECT

 public:
  CZRPage03B();
  static const std::vector<ZRSettingControl>& Controls();
  static const std::vector<int>& ApplyOrder();

 protected:
  void AfterLoad() override;
  void UpdateEnables() override;
};

// Web mail's message mode, action pictures and targets, and the SMTP
// extra command.
class CZRPage03C : public CZRSettingsPage {
  Q_OBJECT

 public:
  CZRPage03C();
  static const std::vector<ZRSettingControl>& Controls();
  static const std::vector<int>& ApplyOrder();
};
