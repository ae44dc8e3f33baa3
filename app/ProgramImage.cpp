#include "app/ProgramImage.h"

#include <QImageReader>

// The picture lives in this static library; nothing else pulls its resource in.
static void loadResources()
{
    Q_INIT_RESOURCE(nelvo);
}

namespace nelvo::app {

QPixmap programPixmap()
{
    // An image, not a pixmap, outlives the application object safely.
    static const QImage picture = [] {
        loadResources();
        QImageReader reader(QStringLiteral(":/nelvo/nelvo.png"), "png");
        reader.setAutoDetectImageFormat(false);
        return reader.read();
    }();
    return QPixmap::fromImage(picture);
}

} // namespace nelvo::app
