// Numbers of the updater's resources and dialog controls, shared by the
// resource script and the dialog's code. Plain #defines: the resource
// compiler reads this file too.
#pragma once

#define IDD_UPDATER 102
#define IDI_UPDATER 132

#define IDC_PROGRESS 1000
#define IDC_COUNTER 1001
#define IDC_STATUS 1002

// The string table's ids are in base/strings.inc.
