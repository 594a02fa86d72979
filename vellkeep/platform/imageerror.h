#pragma once
// A failure to obtain a picture: the screen could not be captured, or an
// image file is missing, unreadable or not an image. what() is a sentence
// for the user.

#include <stdexcept>
#include <string>

namespace vk {

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vk
