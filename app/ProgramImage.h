#pragma once

#include <QPixmap>

namespace nelvo::app {

// The program's picture, for the window icon and the form's image, read
// once. Read as the PNG it is: an image asked for by its name alone makes
// Qt load every image-format plugin installed to ask each whether it can
// read it, a cost start-up would pay for nothing.
[[nodiscard]] QPixmap programPixmap();

} // namespace nelvo::app
