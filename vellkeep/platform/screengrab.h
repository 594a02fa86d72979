#pragma once
// One picture of the whole desktop across every monitor.

#include <QImage>
#include <functional>

namespace vk {

// Captures all monitors into one picture, each at its place on the
// desktop. Needs a running QGuiApplication. Throws ImageError when there is
// no screen or the capture fails.
QImage grab_all_screens();

// Test seam: the picture grab_all_screens returns instead of the screens
// (nullptr restores the real capture).
void set_screen_source(std::function<QImage()> source);

} // namespace vk
