#pragma once

#include "imaging/decoded_picture.h"
#include "platform/picture.h"

// Private to the platform: between the pictures loaded by handle and the window system's panels
// that draw them.
namespace platform {

// The picture a handle names, or nullptr when it names none (any more).
const imaging::HeldPicture* HeldPictureOf(PictureHandle handle);

}  // namespace platform
