// search_1000: one tunnel search over 1,000 tunnels with 4 forwardings each, as the search field runs it
// on every keystroke and the status menu once per smart group. The term hits nothing, so every field of
// every tunnel and every forwarding is compared (the slowest case). The figure is the median of many
// searches in milliseconds against one frame at 60 Hz (16.7 ms); ratio = frame/ours (above 1: inside a frame).

#include "app/store/MorvanePreferences.h"
#include "forwarding/MorvaneController.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "tests/support/MemoryProxyPasswordStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kTunnels = 1000;
constexpr int kForwardings = 4;
constexpr int kWarmupRuns = 5;
constexpr int kRuns = 201;
constexpr double kFrameMs = 16.7;

MorvaneTunnelList makeTunnels()
{
    MorvaneTunnelList tunnels;
    for (int i = 0; i < kTunnels; ++i) {
        auto tunnel = std::make_shared<MorvaneController>();
        tunnel->setName(QStringLiteral("Tunnel %1 to the office").arg(i));
        tunnel->setComment(QStringLiteral("Zürich branch, rack %1").arg(i % 40));
        tunnel->setSsh_host(QStringLiteral("gateway-%1.example.com").arg(i));
        tunnel->setSsh_user(QStringLiteral("admin"));
        tunnel->setSsh_port(2000 + i);
        BraskModelList rules;
        for (int j = 0; j < kForwardings; ++j) {
            auto rule = std::make_shared<BraskForwardingModel>();
            rule->setType(j == 3 ? BraskForwardingModel::Dynamic : BraskForwardingModel::Local);
            rule->setBind_address(QStringLiteral("127.0.0.1"));
            rule->setPort(10000 + i * kForwardings + j);
            if (j != 3) {
                rule->setHost(QStringLiteral("db-%1.internal").arg(j));
                rule->setHostport(5432 + j);
            }
            rules.append(rule);
        }
        tunnel->setForwardings(rules);
        tunnels.append(tunnel);
    }
    return tunnels;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    TvUserDefaults defaults(dir.path() + "/Morvane.conf");
    MemoryProxyPasswordStore passwords;
    MorvanePreferences store(&defaults, &passwords);
    store.setAllTunnels(makeTunnels());

    const QString searchText = QStringLiteral("nowhere");
    std::vector<double> runs;
    for (int i = 0; i < kWarmupRuns + kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        const MorvaneTunnelList hits = store.getHitTunnels(searchText);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (!hits.isEmpty()) {
            std::fprintf(stderr, "search_1000: the search found %lld tunnels, expected none\n", qlonglong(hits.size()));
            return 1;
        }
        if (i >= kWarmupRuns)
            runs.push_back(ms);
    }
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    std::fprintf(stderr, "search_1000: median %.3f ms, fastest %.3f ms, slowest %.3f ms over %d searches\n", median,
        runs.front(), runs.back(), kRuns);
    std::printf("figure search_1000 ours=%.3f frame=%.1f ratio=%.2f\n", median, kFrameMs, kFrameMs / median);
    return 0;
}
