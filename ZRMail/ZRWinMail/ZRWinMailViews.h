// The console's view table: which view serves each View and Tools menu
// command (the general view, the settings, users, test, mail, about, whois
// and web views, and the table view for the 38 table commands).
#pragma once

#include <cstddef>

class CZRFormView;
class QWidget;

// A new view for a view command, or null for a command of no view.
CZRFormView* ZRCreateView(int command, QWidget* parent);
// Whether a command opens a view.
bool ZRIsViewCommand(int command);
