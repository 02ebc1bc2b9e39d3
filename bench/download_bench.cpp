// Fetches one address with DirectDownloader::DownloadFile on a worker thread,
// as the program does, and prints the bytes stored and the time taken.
// Usage: download_bench URL CA_FILE DOWNLOAD_DIR [FILE_NAME]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "core/direct_downloader.h"
#include "core/global_holder.h"
#include "core/worker.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s URL CA_FILE DOWNLOAD_DIR [FILE_NAME]\n", argv[0]);
        return 2;
    }
    // Only this process trusts the benchmark's throw-away CA.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2])));
    QSslConfiguration::setDefaultConfiguration(config);
    Kavrel::Core::GlobalHolder::DownloadDir() = argv[3];
    const std::string name = argc > 4 ? argv[4] : "bench.bin";

    Kavrel::Core::Worker worker;
    worker.Start();
    std::promise<std::filesystem::path> done;
    std::future<std::filesystem::path> stored = done.get_future();
    const auto start = std::chrono::steady_clock::now();
    worker.Post([&] {
        done.set_value(Kavrel::Core::DirectDownloader::DownloadFile(argv[1], name, {}));
    });
    const std::filesystem::path path = stored.get();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    worker.Stop();
    if (path.empty()) {
        std::fprintf(stderr, "download failed\n");
        return 1;
    }
    std::printf("bytes %llu seconds %.3f\n",
                static_cast<unsigned long long>(std::filesystem::file_size(path)), seconds);
    return 0;
}
