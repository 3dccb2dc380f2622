// Memory held by a download that goes over the size limit: a server sends an answer without end
// (no Content-Length, chunked or delimited by the close) and the downloader, with its default
// limits (64 MiB), must stop at the limit without the answer piling up in memory ahead of it.
// Reports the growth of the peak resident set during the download and how much the server got
// to send; the goal is a growth of a few MiB, whatever the answer's size.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <string>

#include "host/downloads/downloader.h"
#include "support/test_http_server.h"

namespace tremolynx {
namespace {

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
double StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  return 0;
}

void BM_DownloadOverTheLimit(benchmark::State& state) {
  const bool chunked = state.range(0) != 0;
  for (auto _ : state) {
    testing::TestHttpServer server;
    server.Flood("/endless.mid", chunked);
    QTemporaryDir cache;
    Downloader downloader(cache.path());
    // Writing "5" resets the peak resident set to the current one.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = StatusKiB("VmRSS");
    const auto fetched = downloader.Fetch(server.Url("/endless.mid").toStdString(),
                                          [](const std::string&) { return true; });
    if (fetched) state.SkipWithError("an answer over the limit was accepted");
    state.counters["peak_rss_growth_MiB"] = (StatusKiB("VmHWM") - before) / 1024;
    state.counters["sent_MiB"] = static_cast<double>(server.streamed_bytes) / (1024 * 1024);
  }
}
BENCHMARK(BM_DownloadOverTheLimit)
    ->ArgName("chunked")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tremolynx

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
