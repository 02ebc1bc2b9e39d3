#include "branch/startup.h"

#include <array>

#include "qdependent/resource_loader.h"

namespace Kavrel::Branch {

void LoadFonts() {
    static const std::array<const char*, 8> kFonts = {
        ":/branch/fonts/ubuntu/Ubuntu-Bold.ttf",
        ":/branch/fonts/ubuntu/Ubuntu-BoldItalic.ttf",
        ":/branch/fonts/ubuntu/Ubuntu-Italic.ttf",
        ":/branch/fonts/ubuntu/Ubuntu-Light.ttf",
        ":/branch/fonts/ubuntu/Ubuntu-LightItalic.ttf",
        ":/branch/fonts/ubuntu/Ubuntu-Medium.ttf",
        ":/branch/fonts/ubuntu/Ubuntu-MediumItalic.ttf",
        ":/branch/fonts/ubuntu/Ubuntu-Regular.ttf",
    };
    for (const char* font : kFonts)
        QDependent::ResourceLoader::LoadFont(QString::fromLatin1(font));
}

}  // namespace Kavrel::Branch
