#pragma once
// Helpers every fuzz target file shares.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vk::fuzz {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// What must hold for an input; a breach ends the process for the fuzzer.
inline void must(bool ok)
{
    if (!ok)
        std::abort();
}

// A folder for the targets that need files, made once per process.
inline const QString& work_dir()
{
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

} // namespace vk::fuzz
