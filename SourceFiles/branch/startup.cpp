#include "branch/startup.h"

#include <array>

#include "qdependent/resource_loader.h"

namespace Kavrel::Branch {

void LoadFonts() {
    // The styles use weights 400 and 500 only; each face costs start-up time.
    static const std::array<const char*, 2> kFonts = {
        ":/branch/fonts/ubuntu/Ubuntu-Medium.ttf",
        ":/branch/fonts/ubuntu/Ubuntu-Regular.ttf",
    };
    for (const char* font : kFonts)
        QDependent::ResourceLoader::LoadFont(QString::fromLatin1(font));
}

}  // namespace Kavrel::Branch
