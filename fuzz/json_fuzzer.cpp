// libFuzzer target for the configuration reader: any bytes as the
// downloaded document. Build with -DKAVREL_FUZZ=ON and clang (see README).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/json.h"

// Qt and the logger build their process-wide caches on first use; build them
// here so that the leak check only sees what one input leaves behind.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string path = "/tmp/kavrel-fuzz-warmup.json";
    for (const char* text : {"{}", "{\"installationPackages\":[{\"sha256\":\"00\"}]}", "[", ""}) {
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fputs(text, f);
            std::fclose(f);
        }
        Kavrel::Engine::Json::CreateCfg(path);
    }
    std::remove(path.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/kavrel-fuzz-" + std::to_string(::getpid()) + ".json";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    if (auto cfg = Kavrel::Engine::Json::CreateCfg(path)) {
        // Walk everything the reader built.
        for (int kit = 0; kit <= 7; ++kit)
            for (const auto& package : cfg->GetPackages(Kavrel::Core::InstallKitType(kit)))
                (void)package->PrettyName();
    }
    return 0;
}
