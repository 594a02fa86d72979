#pragma once
// The host name of a web address, or of bare host text typed without a
// scheme ("example.com/login" reads as "https://example.com/login").

#include <QString>

namespace vk {

// The host in lower case (an IPv6 literal without its brackets, a zone after
// "%" kept as written), or the empty text when there is none or the text
// cannot be split as a URI. Never throws.
QString _host(const QString& u);

} // namespace vk
