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
// vellkeep/items/windowitems.cpp. The cloud vault's reload (cloud_sync,
// cloud_server, cloud_setup) is in cloudreload.cpp, its settings page in
// vellkeep/settings/cloudsettings.cpp. The vault file's sync runs
// (file_cloud_sync, _ask_code, close_link) and the settings page's "Cloud
// sync" card (settings_cloud_card) are in vellkeep/sync/ (filesync_ui.cpp,
// synccard_ui.cpp).
//
// A folder that provides a share of the window once given by a default
// file here deletes that default
// and defines the same MainWindow methods in its own .cpp (a duplicate symbol
// at link time means a default was left behind). Members that such a
// share needs are added to MainWindow next to the ones it already uses.

// The one-time code rows (OtpWidgetRow) come with the code refresh of the
// tool pages, the generator options with the generator pages.
#include "vellkeep/pages/gensettings.h"
#include "vellkeep/pages/otprows.h"
