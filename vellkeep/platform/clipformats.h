#pragma once
// Marks clipboard data as a secret. On Windows the three registered
// clipboard formats keep it out of clipboard monitors, clipboard history
// and the cloud clipboard; KDE's clipboard history honours its own hint.
// Each desktop ignores the formats it does not know.

#include <QByteArray>
#include <QMimeData>
#include <QString>

namespace vk {

inline constexpr const char* CF_EXCLUDE_MONITOR = "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr const char* CF_HISTORY = "CanIncludeInClipboardHistory";
inline constexpr const char* CF_CLOUD = "CanUploadToCloudClipboard";
inline constexpr const char* CF_KDE_PASSWORD_HINT = "x-kde-passwordManagerHint";

// Sets, in this order: the exclude-from-monitors format (01 00 00 00), the
// clipboard-history format (00 00 00 00), the cloud-clipboard format
// (00 00 00 00), and the KDE password-manager hint "secret".
void mark_secret(QMimeData& md);

// New clipboard data holding `text` as plain text, marked as a secret.
QMimeData* secret_mime(const QString& text);

} // namespace vk
