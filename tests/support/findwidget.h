#pragma once
// Finding a widget of a screen under test by what the user sees on it.

#include <QPushButton>
#include <QString>
#include <QWidget>

namespace vk::test {

// The first push button below `in` whose text is `text`; nullptr when
// there is none (or `in` is null).
inline QPushButton* button(QWidget* in, const QString& text)
{
    if (in)
        for (QPushButton* b : in->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
    return nullptr;
}

} // namespace vk::test
