#pragma once

// Pictures written as JPEG files with libjpeg. Any thread.

#include <string>

#include "engine/result.h"

namespace ypk {

// Writes source (a picture, its format from its extension) to dest as a
// baseline colour JPEG of quality 90, through a new file renamed over dest,
// then deletes source. Fails with the reason when the picture cannot be
// read or dest written; then source stays and dest is untouched.
Result<> convertToJpeg(const std::string& source, const std::string& dest);

} // namespace ypk
