#pragma once
// Where the other user-interface folders plug into the main window.
//
// MainWindow (mainwindow.h) owns the frame: side bar, top bar, the stacked
// vault page (entry list beside the detail pane) and page area, the toast,
// the save guard, locking, the view switch and the navigation. The entry
// list, the detail pane, the tool pages, the settings pages, the update
// screens (vellkeep/update/screens_ui.cpp) and the background syncs are MainWindow methods that live in
// other folders. The entry view (fill_list, show_detail, item_selected,
// on_search, new_menu, edit, open_item, tick_otp, setup_entry_view) is in
// vellkeep/items/windowitems.cpp. Until a folder provides its share, a
// default in this folder keeps the program building and working:
//
//   settings_default.cpp   settings_cloud_card                -> the cloud sync work
//   cloudsync_default.cpp  file_cloud_sync, close_link         -> the cloud sync work
//
// The cloud vault's reload (cloud_sync, cloud_server, cloud_setup) is in
// cloudreload.cpp, its settings page in vellkeep/settings/cloudsettings.cpp.
//
// A folder that provides its share deletes the matching default file and
// defines the same MainWindow methods in its own .cpp (a duplicate symbol
// at link time means a default was left behind). Members that such a
// share needs are added to MainWindow next to the ones it already uses.

// The one-time code rows (OtpWidgetRow) come with the code refresh of the
// tool pages, the generator options with the generator pages.
#include "vellkeep/pages/gensettings.h"
#include "vellkeep/pages/otprows.h"
