#pragma once
// The application shell's widget kit and shared services, in one include.

#include "vellkeep/core/appinfo.h"
#include "vellkeep/shell/askpassword.h"
#include "vellkeep/shell/clip.h"
#include "vellkeep/shell/fitlabel.h"
#include "vellkeep/shell/guard.h"
#include "vellkeep/shell/meter.h"
#include "vellkeep/shell/pageinfo.h"
#include "vellkeep/shell/paths.h"
#include "vellkeep/shell/prefs.h"
#include "vellkeep/shell/prompter.h"
#include "vellkeep/shell/recoverydialog.h"
#include "vellkeep/shell/runbg.h"
#include "vellkeep/shell/sectionmenu.h"
#include "vellkeep/shell/style.h"
#include "vellkeep/shell/widgets.h"
#include "vellkeep/shell/wrapcheck.h"
